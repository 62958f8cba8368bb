/*
 * Stores the program's lasting data (positions, speeds, bookmarks, favourites, podcasts, scheduled
 * events, song history, loudness) in one SQLite file through one process-wide connection.
 * OpenDatabase has to succeed first; while the connection is closed, reads give empty results and
 * writes do nothing or report failure. A typical call prepares a statement, binds its values in
 * placeholder order and steps it, and the first failure logged on a connection silences later
 * ones. Resume positions are keyed by path or URL, so podcast episodes share that table with
 * ordinary files, and whether an episode is in progress is worked out from it on reading.
 */
#include "storage/Database.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/Log.h"
#include "platform/Paths.h"
#include "storage/SqliteHandle.h"

namespace sonavik {

namespace {

using sqlite::Statement;

// The tables, created on every start.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS file_positions (  path TEXT PRIMARY KEY,  position REAL,  last_updated INTEGER);",
    "CREATE TABLE IF NOT EXISTS bookmarks (  id INTEGER PRIMARY KEY AUTOINCREMENT,  path TEXT NOT NULL,  position "
    "REAL NOT NULL,  created INTEGER NOT NULL);",
    "CREATE TABLE IF NOT EXISTS radio_favorites (  id INTEGER PRIMARY KEY AUTOINCREMENT,  name TEXT NOT NULL,  url "
    "TEXT NOT NULL,  created INTEGER NOT NULL);",
    "CREATE TABLE IF NOT EXISTS podcast_subscriptions (  id INTEGER PRIMARY KEY AUTOINCREMENT,  name TEXT NOT NULL,  "
    "feed_url TEXT NOT NULL UNIQUE,  image_url TEXT,  last_updated INTEGER NOT NULL);",
    "CREATE TABLE IF NOT EXISTS scheduled_events (  id INTEGER PRIMARY KEY AUTOINCREMENT,  name TEXT NOT NULL,  "
    "action INTEGER NOT NULL,  source_type INTEGER NOT NULL,  source_path TEXT NOT NULL,  radio_station_id INTEGER "
    "DEFAULT 0,  scheduled_time INTEGER NOT NULL,  repeat_type INTEGER DEFAULT 0,  enabled INTEGER DEFAULT 1,  "
    "last_run INTEGER DEFAULT 0,  duration INTEGER DEFAULT 0,  stop_action INTEGER DEFAULT 0);",
};

// Columns and tables of later versions. On an up-to-date file the ALTERs fail because the
// column exists; every failure here is expected and ignored.
constexpr const char* kMigrations[] = {
    "ALTER TABLE scheduled_events ADD COLUMN duration INTEGER DEFAULT 0;",
    "ALTER TABLE scheduled_events ADD COLUMN stop_action INTEGER DEFAULT 0;",
    "ALTER TABLE radio_favorites ADD COLUMN sort_order INTEGER DEFAULT 0;",
    "ALTER TABLE podcast_subscriptions ADD COLUMN sort_order INTEGER DEFAULT 0;",
    ("CREATE TABLE IF NOT EXISTS song_history (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, timestamp "
     "INTEGER NOT NULL);"),
    ("CREATE TABLE IF NOT EXISTS media_speeds (path TEXT PRIMARY KEY, tempo REAL NOT NULL, engine INTEGER NOT NULL, "
     "last_updated INTEGER);"),
    ("CREATE TABLE IF NOT EXISTS feed_speeds (feed_url TEXT PRIMARY KEY, tempo REAL NOT NULL, engine INTEGER NOT "
     "NULL, last_updated INTEGER);"),
    ("CREATE TABLE IF NOT EXISTS loudness_analysis (path TEXT PRIMARY KEY, file_size INTEGER NOT NULL, modified "
     "INTEGER NOT NULL, integrated REAL NOT NULL, peak REAL NOT NULL, analysed INTEGER NOT NULL);"),
    "ALTER TABLE file_positions ADD COLUMN length REAL DEFAULT 0;",
    "ALTER TABLE podcast_subscriptions ADD COLUMN auto_download INTEGER DEFAULT 0;",
    "ALTER TABLE podcast_subscriptions ADD COLUMN keep_last INTEGER DEFAULT 0;",
    // One row per feed read at least once: its first reading recorded the back catalogue.
    "CREATE TABLE IF NOT EXISTS podcast_feeds_read (feed_url TEXT PRIMARY KEY, first_read INTEGER NOT NULL);",
    // in_feed: 1 when the last reading of the feed held the episode; feed_order its place there.
    ("CREATE TABLE IF NOT EXISTS podcast_episodes (feed_url TEXT NOT NULL, key TEXT NOT NULL, url TEXT NOT NULL "
     "DEFAULT '', title TEXT NOT NULL DEFAULT '', duration INTEGER NOT NULL DEFAULT 0, state INTEGER NOT NULL DEFAULT "
     "0, local_path TEXT NOT NULL DEFAULT '', first_seen INTEGER NOT NULL DEFAULT 0, downloaded_at INTEGER NOT NULL "
     "DEFAULT 0, last_played INTEGER NOT NULL DEFAULT 0, feed_order INTEGER NOT NULL DEFAULT 0, in_feed INTEGER NOT "
     "NULL DEFAULT 1, PRIMARY KEY (feed_url, key));"),
    "CREATE INDEX IF NOT EXISTS podcast_episodes_url ON podcast_episodes (url);",
    "CREATE INDEX IF NOT EXISTS podcast_episodes_local_path ON podcast_episodes (local_path);",
    "ALTER TABLE podcast_episodes ADD COLUMN chapters_url TEXT NOT NULL DEFAULT '';",
};

// How long SQLite keeps retrying when another connection holds a lock before it gives up with a
// busy error; a call can block its thread for that long.
constexpr int kBusyTimeoutMs = 5000;

// The only handle to the file; null means the store is closed, which is what the checks of Db()
// test.
sqlite::Connection connection;
// Worked out on the first DatabasePath call and kept from then on; testPath, when set, takes
// precedence over it.
std::string databasePath;
std::string testPath;
bool stepErrorLogged = false;  // one log line per open connection for failing statements

sqlite3* Db() { return connection.get(); }

// Seconds since 1970 UTC, the unit of the time columns filled from here.
std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Runs a statement without results; true when it completed.
bool Exec(const char* sql) { return Db() && sqlite3_exec(Db(), sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Must run straight after the failing call, because sqlite3_errmsg describes the latest one on the
// connection. OpenDatabase clears the flag, so a reopened database may log one line again.
void LogStepError(const char* what) {
  if (stepErrorLogged || !Db()) return;
  stepErrorLogged = true;
  LogFormat("DB", "%s failed: %s (further database errors of this run are not logged)", what, sqlite3_errmsg(Db()));
}

// Steps a prepared statement that returns no rows; true when it reported completion.
bool StepDone(Statement& statement, const char* what) {
  // A statement that could not be prepared counts as a failure too, so callers may bind and come
  // here without checking Ok themselves.
  if (statement.Ok() && statement.Step() == SQLITE_DONE) return true;
  LogStepError(what);
  return false;
}

// The row id belongs to the connection's latest insert, so it is read before any other statement
// can run. A failed insert gives -1.
std::int32_t InsertedId(Statement& statement, const char* what) {
  if (!StepDone(statement, what)) return -1;
  return static_cast<std::int32_t>(sqlite3_last_insert_rowid(Db()));
}

// "%d:%02d" below one hour, else "%d:%02d:%02d"; the fraction dropped.
std::string PositionText(double seconds) {
  // NaN, infinity, negative values and anything from 1e12 up become 0:00. The range is tested
  // before the cast because converting a double that does not fit a long is undefined. Example:
  // 3725.9 is cut to 3725 and gives 1:02:05.
  const long total = std::isfinite(seconds) && seconds > 0 && seconds < 1e12 ? static_cast<long>(seconds) : 0;
  char buffer[40];
  if (total < 3600) {
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld", total / 60, total % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", total / 3600, (total / 60) % 60, total % 60);
  }
  return buffer;
}

// Splits at the last slash of either kind, so "/music/a.mp3" at 75 seconds gives "a.mp3 @ 1:15". A
// path without a slash is used whole.
std::string BookmarkLabel(const std::string& path, double position) {
  const size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name + " @ " + PositionText(position);
}

// The numbers must stay in step with the Action enum in scheduler/Scheduler.cpp, which decides
// what the event really does.
const char* ActionWord(int action) {
  switch (action) {
    case 0: return "Play";
    case 1: return "Record";
    case 2: return "Play+Record";
    default: return "Unknown";
  }
}

// Indexed by the values of RepeatType in scheduler/NextRun.h, so the order must match; a new type
// needs a word here and a higher bound than 6.
const char* RepeatWord(int repeat) {
  static const char* const kWords[] = {"Once", "Daily", "Weekly", "Weekdays", "Weekends", "Monthly"};
  return repeat >= 0 && repeat < 6 ? kWords[repeat] : "Unknown";
}

// Builds the line for an event list, for example "[On] News - Record @ ", then the local date and
// time, then " (Daily) [30 min]". The length is left out for a duration of 0, and the time stays
// blank when it cannot be converted.
std::string EventLabel(const ScheduledEvent& event) {
  std::string label = event.enabled ? "[On] " : "[Off] ";
  label += event.name + " - " + ActionWord(event.action) + " @ ";
  const std::time_t time = static_cast<std::time_t>(event.scheduled_time);
  std::tm local{};
  char when[64] = "";
  if (localtime_r(&time, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
  label += when;
  label += std::string(" (") + RepeatWord(event.repeat_type) + ")";
  if (event.duration > 0) label += " [" + std::to_string(event.duration) + " min]";
  return label;
}

// Reads columns by number, so the SELECT lists in ListScheduledEvents and ListDueScheduledEvents
// must both keep this order of twelve. Reading stops at the first result that is not a row, so an
// error midway returns the events read so far.
std::vector<ScheduledEvent> ReadEvents(Statement& statement, bool withLabels) {
  std::vector<ScheduledEvent> events;
  while (statement.Step() == SQLITE_ROW) {
    ScheduledEvent e;
    e.id = statement.Int(0);
    e.name = statement.Text(1);
    e.action = statement.Int(2);
    e.source_type = statement.Int(3);
    e.source_path = statement.Text(4);
    e.radio_station_id = statement.Int(5);
    e.scheduled_time = statement.Int64(6);
    e.repeat_type = statement.Int(7);
    e.enabled = statement.Int(8) != 0;
    e.last_run = statement.Int64(9);
    e.duration = statement.Int(10);
    e.stop_action = statement.Int(11);
    if (withLabels) e.label = EventLabel(e);
    events.push_back(std::move(e));
  }
  return events;
}

// The ten values Add and Update share, bound from parameter 1.
void BindEventFields(Statement& statement, const ScheduledEvent& e) {
  statement.Bind(1, e.name);
  statement.Bind(2, e.action);
  statement.Bind(3, e.source_type);
  statement.Bind(4, e.source_path);
  statement.Bind(5, e.radio_station_id);
  statement.Bind(6, e.scheduled_time);
  statement.Bind(7, e.repeat_type);
  statement.Bind(8, e.enabled ? 1 : 0);
  // last_run is not among these values: Add writes a literal 0 for it and Update leaves it alone.
  // That is why duration is parameter 9 here although it is column 10 when read back.
  statement.Bind(9, e.duration);
  statement.Bind(10, e.stop_action);
}

// Stores the places 1..n of `ids` with a prepared "SET sort_order = ? WHERE id = ?" update,
// inside one transaction so a long list costs one commit.
bool SaveOrder(const char* sql, const std::vector<std::int32_t>& ids) {
  if (!Db()) return false;
  // If no transaction can be started, the updates still run and each commits by itself; COMMIT is
  // then skipped.
  const bool inTransaction = Exec("BEGIN;");
  bool prepared = false;
  {
    // The inner block ends the statement's lifetime before COMMIT runs.
    Statement statement(Db(), sql);
    prepared = statement.Ok();
    for (size_t i = 0; prepared && i < ids.size(); ++i) {
      // SQLite refuses new values on a statement that has been stepped and not reset.
      statement.Reset();
      // Places start at 1 because 0 stands for "no order of its own": the Add functions continue
      // the numbering only when the highest place is above 0.
      statement.Bind(1, static_cast<int>(i + 1));
      statement.Bind(2, ids[i]);
      StepDone(statement, "Saving an order");
    }
  }
  if (inTransaction && !Exec("COMMIT;")) {
    // Logged before the rollback, which would replace the error text of the failed commit.
    LogStepError("Saving an order");
    Exec("ROLLBACK;");
  }
  return prepared;
}

// True when the file holds a database that passes SQLite's quick integrity check. A file
// that is not a database fails here before anything has been written to it.
bool PassesQuickCheck(std::string* problem) {
  Statement check(Db(), "PRAGMA quick_check;");
  if (!check.Ok()) {
    *problem = sqlite3_errmsg(Db());
    return false;
  }
  // The check answers with a single row "ok", or with rows describing damage, of which the first
  // is passed on as the reason.
  const int rc = check.Step();
  if (rc != SQLITE_ROW) {
    *problem = sqlite3_errmsg(Db());
    return false;
  }
  const std::string result = check.Text(0);
  if (result != "ok") {
    *problem = result;
    return false;
  }
  return true;
}

// Resetting the connection is what disables the store: Db() is null from here on, so later storage
// calls return early. The reason is logged first, while the handle still exists.
void FailOpen(const std::string& path, const std::string& reason) {
  LogFormat("DB", "The database %s cannot be used (%s); positions, bookmarks, favourites, subscriptions, "
            "scheduled events and song history are not stored in this run. The file is left as it is.",
            path.c_str(), reason.c_str());
  connection.reset();
}

}  // namespace

// An installed copy keeps the file in the user's data directory, any other copy beside its
// executable. The choice is made once and cached.
const std::string& DatabasePath() {
  if (!testPath.empty()) return testPath;
  if (databasePath.empty()) {
    if (IsInstalledMode()) {
      const std::string dir = DataDir();
      MakeDirs(dir);  // a failure shows when the file cannot be opened
      databasePath = dir + "/Sonavik.db";
    } else {
      databasePath = ExecutableDir() + "/Sonavik.db";
    }
  }
  return databasePath;
}

// Takes effect at the next OpenDatabase; a connection that is already open keeps its file. An
// empty path returns to the normal location.
void SetDatabasePathForTesting(const std::string& path) { testPath = path; }

// Opens the file, checks it, sets the journal mode, then creates and extends the tables. The order
// matters: nothing may write before the check has passed. Calling it again while the database is
// open changes nothing and returns true.
bool OpenDatabase() {
  if (Db()) return true;
  const std::string path = DatabasePath();
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // SQLite usually hands out a handle even when opening fails, and that handle must be closed as
  // well, so the connection takes it before rc is looked at.
  connection.reset(raw);  // closed again below on failure
  stepErrorLogged = false;
  if (rc != SQLITE_OK) {
    // The handle is null only when SQLite could not allocate one; the text then has to come from
    // the result code.
    FailOpen(path, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    return false;
  }
  // Set before the check, so that the check too waits for a lock instead of failing at once.
  sqlite3_busy_timeout(Db(), kBusyTimeoutMs);
  // Checked before anything writes: a damaged file or one that is not a database stays
  // untouched, and the store stays closed for the run.
  std::string problem;
  if (!PassesQuickCheck(&problem)) {
    FailOpen(path, problem);
    return false;
  }
  Exec("PRAGMA journal_mode=WAL;");
  // With the write-ahead log a commit need not wait for the disk: the file stays consistent
  // after a crash or power loss, which may only take back the last commits. A track change
  // then costs no disk flush on the GUI thread.
  Exec("PRAGMA synchronous=NORMAL;");
  // Only this first table decides whether the store is usable. Failures of the others are not
  // reported here; they surface in the calls that use those tables.
  if (!Exec(kSchema[0])) {
    FailOpen(path, sqlite3_errmsg(Db()));
    return false;
  }
  for (size_t i = 1; i < std::size(kSchema); ++i) Exec(kSchema[i]);
  // Runs after the schema because the ALTERs need its tables. A new file needs this step as well:
  // columns such as sort_order and auto_download are not in kSchema. The order inside the list
  // counts too, since podcast_episodes is created before its chapters_url column is added.
  for (const char* sql : kMigrations) Exec(sql);
  return true;
}

// Storage calls after this do nothing until OpenDatabase is called again.
void CloseDatabase() { connection.reset(); }

bool IsDatabaseOpen() { return Db() != nullptr; }

// --- Resume positions

void SavePosition(const std::string& path, double seconds, double length) {
  if (!Db()) return;
  // One row per path: a second save updates it. A length of 0 means unknown and keeps the stored
  // one, so saving position 600 with length 0 over a row of length 1800 leaves 1800 in place.
  Statement s(Db(),
              "INSERT INTO file_positions (path, position, last_updated, length) VALUES (?, ?, ?, ?) ON "
              "CONFLICT(path) DO UPDATE SET position = excluded.position, last_updated = excluded.last_updated, "
              "length = CASE WHEN excluded.length > 0 THEN excluded.length ELSE file_positions.length END;");
  s.Bind(1, path);
  s.Bind(2, seconds);
  s.Bind(3, Now());
  // NaN, infinite and negative lengths are reduced to that same 0 and cannot overwrite a known
  // length.
  s.Bind(4, std::isfinite(length) && length > 0.0 ? length : 0.0);
  StepDone(s, "Saving a position");
}

// True only when a row was really removed. The change count belongs to the latest statement on the
// connection, so it is read directly after the delete.
bool ForgetPosition(const std::string& path) {
  if (!Db()) return false;
  Statement s(Db(), "DELETE FROM file_positions WHERE path = ?;");
  s.Bind(1, path);
  return StepDone(s, "Forgetting a position") && sqlite3_changes(Db()) > 0;
}

// Lists what was started and not finished, most recently saved first. The left join keeps plain
// files, which have no episode row and so get an empty title and feed. With length 1800, position
// 1790 is listed and 1800 is not; with an unknown length any position above 0 is listed.
std::vector<InProgressItem> ListInProgress() {
  std::vector<InProgressItem> list;
  if (!Db()) return list;
  // An episode carried by several feeds shows once, with the feed recorded last.
  Statement s(Db(),
              "SELECT f.path, f.position, IFNULL(f.length, 0), IFNULL(f.last_updated, 0), IFNULL(e.title, ''), "
              "IFNULL(e.feed_url, ''), IFNULL(e.state, 0) FROM file_positions f LEFT JOIN podcast_episodes e ON "
              "e.rowid = (SELECT rowid FROM podcast_episodes WHERE url = f.path ORDER BY first_seen DESC, rowid DESC "
              "LIMIT 1) WHERE f.position > 0 AND (IFNULL(f.length, 0) <= 0 OR f.position < f.length) ORDER BY "
              "f.last_updated DESC, f.rowid DESC;");
  while (s.Ok() && s.Step() == SQLITE_ROW) {
    // An episode stored as Heard stays out even if a position was saved for it afterwards.
    if (s.Int(6) == static_cast<int>(EpisodeState::Heard)) continue;
    InProgressItem item;
    item.path = s.Text(0);
    item.position = s.Double(1);
    item.length = s.Double(2);
    item.last_updated = s.Int64(3);
    item.title = s.Text(4);
    item.feed_url = s.Text(5);
    list.push_back(std::move(item));
  }
  return list;
}

// 0.0 stands for the beginning as well as for no row, a closed database or a failed query, so a
// caller can seek to the result without a further test.
double LoadPosition(const std::string& path) {
  if (!Db()) return 0.0;
  Statement s(Db(), "SELECT position FROM file_positions WHERE path = ?;");
  if (!s.Ok()) return 0.0;
  s.Bind(1, path);
  return s.Step() == SQLITE_ROW ? s.Double(0) : 0.0;
}

// --- Remembered speeds

namespace {

// The statement passed in must take key, tempo, engine and time in that order. A tempo that is not
// finite is not stored: SQLite turns NaN into NULL, which the tempo columns do not accept.
void SaveSpeedRow(const char* sql, const std::string& key, const StoredSpeed& speed, const char* what) {
  if (!Db() || !std::isfinite(speed.tempo)) return;
  Statement s(Db(), sql);
  s.Bind(1, key);
  s.Bind(2, speed.tempo);
  s.Bind(3, speed.engine);
  s.Bind(4, Now());
  StepDone(s, what);
}

// Leaves *speed untouched whenever it returns false, so a caller can fill in its defaults
// beforehand. The tempo is checked before either field is written, so the two change together.
bool LoadSpeedRow(const char* sql, const std::string& key, StoredSpeed* speed) {
  if (!Db()) return false;
  Statement s(Db(), sql);
  if (!s.Ok()) return false;
  s.Bind(1, key);
  if (s.Step() != SQLITE_ROW) return false;
  const double tempo = s.Double(0);
  if (!std::isfinite(tempo)) return false;
  speed->tempo = tempo;
  speed->engine = s.Int(1);
  return true;
}

}  // namespace

void SaveSpeed(const std::string& path, const StoredSpeed& speed) {
  SaveSpeedRow("INSERT OR REPLACE INTO media_speeds (path, tempo, engine, last_updated) VALUES (?, ?, ?, ?);", path,
               speed, "Saving a speed");
}

bool LoadSpeed(const std::string& path, StoredSpeed* speed) {
  return LoadSpeedRow("SELECT tempo, engine FROM media_speeds WHERE path = ?;", path, speed);
}

// Kept in a table of its own under the feed's URL. Neither load function falls back on the other
// table; which speed wins is up to the caller.
void SaveFeedSpeed(const std::string& feedUrl, const StoredSpeed& speed) {
  SaveSpeedRow("INSERT OR REPLACE INTO feed_speeds (feed_url, tempo, engine, last_updated) VALUES (?, ?, ?, ?);",
               feedUrl, speed, "Saving a feed speed");
}

bool LoadFeedSpeed(const std::string& feedUrl, StoredSpeed* speed) {
  return LoadSpeedRow("SELECT tempo, engine FROM feed_speeds WHERE feed_url = ?;", feedUrl, speed);
}

// --- Bookmarks

std::int32_t AddBookmark(const std::string& path, double seconds) {
  if (!Db()) return -1;
  // Nothing makes path and position unique, so the same place can be bookmarked more than once.
  Statement s(Db(), "INSERT INTO bookmarks (path, position, created) VALUES (?, ?, ?);");
  s.Bind(1, path);
  s.Bind(2, seconds);
  s.Bind(3, Now());
  return InsertedId(s, "Adding a bookmark");
}

// True means the statement ran, also when no bookmark has this id; the other delete functions that
// take an id behave the same way.
bool DeleteBookmark(std::int32_t id) {
  if (!Db()) return false;
  Statement s(Db(), "DELETE FROM bookmarks WHERE id = ?;");
  s.Bind(1, id);
  return StepDone(s, "Deleting a bookmark");
}

std::vector<Bookmark> ListBookmarks() {
  std::vector<Bookmark> list;
  if (!Db()) return list;
  // Newest first. Times are whole seconds, so the order of bookmarks added within one second is
  // not fixed.
  Statement s(Db(), "SELECT id, path, position, created FROM bookmarks ORDER BY created DESC;");
  while (s.Ok() && s.Step() == SQLITE_ROW) {
    Bookmark b;
    b.id = s.Int(0);
    b.path = s.Text(1);
    b.position = s.Double(2);
    b.created = s.Int64(3);
    // The label is built on each read and not stored.
    b.label = BookmarkLabel(b.path, b.position);
    list.push_back(std::move(b));
  }
  return list;
}

// --- Radio favourites

std::int32_t AddRadioFavorite(const std::string& name, const std::string& url) {
  if (!Db()) return -1;
  // A new station goes to the end of an order the user has saved: places 1, 2, 3 give it 4. While
  // every place is 0, or the table is empty, it gets 0 too and the list stays sorted by name.
  Statement s(Db(),
              "INSERT INTO radio_favorites (name, url, created, sort_order) VALUES (?, ?, ?, (SELECT CASE WHEN "
              "MAX(sort_order) > 0 THEN MAX(sort_order) + 1 ELSE 0 END FROM radio_favorites));");
  s.Bind(1, name);
  s.Bind(2, url);
  s.Bind(3, Now());
  return InsertedId(s, "Adding a radio favourite");
}

bool DeleteRadioFavorite(std::int32_t id) {
  if (!Db()) return false;
  Statement s(Db(), "DELETE FROM radio_favorites WHERE id = ?;");
  s.Bind(1, id);
  return StepDone(s, "Deleting a radio favourite");
}

// Changes name and address only; the place in the order and the creation time stay.
bool UpdateRadioFavorite(std::int32_t id, const std::string& name, const std::string& url) {
  if (!Db()) return false;
  Statement s(Db(), "UPDATE radio_favorites SET name = ?, url = ? WHERE id = ?;");
  s.Bind(1, name);
  s.Bind(2, url);
  s.Bind(3, id);
  return StepDone(s, "Updating a radio favourite");
}

std::vector<RadioFavorite> ListRadioFavorites() {
  std::vector<RadioFavorite> list;
  if (!Db()) return list;
  // With every place at 0 this is a list sorted by name. NOCASE ignores case for ASCII letters
  // only.
  Statement s(Db(),
              "SELECT id, name, url, created, sort_order FROM radio_favorites ORDER BY sort_order ASC, name COLLATE "
              "NOCASE ASC;");
  while (s.Ok() && s.Step() == SQLITE_ROW) {
    RadioFavorite f;
    f.id = s.Int(0);
    f.name = s.Text(1);
    f.url = s.Text(2);
    f.created = s.Int64(3);
    f.sort_order = s.Int(4);
    list.push_back(std::move(f));
  }
  return list;
}

// The position in the vector becomes the new place; the sort_order fields in the entries are
// ignored. A favourite missing from the list keeps its old number.
bool SaveRadioFavoriteOrder(const std::vector<RadioFavorite>& list) {
  std::vector<std::int32_t> ids;
  for (const RadioFavorite& f : list) ids.push_back(f.id);
  return SaveOrder("UPDATE radio_favorites SET sort_order = ? WHERE id = ?;", ids);
}

// Back to sorting by name; stations added later also get 0 until an order is saved again.
bool ResetRadioFavoriteOrder() { return Exec("UPDATE radio_favorites SET sort_order = 0;"); }

// --- Podcast subscriptions

std::int32_t AddPodcastSubscription(const std::string& name, const std::string& feedUrl, const std::string& imageUrl) {
  if (!Db()) return -1;
  // The new feed's place follows the same rule as in AddRadioFavorite: after the highest place
  // once an order exists, else 0.
  Statement s(Db(),
              "INSERT INTO podcast_subscriptions (name, feed_url, image_url, last_updated, sort_order) VALUES (?, ?, "
              "?, ?, (SELECT CASE WHEN MAX(sort_order) > 0 THEN MAX(sort_order) + 1 ELSE 0 END FROM "
              "podcast_subscriptions));");
  s.Bind(1, name);
  s.Bind(2, feedUrl);
  s.Bind(3, imageUrl);
  s.Bind(4, Now());
  // A feed already subscribed breaks the uniqueness of feed_url: an expected -1, not logged.
  if (!s.Ok()) return -1;
  if (s.Step() != SQLITE_DONE) {
    // The extended code singles out the duplicate feed; the plain constraint code would also cover
    // a missing required value, which should be logged.
    if (sqlite3_extended_errcode(Db()) != SQLITE_CONSTRAINT_UNIQUE) LogStepError("Adding a subscription");
    return -1;
  }
  return static_cast<std::int32_t>(sqlite3_last_insert_rowid(Db()));
}

// Removes the subscription row alone. The feed's episodes and its entry in podcast_feeds_read
// stay, so after subscribing again the next reading is not treated as a first one and the episode
// states are still there.
bool DeletePodcastSubscription(std::int32_t id) {
  if (!Db()) return false;
  Statement s(Db(), "DELETE FROM podcast_subscriptions WHERE id = ?;");
  s.Bind(1, id);
  return StepDone(s, "Deleting a subscription");
}

// Sets last_updated to the current time and nothing else.
bool TouchPodcastSubscription(std::int32_t id) {
  if (!Db()) return false;
  Statement s(Db(), "UPDATE podcast_subscriptions SET last_updated = ? WHERE id = ?;");
  s.Bind(1, Now());
  s.Bind(2, id);
  return StepDone(s, "Updating a subscription");
}

std::vector<PodcastSubscription> ListPodcastSubscriptions() {
  std::vector<PodcastSubscription> list;
  if (!Db()) return list;
  Statement s(Db(),
              "SELECT id, name, feed_url, image_url, last_updated, sort_order, IFNULL(auto_download, 0), "
              "IFNULL(keep_last, 0) FROM podcast_subscriptions ORDER BY sort_order ASC, name COLLATE NOCASE ASC;");
  while (s.Ok() && s.Step() == SQLITE_ROW) {
    PodcastSubscription p;
    p.id = s.Int(0);
    p.name = s.Text(1);
    p.feed_url = s.Text(2);
    p.image_url = s.Text(3);
    p.last_updated = s.Int64(4);
    p.sort_order = s.Int(5);
    p.auto_download = s.Int(6) != 0;
    p.keep_last = s.Int(7);
    list.push_back(std::move(p));
  }
  return list;
}

// Same scheme as for the radio favourites: places 1 to n are taken from the order of the vector.
bool SavePodcastSubscriptionOrder(const std::vector<PodcastSubscription>& list) {
  std::vector<std::int32_t> ids;
  for (const PodcastSubscription& p : list) ids.push_back(p.id);
  return SaveOrder("UPDATE podcast_subscriptions SET sort_order = ? WHERE id = ?;", ids);
}

bool ResetPodcastSubscriptionOrder() { return Exec("UPDATE podcast_subscriptions SET sort_order = 0;"); }

// A negative keepLast is stored as 0. Unlike most updates by id here, this one returns false when
// no subscription has the id; writing unchanged values still counts as a change in SQLite.
bool SetPodcastSubscriptionDownloads(std::int32_t id, bool autoDownload, std::int32_t keepLast) {
  if (!Db()) return false;
  Statement s(Db(), "UPDATE podcast_subscriptions SET auto_download = ?, keep_last = ? WHERE id = ?;");
  s.Bind(1, autoDownload ? 1 : 0);
  s.Bind(2, keepLast > 0 ? keepLast : 0);
  s.Bind(3, id);
  return StepDone(s, "Updating a subscription") && sqlite3_changes(Db()) > 0;
}

// --- Podcast episodes

namespace {

// The shared start of the episode queries; callers append their WHERE clause. ReadEpisode reads
// these thirteen columns by number, so both must change together. An episode without a URL is
// joined to no position.
constexpr const char* kEpisodeColumns =
    "SELECT e.feed_url, e.key, e.url, e.title, e.duration, e.state, IFNULL(f.position, 0), e.local_path, "
    "e.first_seen, e.downloaded_at, e.last_played, IFNULL(f.length, 0), e.chapters_url FROM podcast_episodes e "
    "LEFT JOIN file_positions f ON f.path = e.url AND e.url <> '' ";

// A position of its own (short of the stored length) makes an episode in progress; Heard and
// New forget it when set.
StoredEpisode ReadEpisode(const Statement& s) {
  StoredEpisode e;
  e.feed_url = s.Text(0);
  e.key = s.Text(1);
  e.url = s.Text(2);
  e.title = s.Text(3);
  e.duration = s.Int(4);
  const int state = s.Int(5);
  e.position = s.Double(6);
  e.local_path = s.Text(7);
  e.first_seen = s.Int64(8);
  e.downloaded_at = s.Int64(9);
  e.last_played = s.Int64(10);
  e.length = s.Double(11);
  e.chapters_url = s.Text(12);
  // The position outranks the stored state: 600 of 1800 seconds is InProgress whatever the row
  // says, while 1800 of 1800 falls through to the stored state. An unknown length, 0, makes any
  // position above 0 count.
  if (e.position > 0.0 && (e.length <= 0.0 || e.position < e.length)) {
    e.state = EpisodeState::InProgress;
  } else if (state == static_cast<int>(EpisodeState::New) || state == static_cast<int>(EpisodeState::Heard)) {
    e.state = static_cast<EpisodeState>(state);
  } else {
    // Any other stored number, the one for InProgress included, reads as Known once no open
    // position backs it up.
    e.state = EpisodeState::Known;
  }
  return e;
}

// A query that fails counts as "not read", so the caller then records unseen episodes as Known
// instead of announcing them as New.
bool FeedWasRead(const std::string& feedUrl) {
  Statement s(Db(), "SELECT 1 FROM podcast_feeds_read WHERE feed_url = ?;");
  s.Bind(1, feedUrl);
  return s.Ok() && s.Step() == SQLITE_ROW;
}

}  // namespace

// Brings the stored episodes of a feed in line with one reading of it and returns those not seen
// before. All rows of the feed are first marked as gone, then each episode in the reading updates
// its row or inserts one. On a feed's first reading nothing is returned, since everything in it is
// back catalogue. State, download path and first_seen of known episodes are not touched.
std::vector<FeedEpisode> RecordFeedEpisodes(const std::string& feedUrl, const std::vector<FeedEpisode>& episodes) {
  std::vector<FeedEpisode> added;
  if (!Db()) return added;
  // Has to be asked before the end of this function, which records the feed as read.
  const bool firstReading = !FeedWasRead(feedUrl);
  const std::int64_t now = Now();
  const bool inTransaction = Exec("BEGIN;");
  {
    // Episodes the feed has dropped keep their rows with in_feed 0, and with them their state and
    // download.
    Statement gone(Db(), "UPDATE podcast_episodes SET in_feed = 0 WHERE feed_url = ?;");
    gone.Bind(1, feedUrl);
    StepDone(gone, "Recording feed episodes");
    // The condition in_feed = 0 lets a key match once per reading: after its first update the row
    // has in_feed 1, so a repeated key changes nothing and the first entry wins.
    Statement update(Db(),
                     "UPDATE podcast_episodes SET url = ?, title = ?, duration = ?, feed_order = ?, in_feed = 1 "
                     "WHERE feed_url = ? AND key = ? AND in_feed = 0;");
    Statement insert(Db(),
                     "INSERT INTO podcast_episodes (feed_url, key, url, title, duration, state, first_seen, "
                     "feed_order, in_feed) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1);");
    int order = 0;
    for (const FeedEpisode& episode : episodes) {
      // The key is what identifies an episode within its feed, so an entry without one cannot be
      // stored.
      if (episode.key.empty()) continue;
      update.Reset();
      update.Bind(1, episode.url);
      update.Bind(2, episode.title);
      update.Bind(3, episode.duration > 0 ? episode.duration : 0);
      update.Bind(4, order);
      update.Bind(5, feedUrl);
      update.Bind(6, episode.key);
      if (!StepDone(update, "Recording feed episodes")) continue;
      if (sqlite3_changes(Db()) > 0) {
        // Only accepted entries use up a place. For keys a, b, a, c the stored places are a 0, b 1
        // and c 2; the second a leaves no gap.
        ++order;
        continue;
      }
      // Not updated: either a repeat of a key already seen in this reading, or a new episode.
      insert.Reset();
      insert.Bind(1, feedUrl);
      insert.Bind(2, episode.key);
      insert.Bind(3, episode.url);
      insert.Bind(4, episode.title);
      insert.Bind(5, episode.duration > 0 ? episode.duration : 0);
      insert.Bind(6, static_cast<int>(firstReading ? EpisodeState::Known : EpisodeState::New));
      insert.Bind(7, now);
      insert.Bind(8, order);
      if (!insert.Ok()) continue;
      if (insert.Step() != SQLITE_DONE) {
        // A primary key conflict is the expected outcome for a repeated key and is skipped without
        // a log line.
        if (sqlite3_extended_errcode(Db()) != SQLITE_CONSTRAINT_PRIMARYKEY) LogStepError("Recording feed episodes");
        continue;
      }
      ++order;
      if (!firstReading) added.push_back(episode);
    }
    // Also runs when the reading held no episodes, so whatever appears next time counts as New.
    // IGNORE keeps the time of the first reading.
    Statement read(Db(), "INSERT OR IGNORE INTO podcast_feeds_read (feed_url, first_read) VALUES (?, ?);");
    read.Bind(1, feedUrl);
    read.Bind(2, now);
    StepDone(read, "Recording feed episodes");
  }
  if (inTransaction && !Exec("COMMIT;")) {
    LogStepError("Recording feed episodes");
    Exec("ROLLBACK;");
    // After a failed commit the new rows are gone, so they must not be reported as added; the next
    // reading can find them again.
    added.clear();
  }
  return added;
}

// Only episodes present in the latest reading, in the feed's own order. Dropped ones can still be
// reached through FindEpisode.
std::vector<StoredEpisode> ListFeedEpisodes(const std::string& feedUrl) {
  std::vector<StoredEpisode> list;
  if (!Db()) return list;
  const std::string sql =
      std::string(kEpisodeColumns) + "WHERE e.feed_url = ? AND e.in_feed = 1 ORDER BY e.feed_order;";
  Statement s(Db(), sql.c_str());
  if (!s.Ok()) return list;
  s.Bind(1, feedUrl);
  while (s.Step() == SQLITE_ROW) list.push_back(ReadEpisode(s));
  return list;
}

int CountNewEpisodes(const std::string& feedUrl) {
  int count = 0;
  // Counts after ReadEpisode has worked out the state, so an episode stored as New but already
  // started is not counted. A count on the state column alone would include it.
  for (const StoredEpisode& e : ListFeedEpisodes(feedUrl)) count += e.state == EpisodeState::New ? 1 : 0;
  return count;
}

// Sets the state of one episode within one feed. False when that episode is not stored.
bool SetEpisodeState(const std::string& feedUrl, const std::string& key, EpisodeState state) {
  if (!Db()) return false;
  std::string url;
  {
    // The URL is looked up first because the resume position is stored under it, not under feed
    // and key.
    Statement find(Db(), "SELECT url FROM podcast_episodes WHERE feed_url = ? AND key = ?;");
    if (!find.Ok()) return false;
    find.Bind(1, feedUrl);
    find.Bind(2, key);
    if (find.Step() != SQLITE_ROW) return false;
    url = find.Text(0);
  }
  const bool forget = state == EpisodeState::Heard || state == EpisodeState::New;
  // InProgress is not stored as such: it becomes Known, and the saved position makes it InProgress
  // on reading.
  const EpisodeState stored = forget ? state : EpisodeState::Known;
  Statement s(Db(), "UPDATE podcast_episodes SET state = ? WHERE feed_url = ? AND key = ?;");
  s.Bind(1, static_cast<int>(stored));
  s.Bind(2, feedUrl);
  s.Bind(3, key);
  if (!StepDone(s, "Marking an episode")) return false;
  // Without this, ReadEpisode would go on reporting InProgress. The position belongs to the URL,
  // so other feeds that carry the same URL lose it too. The result is ignored, as there may be no
  // position to remove.
  if (forget && !url.empty()) ForgetPosition(url);
  return true;
}

// Applies to every row with this URL, whichever feed it came from. An empty localPath clears the
// download and sets its time to 0. False when no stored episode has the URL.
bool SetEpisodeDownload(const std::string& url, const std::string& localPath) {
  if (!Db() || url.empty()) return false;
  Statement s(Db(), "UPDATE podcast_episodes SET local_path = ?, downloaded_at = ? WHERE url = ?;");
  s.Bind(1, localPath);
  s.Bind(2, localPath.empty() ? std::int64_t{0} : Now());
  s.Bind(3, url);
  return StepDone(s, "Recording a download") && sqlite3_changes(Db()) > 0;
}

bool FindEpisode(const std::string& urlOrPath, StoredEpisode* episode) {
  if (!Db() || urlOrPath.empty() || !episode) return false;
  // ?1 appears twice but is bound once, so a stream URL and the path of a downloaded file both
  // find the episode. When several feeds carry it, the row seen first most recently is taken, the
  // same choice as in ListInProgress.
  const std::string sql = std::string(kEpisodeColumns) +
                          "WHERE e.url = ?1 OR e.local_path = ?1 ORDER BY e.first_seen DESC, e.rowid DESC LIMIT 1;";
  Statement s(Db(), sql.c_str());
  if (!s.Ok()) return false;
  s.Bind(1, urlOrPath);
  if (s.Step() != SQLITE_ROW) return false;
  *episode = ReadEpisode(s);
  return true;
}

// Works by URL, so each feed's copy of the episode gets the address; false when there is none.
bool SetEpisodeChaptersUrl(const std::string& url, const std::string& chaptersUrl) {
  if (!Db() || url.empty()) return false;
  Statement s(Db(), "UPDATE podcast_episodes SET chapters_url = ? WHERE url = ?;");
  s.Bind(1, chaptersUrl);
  s.Bind(2, url);
  return StepDone(s, "Updating an episode") && sqlite3_changes(Db()) > 0;
}

// Records the time of playing only; the episode's state and position are left to other calls.
bool TouchEpisodePlayed(const std::string& url) {
  if (!Db() || url.empty()) return false;
  Statement s(Db(), "UPDATE podcast_episodes SET last_played = ? WHERE url = ?;");
  s.Bind(1, Now());
  s.Bind(2, url);
  return StepDone(s, "Updating an episode") && sqlite3_changes(Db()) > 0;
}

// --- Scheduled events

std::int32_t AddScheduledEvent(const ScheduledEvent& event) {
  if (!Db()) return -1;
  // last_run starts at 0, so the event is due as soon as its time arrives.
  Statement s(Db(),
              "INSERT INTO scheduled_events (name, action, source_type, source_path, radio_station_id, "
              "scheduled_time, repeat_type, enabled, last_run, duration, stop_action) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
              "0, ?, ?);");
  BindEventFields(s, event);
  return InsertedId(s, "Adding a scheduled event");
}

bool DeleteScheduledEvent(std::int32_t id) {
  if (!Db()) return false;
  Statement s(Db(), "DELETE FROM scheduled_events WHERE id = ?;");
  s.Bind(1, id);
  return StepDone(s, "Deleting a scheduled event");
}

bool SetScheduledEventEnabled(std::int32_t id, bool enabled) {
  if (!Db()) return false;
  Statement s(Db(), "UPDATE scheduled_events SET enabled = ? WHERE id = ?;");
  s.Bind(1, enabled ? 1 : 0);
  s.Bind(2, id);
  return StepDone(s, "Updating a scheduled event");
}

// Together with scheduled_time this decides whether an event is due: it has run once last_run is
// no longer below its time.
bool SetScheduledEventLastRun(std::int32_t id, std::int64_t time) {
  if (!Db()) return false;
  Statement s(Db(), "UPDATE scheduled_events SET last_run = ? WHERE id = ?;");
  s.Bind(1, time);
  s.Bind(2, id);
  return StepDone(s, "Updating a scheduled event");
}

// Moving an event to a time after its last run makes it due again when that time comes; the
// enabled flag is not touched.
bool SetScheduledEventTime(std::int32_t id, std::int64_t time) {
  if (!Db()) return false;
  Statement s(Db(), "UPDATE scheduled_events SET scheduled_time = ? WHERE id = ?;");
  s.Bind(1, time);
  s.Bind(2, id);
  return StepDone(s, "Updating a scheduled event");
}

// last_run stays, so editing only the name of an event that has run does not run it again, while a
// time later than last_run does make it due.
bool UpdateScheduledEvent(const ScheduledEvent& event) {
  if (!Db()) return false;
  Statement s(Db(),
              "UPDATE scheduled_events SET name = ?, action = ?, source_type = ?, source_path = ?, radio_station_id "
              "= ?, scheduled_time = ?, repeat_type = ?, enabled = ?, duration = ?, stop_action = ? WHERE id = ?;");
  BindEventFields(s, event);
  s.Bind(11, event.id);
  return StepDone(s, "Updating a scheduled event");
}

// Includes disabled events and those that have already run, with labels for display.
std::vector<ScheduledEvent> ListScheduledEvents() {
  if (!Db()) return {};
  Statement s(Db(),
              "SELECT id, name, action, source_type, source_path, radio_station_id, scheduled_time, repeat_type, "
              "enabled, last_run, duration, stop_action FROM scheduled_events ORDER BY scheduled_time ASC;");
  return s.Ok() ? ReadEvents(s, true) : std::vector<ScheduledEvent>{};
}

// Returns enabled events whose time has come and that have not run since. With scheduled_time 1000
// and last_run 0 an event is due from 1000 on; after a run at 1005 it is not; moved on by a day to
// 87400 it will be again. Labels are left out.
std::vector<ScheduledEvent> ListDueScheduledEvents() {
  if (!Db()) return {};
  Statement s(Db(),
              "SELECT id, name, action, source_type, source_path, radio_station_id, scheduled_time, repeat_type, "
              "enabled, last_run, duration, stop_action FROM scheduled_events WHERE enabled = 1 AND scheduled_time "
              "<= ? AND last_run < scheduled_time ORDER BY scheduled_time ASC;");
  if (!s.Ok()) return {};
  s.Bind(1, Now());
  return ReadEvents(s, false);
}

// --- Song history

void AddSongToHistory(const std::string& title) {
  if (!Db() || title.empty()) return;
  {
    Statement last(Db(), "SELECT title FROM song_history ORDER BY id DESC LIMIT 1;");
    // Only a direct repeat is skipped: titles A, A, B, A are stored as A, B, A.
    if (last.Ok() && last.Step() == SQLITE_ROW && last.Text(0) == title) return;
  }
  Statement insert(Db(), "INSERT INTO song_history (title, timestamp) VALUES (?, ?);");
  insert.Bind(1, title);
  insert.Bind(2, Now());
  StepDone(insert, "Adding to the song history");
  // Trims the table to the 100 highest ids, which are the newest entries because AUTOINCREMENT
  // never reuses an id.
  Exec("DELETE FROM song_history WHERE id NOT IN (SELECT id FROM song_history ORDER BY id DESC LIMIT 100);");
}

std::vector<SongHistoryEntry> ListSongHistory() {
  std::vector<SongHistoryEntry> list;
  if (!Db()) return list;
  Statement s(Db(), "SELECT id, title, timestamp FROM song_history ORDER BY id DESC LIMIT 100;");
  while (s.Ok() && s.Step() == SQLITE_ROW) list.push_back({s.Int(0), s.Text(1), s.Int64(2)});
  return list;
}

void ClearSongHistory() { Exec("DELETE FROM song_history;"); }

// --- Loudness analysis

bool SaveLoudness(const LoudnessRecord& record) {
  if (!Db()) return false;
  // One measurement per path; a new one replaces the old. Size and modification time are stored
  // with it to identify the state of the file that was measured.
  Statement s(Db(),
              "INSERT OR REPLACE INTO loudness_analysis (path, file_size, modified, integrated, peak, analysed) "
              "VALUES (?, ?, ?, ?, ?, ?);");
  s.Bind(1, record.path);
  s.Bind(2, record.file_size);
  s.Bind(3, record.modified);
  s.Bind(4, record.integrated);
  s.Bind(5, record.peak);
  s.Bind(6, Now());
  return StepDone(s, "Saving a loudness measurement");
}

// Finds the row by path alone; comparing file_size and modified with the file on disk is left to
// the caller. *record is written only when a row was found.
bool LoadLoudness(const std::string& path, LoudnessRecord* record) {
  if (!Db() || !record) return false;
  Statement s(Db(), "SELECT file_size, modified, integrated, peak FROM loudness_analysis WHERE path = ?;");
  if (!s.Ok()) return false;
  s.Bind(1, path);
  if (s.Step() != SQLITE_ROW) return false;
  record->path = path;
  record->file_size = s.Int64(0);
  record->modified = s.Int64(1);
  record->integrated = s.Double(2);
  record->peak = s.Double(3);
  return true;
}

}  // namespace sonavik
