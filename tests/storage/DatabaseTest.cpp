// The database store on real SQLite files in a temporary folder. Files of older versions and
// damaged files are made here with SQLite itself, the way another program would leave them.
#include "storage/Database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <ctime>

#include "../TestUtil.h"
#include "platform/Log.h"

namespace sonavik {
namespace {

// A second connection of the test's own, to build old files and look behind the store.
class RawDb {
 public:
  // sqlite3_open creates a missing file, which lets a test lay down an old schema at the store's
  // path before the store opens it.
  explicit RawDb(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
  ~RawDb() { sqlite3_close(db_); }
  void Exec(const std::string& sql) {
    // ASSERT_EQ returns only from Exec. A failed statement marks the test as failed and prints
    // SQLite's message with the SQL, but the calling test goes on with its next line.
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
  }
  // The first column of every row, as text.
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> values;
    sqlite3_stmt* stmt = nullptr;
    // A query that cannot be prepared gives one marker row holding its text. The caller's
    // comparison then fails with the query visible, where an empty list could pass for a table
    // without rows.
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return {"<" + sql + " failed>"};
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // SQLite gives a null pointer for a NULL value, shown here as "NULL". The text belongs to
      // the statement and lasts only until the next step, so push_back stores a copy.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      values.push_back(text ? text : "NULL");
    }
    sqlite3_finalize(stmt);
    return values;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Every test gets its own temporary folder. SetUp only points the store at a path and does not
// open it, so a test can first put an old or damaged file there, or leave the store closed on
// purpose.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { SetDatabasePathForTesting(path_); }
  // The store is closed before the path is reset and before the folder member is destroyed, so no
  // connection outlives the file it uses.
  void TearDown() override {
    CloseDatabase();
    SetDatabasePathForTesting("");
  }
  void Open() { ASSERT_TRUE(OpenDatabase()); }

  test::TempDir dir_;
  // Built from dir_, which therefore has to be declared first: members are initialised in the
  // order of their declaration.
  std::string path_ = dir_ / "Sonavik.db";
};

// Folds name and sort number into one text such as "Jazz=0", so that a single comparison checks
// the order of the rows and the numbers behind it.
std::vector<std::string> Names(const std::vector<RadioFavorite>& list) {
  std::vector<std::string> names;
  for (const RadioFavorite& f : list) names.push_back(f.name + "=" + std::to_string(f.sort_order));
  return names;
}

TEST_F(DatabaseTest, OlderFileGainsTheNewColumnsAndKeepsItsRows) {
  {
    // This schema has no sort_order on favourites and subscriptions, no duration or stop_action on
    // events, and no bookmarks or song history table at all. The enclosing block ends the raw
    // connection before the store opens the file.
    RawDb old(path_);
    old.Exec(
        "CREATE TABLE file_positions (path TEXT PRIMARY KEY, position REAL, last_updated INTEGER);"
        "CREATE TABLE radio_favorites (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, url TEXT NOT NULL,"
        " created INTEGER NOT NULL);"
        "CREATE TABLE podcast_subscriptions (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,"
        " feed_url TEXT NOT NULL UNIQUE, image_url TEXT, last_updated INTEGER NOT NULL);"
        "CREATE TABLE scheduled_events (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,"
        " action INTEGER NOT NULL, source_type INTEGER NOT NULL, source_path TEXT NOT NULL,"
        " radio_station_id INTEGER DEFAULT 0, scheduled_time INTEGER NOT NULL, repeat_type INTEGER DEFAULT 0,"
        " enabled INTEGER DEFAULT 1, last_run INTEGER DEFAULT 0);"
        "INSERT INTO file_positions VALUES ('/books/A.m4b', 754.5, 1700000000);"
        "INSERT INTO radio_favorites (name, url, created) VALUES ('Jazz', 'http://jazz.test/', 1700000001);"
        "INSERT INTO podcast_subscriptions (name, feed_url, image_url, last_updated)"
        " VALUES ('Talk', 'https://talk.test/feed', NULL, 1700000002);"
        "INSERT INTO scheduled_events (name, action, source_type, source_path, scheduled_time, repeat_type,"
        " enabled, last_run) VALUES ('News', 2, 0, '/news.mp3', 1700003600, 3, 0, 1700000000);");
  }
  Open();
  EXPECT_DOUBLE_EQ(LoadPosition("/books/A.m4b"), 754.5);

  const auto favorites = ListRadioFavorites();
  ASSERT_EQ(favorites.size(), 1u);
  EXPECT_EQ(favorites[0].url, "http://jazz.test/");
  EXPECT_EQ(favorites[0].created, 1700000001);
  // Rows from before the column existed read as 0, the number that stands for "not ordered by
  // hand", so they are listed by name.
  EXPECT_EQ(favorites[0].sort_order, 0);

  const auto feeds = ListPodcastSubscriptions();
  ASSERT_EQ(feeds.size(), 1u);
  EXPECT_EQ(feeds[0].image_url, "") << "NULL text reads as empty";
  EXPECT_EQ(feeds[0].sort_order, 0);

  const auto events = ListScheduledEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "News");
  EXPECT_EQ(events[0].action, 2);
  EXPECT_FALSE(events[0].enabled);
  EXPECT_EQ(events[0].last_run, 1700000000);
  // The two fields that the old table lacks read as 0, while the values that it did hold, such as
  // the disabled state and the last run, come through unchanged.
  EXPECT_EQ(events[0].duration, 0);
  EXPECT_EQ(events[0].stop_action, 0);

  AddSongToHistory("First song");  // the table of the newest version exists now
  EXPECT_EQ(ListSongHistory().size(), 1u);
  // New rows of a migrated file take part in the ordering like any other.
  EXPECT_GT(AddRadioFavorite("Blues", "http://blues.test/"), 0);
  // Both rows carry 0, so the name decides: Blues comes before Jazz although it was added later.
  EXPECT_EQ(Names(ListRadioFavorites()), (std::vector<std::string>{"Blues=0", "Jazz=0"}));
}

// Opening runs the schema set-up each time, so it has to leave a current file alone. The test
// compares the stored CREATE statements before and after two rounds of closing and opening, and
// checks that one row of each kind survives.
TEST_F(DatabaseTest, OpeningAgainChangesNothing) {
  Open();
  EXPECT_TRUE(OpenDatabase()) << "already open";
  SavePosition("/a.mp3", 42.0);
  const std::int32_t id = AddRadioFavorite("Jazz", "http://jazz.test/");
  AddSongToHistory("Song");
  std::vector<std::string> schema;
  {
    RawDb raw(path_);
    schema = raw.Column("SELECT sql FROM sqlite_master ORDER BY name;");
    // The WAL mode is recorded in the database file itself, which is why a second connection can
    // see what the store has chosen.
    EXPECT_EQ(raw.Column("PRAGMA journal_mode;"), std::vector<std::string>{"wal"});
  }
  for (int run = 0; run < 2; ++run) {
    CloseDatabase();
    CloseDatabase();  // closing a closed store is harmless
    EXPECT_FALSE(IsDatabaseOpen());
    Open();
  }
  // The temporary RawDb lives until the end of this statement, so its connection is closed again
  // before the store is queried below.
  EXPECT_EQ(RawDb(path_).Column("SELECT sql FROM sqlite_master ORDER BY name;"), schema);
  EXPECT_DOUBLE_EQ(LoadPosition("/a.mp3"), 42.0);
  ASSERT_EQ(ListRadioFavorites().size(), 1u);
  EXPECT_EQ(ListRadioFavorites()[0].id, id);
  EXPECT_EQ(ListSongHistory().size(), 1u);
}

// A store that cannot be used leaves every list empty and every write failing, says so
// once in the log and leaves the file exactly as it was.
TEST_F(DatabaseTest, UnusableFileKeepsTheStoreClosedAndTheFileUntouched) {
  std::string damagedPages;
  {
    // A real database whose pages past the header were overwritten.
    const std::string made = dir_ / "made.db";
    {
      RawDb raw(made);
      raw.Exec("CREATE TABLE t (x TEXT); CREATE INDEX tx ON t (x);");
      raw.Exec("BEGIN;");
      // Each value is a number padded with zeros to 400 characters, stored once in the table and
      // once in the index. Fifty rows make about 20,000 bytes for each, far beyond the 8192
      // asserted below. The surrounding transaction writes them all in one commit.
      for (int i = 0; i < 50; ++i) raw.Exec("INSERT INTO t VALUES (printf('%0400d', " + std::to_string(i) + "));");
      raw.Exec("COMMIT;");
    }
    // Read only after the inner block has closed the connection, so the bytes are those of a
    // finished database file.
    damagedPages = test::ReadFile(made);
    ASSERT_GT(damagedPages.size(), 8192u);
    // The damage starts at offset 4196 and hits every seventh byte. The file header at the very
    // start stays whole, so the file still looks like a database and the fault lies only further
    // in, unlike the garbage case.
    for (size_t i = 4096 + 100; i < damagedPages.size(); i += 7) damagedPages[i] = static_cast<char>(0xA5);
  }
  struct Case {
    const char* what;
    std::string path;
    std::string content;  // empty: no file is written
  };
  // Three ways to fail: a file that is no database, a database with a good start and broken pages,
  // and a path whose folder does not exist. The last has empty content, so the loop writes no file
  // for it.
  const Case cases[] = {
      {"garbage bytes", dir_ / "garbage.db", std::string(3000, '\x5A') + "not a database at all"},
      {"damaged pages", dir_ / "damaged.db", damagedPages},
      {"folder missing", dir_ / "no/such/folder/Sonavik.db", ""},
  };
  const std::string logPath = dir_ / "sonavik.log";
  LogStartAt(logPath);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.content.empty()) test::WriteFile(c.path, c.content);
    // Changing the path is possible here without closing anything, because the open of the case
    // before has failed and left the store closed.
    SetDatabasePathForTesting(c.path);
    EXPECT_FALSE(OpenDatabase());
    EXPECT_FALSE(IsDatabaseOpen());

    // From here on each call has to give its neutral answer: 0.0 for a position, -1 for a new id,
    // false for a change and an empty list for a query. The calls without a result only have to
    // return.
    SavePosition("/a.mp3", 10.0);
    EXPECT_EQ(LoadPosition("/a.mp3"), 0.0);
    EXPECT_EQ(AddBookmark("/a.mp3", 1.0), -1);
    EXPECT_EQ(AddRadioFavorite("Jazz", "http://jazz.test/"), -1);
    EXPECT_EQ(AddPodcastSubscription("Talk", "https://talk.test/feed", ""), -1);
    EXPECT_EQ(AddScheduledEvent(ScheduledEvent{}), -1);
    EXPECT_FALSE(UpdateRadioFavorite(1, "x", "y"));
    EXPECT_FALSE(SaveRadioFavoriteOrder({}));
    EXPECT_FALSE(ResetPodcastSubscriptionOrder());
    AddSongToHistory("Song");
    ClearSongHistory();
    EXPECT_TRUE(ListBookmarks().empty());
    EXPECT_TRUE(ListRadioFavorites().empty());
    EXPECT_TRUE(ListPodcastSubscriptions().empty());
    EXPECT_TRUE(ListScheduledEvents().empty());
    EXPECT_TRUE(ListDueScheduledEvents().empty());
    EXPECT_TRUE(ListSongHistory().empty());

    if (c.content.empty()) {
      // Opening must not create the file, nor the folders leading to it.
      EXPECT_FALSE(std::filesystem::exists(c.path));
    } else {
      // The whole content is compared, so even a changed header byte would show. A "-wal" file
      // beside it would mean that the store had begun to work on a file it then refused.
      EXPECT_EQ(test::ReadFile(c.path), c.content) << "the user's file is left as it was";
      EXPECT_FALSE(std::filesystem::exists(c.path + "-wal"));
    }
  }
  // The log is closed before it is read, and it covers all three cases, each of which is looked up
  // by its own path.
  LogStop();
  const std::string log = test::ReadFile(logPath);
  for (const Case& c : cases) {
    const size_t first = log.find(c.path + " cannot be used");
    EXPECT_NE(first, std::string::npos) << c.what << "\n" << log;
    // The second search starts one character after the first hit, so only another message can
    // match. If there was no first hit, npos + 1 wraps to 0 and this search simply covers the
    // whole log again without finding anything.
    EXPECT_EQ(log.find(c.path + " cannot be used", first + 1), std::string::npos) << "said once: " << c.what;
  }
}

TEST_F(DatabaseTest, PositionsAreKeyedByTheExactPath) {
  Open();
  EXPECT_EQ(LoadPosition("/Books/Talk.mp3"), 0.0);
  SavePosition("/Books/Talk.mp3", 725.25);
  // The quote and the semicolon would end the statement early if the path were pasted into the SQL
  // text. The lookup of this same path and the row count below show that it is stored as plain
  // data and that the table is still there.
  SavePosition("/Books/It's; DROP TABLE file_positions;--.mp3", 3.5);
  EXPECT_DOUBLE_EQ(LoadPosition("/Books/Talk.mp3"), 725.25);
  EXPECT_EQ(LoadPosition("/books/talk.mp3"), 0.0) << "letter case makes another key";
  EXPECT_EQ(LoadPosition("/Books/Talk.mp3 "), 0.0);
  EXPECT_DOUBLE_EQ(LoadPosition("/Books/It's; DROP TABLE file_positions;--.mp3"), 3.5);
  SavePosition("/Books/Talk.mp3", 0.0);
  EXPECT_EQ(LoadPosition("/Books/Talk.mp3"), 0.0) << "replaced, also by 0";
  // Two rows for two paths: saving Talk.mp3 a second time replaced its row, and looking up unknown
  // paths added none.
  EXPECT_EQ(RawDb(path_).Column("SELECT COUNT(*) FROM file_positions;"), std::vector<std::string>{"2"});

  // The clock is read before the save and again after it, so the stored stamp must lie between the
  // two, whatever second the save falls in.
  const std::time_t before = std::time(nullptr);
  SavePosition("/é/Ünïcode ✓.ogg", 1.0);
  const auto stamp = RawDb(path_).Column("SELECT last_updated FROM file_positions WHERE path = '/é/Ünïcode ✓.ogg';");
  ASSERT_EQ(stamp.size(), 1u);
  EXPECT_GE(std::stoll(stamp[0]), before);
  EXPECT_LE(std::stoll(stamp[0]), std::time(nullptr));
}

TEST_F(DatabaseTest, BookmarksAreListedNewestFirstWithTheirLabels) {
  Open();
  struct Case {
    const char* path;
    double position;
    const char* label;
  };
  // The labels use the last part of the path, after either kind of slash, and leave percent codes
  // as they are. Seconds are cut, not rounded: 3725.9 is 1 hour, 2 minutes and 5 seconds, and
  // 59.99 stays 0:59. Hours appear only from 3600 seconds on.
  const Case cases[] = {
      {"C:\\Music\\Talk.mp3", 3725.9, "Talk.mp3 @ 1:02:05"},
      {"/home/me/Music/Talk.mp3", 65.0, "Talk.mp3 @ 1:05"},
      {"Talk.mp3", 59.99, "Talk.mp3 @ 0:59"},
      {"https://host.test/show/ep%201.mp3", 3600.0, "ep%201.mp3 @ 1:00:00"},
      {"/a/b.ogg", 0.0, "b.ogg @ 0:00"},
  };
  for (const Case& c : cases) ASSERT_GT(AddBookmark(c.path, c.position), 0);
  // Distinct creation times so the newest-first order is visible.
  RawDb(path_).Exec("UPDATE bookmarks SET created = 1700000000 + id;");
  const auto list = ListBookmarks();
  ASSERT_EQ(list.size(), std::size(cases));
  for (size_t i = 0; i < list.size(); ++i) {
    // The list runs against the order of insertion, so row 0 is matched with the last case, b.ogg,
    // and row 4 with the first.
    const Case& c = cases[std::size(cases) - 1 - i];
    EXPECT_EQ(list[i].path, c.path);
    EXPECT_DOUBLE_EQ(list[i].position, c.position);
    EXPECT_EQ(list[i].label, c.label);
  }
  EXPECT_TRUE(DeleteBookmark(list[0].id));
  EXPECT_EQ(ListBookmarks().size(), std::size(cases) - 1);
}

// The list has two modes. While all sort numbers are 0 it is alphabetical; saving an order gives
// numbers from 1 and switches it to the user's order until a reset puts the zeros back.
TEST_F(DatabaseTest, FavoritesKeepAlphabeticalOrUserOrder) {
  Open();
  const std::int32_t beta = AddRadioFavorite("beta", "http://b.test/");
  const std::int32_t alpha = AddRadioFavorite("Alpha", "http://a.test/");
  const std::int32_t charlie = AddRadioFavorite("charlie", "http://c.test/");
  EXPECT_EQ(Names(ListRadioFavorites()), (std::vector<std::string>{"Alpha=0", "beta=0", "charlie=0"}));

  auto list = ListRadioFavorites();
  std::rotate(list.begin(), list.begin() + 2, list.end());  // charlie, Alpha, beta
  // The numbers come from the positions in the list passed in, so the caller rearranges the rows
  // and need not touch sort_order.
  EXPECT_TRUE(SaveRadioFavoriteOrder(list));
  EXPECT_EQ(Names(ListRadioFavorites()), (std::vector<std::string>{"charlie=1", "Alpha=2", "beta=3"}));
  // By name Aardvark would come first. As the list is numbered, it gets the number after the last
  // one, 4 after 3.
  AddRadioFavorite("Aardvark", "http://aa.test/");
  EXPECT_EQ(Names(ListRadioFavorites()),
            (std::vector<std::string>{"charlie=1", "Alpha=2", "beta=3", "Aardvark=4"}))
      << "a new favourite goes last once the list is ordered by hand";

  EXPECT_TRUE(UpdateRadioFavorite(beta, "Bravo", "http://bravo.test/"));
  EXPECT_TRUE(DeleteRadioFavorite(alpha));
  EXPECT_TRUE(ResetRadioFavoriteOrder());
  const auto reset = ListRadioFavorites();
  // The reset sets every number to 0 and the names decide again. Alpha is gone, and the row once
  // called beta now sorts as Bravo.
  EXPECT_EQ(Names(reset), (std::vector<std::string>{"Aardvark=0", "Bravo=0", "charlie=0"}));
  EXPECT_EQ(reset[1].url, "http://bravo.test/");
  EXPECT_EQ(reset[2].id, charlie);
}

TEST_F(DatabaseTest, SubscriptionsAreUniqueByFeedAndOrderedLikeFavorites) {
  Open();
  const std::int32_t talk = AddPodcastSubscription("Talk", "https://talk.test/feed", "https://talk.test/i.png");
  ASSERT_GT(talk, 0);
  // The feed address is what must be unique, not the name, so the second row is refused with -1
  // although it is called something else.
  EXPECT_EQ(AddPodcastSubscription("Talk again", "https://talk.test/feed", ""), -1);
  EXPECT_GT(AddPodcastSubscription("Tech", "https://TALK.test/feed", ""), 0) << "only the exact URL is taken";
  const std::int32_t news = AddPodcastSubscription("News", "https://news.test/rss", "");

  auto list = ListPodcastSubscriptions();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "News");
  EXPECT_EQ(list[1].image_url, "https://talk.test/i.png");
  // By name the rows are News, Talk, Tech. Reversed and saved they are Tech, Talk, News with 1 to
  // 3, which puts News at index 2 and gives the later Zed number 4.
  std::reverse(list.begin(), list.end());
  EXPECT_TRUE(SavePodcastSubscriptionOrder(list));
  EXPECT_GT(AddPodcastSubscription("Zed", "https://zed.test/", ""), 0);
  list = ListPodcastSubscriptions();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[2].id, news);
  EXPECT_EQ(list[3].name, "Zed");
  EXPECT_EQ(list[3].sort_order, 4);

  // All stamps are set to a tiny value first, so that touching one row is visible at once, without
  // waiting for the clock to move on.
  RawDb(path_).Exec("UPDATE podcast_subscriptions SET last_updated = 5;");
  EXPECT_TRUE(TouchPodcastSubscription(talk));
  EXPECT_TRUE(DeletePodcastSubscription(news));
  EXPECT_TRUE(ResetPodcastSubscriptionOrder());
  list = ListPodcastSubscriptions();
  ASSERT_EQ(list.size(), 3u);
  // Without News and with the numbers reset, the names give Talk, Tech, Zed. Talk has a fresh
  // stamp and Tech still has the 5, so touching reached one row only.
  EXPECT_EQ(list[0].id, talk);
  EXPECT_GT(list[0].last_updated, 5);
  EXPECT_EQ(list[1].last_updated, 5);
}

TEST_F(DatabaseTest, SongHistorySkipsRepeatsAndKeepsTheNewestHundred) {
  Open();
  // A title equal to the newest entry is skipped, so the second A adds nothing. The last A follows
  // B and counts again, and the empty title is not stored.
  for (const char* title : {"A", "A", "B", "A", ""}) AddSongToHistory(title);
  std::vector<std::string> titles;
  for (const SongHistoryEntry& e : ListSongHistory()) titles.push_back(e.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"A", "B", "A"}));

  ClearSongHistory();
  EXPECT_TRUE(ListSongHistory().empty());
  // Numbers 0 to 104 are added, five more than the limit of 100, so Song 0 to Song 4 drop out and
  // Song 5 is the oldest one left.
  for (int i = 0; i < 105; ++i) AddSongToHistory("Song " + std::to_string(i));
  const auto list = ListSongHistory();
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list.front().title, "Song 104");
  EXPECT_EQ(list.back().title, "Song 5");
  EXPECT_GT(list.front().timestamp, 0);
  // Counting in the table shows that the old rows are really deleted and not just left out of the
  // list.
  EXPECT_EQ(RawDb(path_).Column("SELECT COUNT(*) FROM song_history;"), std::vector<std::string>{"100"});
}

TEST_F(DatabaseTest, ScheduledEventsWithLabelsAndTheDueQuery) {
  const char* oldTz = std::getenv("TZ");
  // Labels show local time, so the zone is fixed to UTC to make the expected text exact. The old
  // value is copied because setenv may overwrite what getenv returned.
  const std::string savedTz = oldTz ? oldTz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  Open();
  const std::int64_t now = std::time(nullptr);
  ScheduledEvent news;
  news.name = "Morning news";
  news.action = 0;
  news.source_path = "/news.mp3";
  news.scheduled_time = 1740814200;  // 2025-03-01 07:30 UTC
  news.repeat_type = 3;
  news.duration = 45;
  news.stop_action = 1;
  const std::int32_t newsId = AddScheduledEvent(news);
  ASSERT_GT(newsId, 0);

  // A copy of the first event with an action and a repeat type outside the known ones, which the
  // label has to show as "Unknown". It is disabled and an hour ahead, so two reasons keep it from
  // being due.
  ScheduledEvent late = news;
  late.name = "Later";
  late.action = 7;
  late.repeat_type = 9;
  late.duration = 0;
  late.enabled = false;
  late.source_type = 1;
  late.radio_station_id = 12;
  late.scheduled_time = now + 3600;
  const std::int32_t lateId = AddScheduledEvent(late);

  auto events = ListScheduledEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].label, "[On] Morning news - Play @ 2025-03-01 07:30 (Weekdays) [45 min]");
  EXPECT_EQ(events[0].last_run, 0);
  EXPECT_EQ(events[0].stop_action, 1);
  EXPECT_EQ(events[1].radio_station_id, 12);
  // The time depends on when the test runs, so only the first 26 characters are compared, up to
  // the "20" that begins the year. With a duration of 0 there is no "[45 min]" part, and the label
  // ends with the repeat type.
  EXPECT_EQ(events[1].label.substr(0, 26), "[Off] Later - Unknown @ 20");
  EXPECT_TRUE(events[1].label.ends_with(" (Unknown)")) << events[1].label;

  // Due: enabled, time reached, not run since.
  auto due = ListDueScheduledEvents();
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].id, newsId);
  // The due query does not fill in the label; only the full list does.
  EXPECT_TRUE(due[0].label.empty());
  // A last run equal to the scheduled time already counts as having run, so the event is no longer
  // due.
  EXPECT_TRUE(SetScheduledEventLastRun(newsId, news.scheduled_time));
  EXPECT_TRUE(ListDueScheduledEvents().empty());
  // One day later is still in the past but now after the last run, which makes the event due
  // again. The other event needs both changes below, being enabled and having a time that is
  // reached.
  EXPECT_TRUE(SetScheduledEventTime(newsId, news.scheduled_time + 86400));
  EXPECT_TRUE(SetScheduledEventEnabled(lateId, true));
  EXPECT_TRUE(SetScheduledEventTime(lateId, now - 60));
  due = ListDueScheduledEvents();
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].id, newsId);

  // Updating changes every field but the last run.
  ScheduledEvent changed = due[1];
  changed.name = "Renamed";
  changed.action = 1;
  changed.duration = 5;
  changed.enabled = false;
  EXPECT_TRUE(UpdateScheduledEvent(changed));
  EXPECT_TRUE(SetScheduledEventLastRun(lateId, 99));
  // The struct carries a different last run than the one just stored. The update has to ignore it,
  // so 99 is what remains, and a stale copy from an editor cannot make an event run twice.
  changed.last_run = 12345;
  EXPECT_TRUE(UpdateScheduledEvent(changed));
  events = ListScheduledEvents();
  const auto updated = std::find_if(events.begin(), events.end(), [&](auto& e) { return e.id == lateId; });
  ASSERT_NE(updated, events.end());
  EXPECT_EQ(updated->last_run, 99);
  EXPECT_EQ(updated->duration, 5);
  EXPECT_EQ(updated->label.substr(0, 27), "[Off] Renamed - Record @ 20");
  EXPECT_TRUE(DeleteScheduledEvent(lateId));
  EXPECT_EQ(ListScheduledEvents().size(), 1u);

  // The zone goes back to what it was, or is removed if there was none. tzset makes the C library
  // take over the change for the tests that follow.
  if (oldTz) setenv("TZ", savedTz.c_str(), 1); else unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace sonavik

namespace sonavik {
namespace {

// A file written by the previous version (every table it made, no speeds yet) gains the
// speed tables, keeps its rows, and stores speeds per item and per feed.
TEST_F(DatabaseTest, FileWithoutSpeedTablesGainsThem) {
  {
    // Unlike the oldest layout above, this one already has the sort numbers, the event durations
    // and the song history. The store must add only what is absent and not trip over columns that
    // exist.
    RawDb old(path_);
    old.Exec(
        "CREATE TABLE file_positions (path TEXT PRIMARY KEY, position REAL, last_updated INTEGER);"
        "CREATE TABLE bookmarks (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL, position REAL NOT NULL,"
        " created INTEGER NOT NULL);"
        "CREATE TABLE radio_favorites (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, url TEXT NOT NULL,"
        " created INTEGER NOT NULL, sort_order INTEGER DEFAULT 0);"
        "CREATE TABLE podcast_subscriptions (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,"
        " feed_url TEXT NOT NULL UNIQUE, image_url TEXT, last_updated INTEGER NOT NULL, sort_order INTEGER DEFAULT 0);"
        "CREATE TABLE scheduled_events (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,"
        " action INTEGER NOT NULL, source_type INTEGER NOT NULL, source_path TEXT NOT NULL,"
        " radio_station_id INTEGER DEFAULT 0, scheduled_time INTEGER NOT NULL, repeat_type INTEGER DEFAULT 0,"
        " enabled INTEGER DEFAULT 1, last_run INTEGER DEFAULT 0, duration INTEGER DEFAULT 0,"
        " stop_action INTEGER DEFAULT 0);"
        "CREATE TABLE song_history (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL,"
        " timestamp INTEGER NOT NULL);"
        "INSERT INTO file_positions VALUES ('/books/A.m4b', 754.5, 1700000000);"
        "INSERT INTO bookmarks (path, position, created) VALUES ('/books/A.m4b', 12.0, 1700000001);");
  }
  Open();
  EXPECT_DOUBLE_EQ(LoadPosition("/books/A.m4b"), 754.5);
  EXPECT_EQ(ListBookmarks().size(), 1u);

  // The values of -1 cannot come from the store, so they show whether a failed load has written to
  // its output.
  StoredSpeed speed{-1.0, -1};
  EXPECT_FALSE(LoadSpeed("/books/A.m4b", &speed));
  EXPECT_EQ(speed.tempo, -1.0) << "nothing stored leaves the value as it was";
  SaveSpeed("/books/A.m4b", {30.0, 1});
  SaveSpeed("/books/A.m4b", {35.0, 2});  // the latest wins
  SaveFeedSpeed("https://talk.test/feed", {50.0, 0});
  SaveSpeed("/books/B.m4b", {std::nan(""), 0});  // not a tempo: not stored
  // Closing and opening again makes the checks below read from the file and not from anything kept
  // in memory.
  CloseDatabase();

  Open();  // kept in the file
  ASSERT_TRUE(LoadSpeed("/books/A.m4b", &speed));
  EXPECT_EQ(speed.tempo, 35.0);
  EXPECT_EQ(speed.engine, 2);
  EXPECT_FALSE(LoadSpeed("/books/a.m4b", &speed)) << "keys are exact";
  EXPECT_FALSE(LoadSpeed("/books/B.m4b", &speed));
  ASSERT_TRUE(LoadFeedSpeed("https://talk.test/feed", &speed));
  EXPECT_EQ(speed.tempo, 50.0);
  EXPECT_FALSE(LoadFeedSpeed("/books/A.m4b", &speed)) << "feeds and items are apart";
  RawDb raw(path_);
  // A single row is left: the two saves for A.m4b share one key, the NaN for B.m4b was refused,
  // and the feed's speed lives in a table of its own.
  EXPECT_EQ(raw.Column("SELECT COUNT(*) FROM media_speeds;"), std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace sonavik

namespace sonavik {
namespace {

// Gives each episode as key and state number, in the order the store lists them. The numbers seen
// in these tests are 0 for known, 1 for new, 2 for in progress and 3 for heard.
std::vector<std::string> EpisodeLines(const std::string& feed) {
  std::vector<std::string> lines;
  for (const StoredEpisode& e : ListFeedEpisodes(feed)) {
    lines.push_back(e.key + "=" + std::to_string(static_cast<int>(e.state)));
  }
  return lines;
}

// Reduces a reading's result to its keys, so that which episodes were reported and in what order
// can be checked in one comparison.
std::vector<std::string> Keys(const std::vector<FeedEpisode>& list) {
  std::vector<std::string> keys;
  for (const FeedEpisode& e : list) keys.push_back(e.key);
  return keys;
}

// The file of the previous version (the speed and loudness tables, no episodes and no
// lengths) keeps its positions and subscriptions and gains what episodes need.
TEST_F(DatabaseTest, FileWithoutEpisodesGainsThemAndKeepsItsRows) {
  {
    // Positions have no length here and subscriptions have no download settings. The two positions
    // carry stamps five seconds apart, which decides their order in the in-progress list below.
    RawDb old(path_);
    old.Exec(
        "CREATE TABLE file_positions (path TEXT PRIMARY KEY, position REAL, last_updated INTEGER);"
        "CREATE TABLE podcast_subscriptions (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,"
        " feed_url TEXT NOT NULL UNIQUE, image_url TEXT, last_updated INTEGER NOT NULL, sort_order INTEGER DEFAULT 0);"
        "CREATE TABLE feed_speeds (feed_url TEXT PRIMARY KEY, tempo REAL NOT NULL, engine INTEGER NOT NULL,"
        " last_updated INTEGER);"
        "INSERT INTO file_positions VALUES ('/books/A.m4b', 754.5, 1700000000);"
        "INSERT INTO file_positions VALUES ('/books/B.m4b', 10.0, 1700000005);"
        "INSERT INTO podcast_subscriptions (name, feed_url, image_url, last_updated)"
        " VALUES ('Talk', 'https://talk.test/feed', NULL, 1700000002);");
  }
  Open();
  EXPECT_DOUBLE_EQ(LoadPosition("/books/A.m4b"), 754.5);
  auto feeds = ListPodcastSubscriptions();
  ASSERT_EQ(feeds.size(), 1u);
  // An existing subscription must not start downloading by itself after the upgrade, so the
  // setting begins as off with a keep count of 0.
  EXPECT_FALSE(feeds[0].auto_download);
  EXPECT_EQ(feeds[0].keep_last, 0);
  EXPECT_TRUE(SetPodcastSubscriptionDownloads(feeds[0].id, true, 5));
  // No row has this id, and a change that reaches no row reports false.
  EXPECT_FALSE(SetPodcastSubscriptionDownloads(feeds[0].id + 100, true, 5)) << "no such subscription";
  feeds = ListPodcastSubscriptions();
  EXPECT_TRUE(feeds[0].auto_download);
  EXPECT_EQ(feeds[0].keep_last, 5);

  // Old rows have no length: listed as in progress without one, newest first.
  const auto items = ListInProgress();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].path, "/books/B.m4b");
  EXPECT_EQ(items[0].length, 0.0);
  EXPECT_EQ(items[1].path, "/books/A.m4b");
  // The title comes from a matching episode, and none has been recorded yet.
  EXPECT_TRUE(items[1].title.empty());

  // The subscription is old, but its feed has never been read into the episode store, so this
  // counts as a first reading: nothing is reported and g1 is stored as known.
  EXPECT_TRUE(RecordFeedEpisodes("https://talk.test/feed", {{"g1", "https://talk.test/1.mp3", "One", 60}}).empty());
  EXPECT_EQ(EpisodeLines("https://talk.test/feed"), (std::vector<std::string>{"g1=0"}));
}

// The first reading records the back catalogue as known; later readings return and mark
// as new only what was not there before, in feed order, and follow the feed's order.
TEST_F(DatabaseTest, FeedReadingsTellNewEpisodesFromTheBackCatalogue) {
  Open();
  const std::string feed = "https://lab.test/feed";
  const std::vector<FeedEpisode> first = {{"b", "https://lab.test/b.mp3", "B", 600},
                                          {"a", "https://lab.test/a.mp3", "A", 0}};
  EXPECT_TRUE(RecordFeedEpisodes(feed, first).empty());
  EXPECT_EQ(EpisodeLines(feed), (std::vector<std::string>{"b=0", "a=0"}));
  EXPECT_EQ(CountNewEpisodes(feed), 0);

  // This reading mixes two new episodes, one without a key, a repeat of d with another address,
  // and b with a changed title and address. Episode a is absent.
  const std::vector<FeedEpisode> second = {{"d", "https://lab.test/d.mp3", "D", 0},
                                           {"c", "https://lab.test/c.mp3", "C", 0},
                                           {"", "https://lab.test/nokey.mp3", "no key", 0},
                                           {"d", "https://lab.test/d2.mp3", "D again", 0},
                                           {"b", "https://lab.test/b2.mp3", "B renamed", 0}};
  // Only d and c are reported: the entry without a key is passed over, the second d is a repeat,
  // and b was there before.
  EXPECT_EQ(Keys(RecordFeedEpisodes(feed, second)), (std::vector<std::string>{"d", "c"}));
  EXPECT_EQ(EpisodeLines(feed), (std::vector<std::string>{"d=1", "c=1", "b=0"})) << "'a' left the feed";
  EXPECT_EQ(CountNewEpisodes(feed), 2);
  const auto listed = ListFeedEpisodes(feed);
  EXPECT_EQ(listed[0].url, "https://lab.test/d.mp3") << "the first of repeated keys holds";
  // An episode already stored takes over the title and address of the latest reading, while its
  // state stays as it was.
  EXPECT_EQ(listed[2].title, "B renamed");
  EXPECT_EQ(listed[2].url, "https://lab.test/b2.mp3");
  EXPECT_GT(listed[0].first_seen, 0);

  EXPECT_TRUE(RecordFeedEpisodes(feed, second).empty()) << "nothing new the second time";
  // An episode coming back keeps what it was; another feed starts with its own back catalogue.
  EXPECT_TRUE(RecordFeedEpisodes(feed, first).empty());
  // Episode a was missing from one reading and is listed as known again, not as new. The store
  // therefore has to remember episodes that have left the feed.
  EXPECT_EQ(EpisodeLines(feed), (std::vector<std::string>{"b=0", "a=0"}));
  // Keys belong to their feed. The same list under another address is a first reading there, so
  // none of it is new.
  EXPECT_TRUE(RecordFeedEpisodes("https://other.test/feed", second).empty());
  EXPECT_EQ(CountNewEpisodes("https://other.test/feed"), 0);
  CloseDatabase();
  Open();
  EXPECT_EQ(Keys(RecordFeedEpisodes(feed, {{"e", "https://lab.test/e.mp3", "E", 0}})), std::vector<std::string>{"e"})
      << "a feed read once stays read after a restart";
  // An empty first reading still counts as one. The episode that appears next is therefore new and
  // not part of a back catalogue.
  EXPECT_TRUE(RecordFeedEpisodes("https://empty.test/feed", {}).empty());
  EXPECT_EQ(Keys(RecordFeedEpisodes("https://empty.test/feed", {{"x", "u", "X", 0}})), std::vector<std::string>{"x"});
}

// States: a position makes an episode in progress; heard and new forget it; a download
// shares the position of its enclosure URL and finds its episode.
TEST_F(DatabaseTest, EpisodeStatesPositionsAndDownloads) {
  Open();
  const std::string feed = "https://lab.test/feed";
  // The empty reading uses up the first one, so that g1 and g2 arrive as new on the next line and
  // not as known.
  RecordFeedEpisodes(feed, {});
  RecordFeedEpisodes(feed, {{"g1", "https://lab.test/1.mp3", "One", 3600}, {"g2", "https://lab.test/2.mp3", "Two", 0}});
  EXPECT_EQ(CountNewEpisodes(feed), 2);

  // The position is saved under the enclosure address, and that alone moves g1 from 1 to 2; no
  // state is set here. The third argument is the length, which the in-progress list returns.
  SavePosition("https://lab.test/1.mp3", 600.0, 3600.0);
  EXPECT_EQ(EpisodeLines(feed), (std::vector<std::string>{"g1=2", "g2=1"}));
  EXPECT_EQ(CountNewEpisodes(feed), 1) << "in progress is not new";
  auto items = ListInProgress();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, "One");
  EXPECT_EQ(items[0].feed_url, feed);
  EXPECT_EQ(items[0].length, 3600.0);
  SavePosition("https://lab.test/1.mp3", 700.0);  // no length: the stored one stays
  EXPECT_EQ(ListInProgress()[0].length, 3600.0);

  EXPECT_TRUE(SetEpisodeState(feed, "g1", EpisodeState::Heard));
  EXPECT_EQ(LoadPosition("https://lab.test/1.mp3"), 0.0) << "heard forgets the place";
  EXPECT_TRUE(ListInProgress().empty());
  // Marking as new works from heard as well. With the position already forgotten, g1 reads as 1
  // and not as in progress.
  EXPECT_TRUE(SetEpisodeState(feed, "g1", EpisodeState::New));
  EXPECT_TRUE(SetEpisodeState(feed, "g2", EpisodeState::Heard));
  EXPECT_EQ(EpisodeLines(feed), (std::vector<std::string>{"g1=1", "g2=3"}));
  EXPECT_TRUE(SetEpisodeState(feed, "g2", EpisodeState::Known));
  EXPECT_EQ(EpisodeLines(feed), (std::vector<std::string>{"g1=1", "g2=0"}));
  // Both calls name something that does not exist: an unknown key in this feed, then a known key
  // under another feed. Neither may create a row.
  EXPECT_FALSE(SetEpisodeState(feed, "nope", EpisodeState::Heard));
  EXPECT_FALSE(SetEpisodeState("https://other.test/feed", "g1", EpisodeState::Heard));

  // The episode is found by its enclosure address, and from then on FindEpisode accepts the local
  // path as well as the address.
  EXPECT_TRUE(SetEpisodeDownload("https://lab.test/1.mp3", "/dl/One.mp3"));
  EXPECT_FALSE(SetEpisodeDownload("https://lab.test/none.mp3", "/dl/x.mp3"));
  StoredEpisode found;
  ASSERT_TRUE(FindEpisode("/dl/One.mp3", &found));
  EXPECT_EQ(found.key, "g1");
  EXPECT_EQ(found.url, "https://lab.test/1.mp3");
  EXPECT_GT(found.downloaded_at, 0);
  ASSERT_TRUE(FindEpisode("https://lab.test/2.mp3", &found));
  EXPECT_EQ(found.key, "g2");
  EXPECT_FALSE(FindEpisode("/dl/Other.mp3", &found));
  EXPECT_FALSE(FindEpisode("", &found)) << "an episode without download is not found by the empty path";
  EXPECT_TRUE(TouchEpisodePlayed("https://lab.test/2.mp3"));
  ASSERT_TRUE(FindEpisode("https://lab.test/2.mp3", &found));
  EXPECT_GT(found.last_played, 0);
  // An empty path removes the download. The local path no longer finds the episode, but its
  // address still does, as the chapter check below relies on.
  EXPECT_TRUE(SetEpisodeDownload("https://lab.test/1.mp3", ""));
  EXPECT_FALSE(FindEpisode("/dl/One.mp3", &found));
  EXPECT_TRUE(SetEpisodeChaptersUrl("https://lab.test/1.mp3", "https://lab.test/1.json"));
  EXPECT_FALSE(SetEpisodeChaptersUrl("https://lab.test/none.mp3", "https://lab.test/x.json"));
  ASSERT_TRUE(FindEpisode("https://lab.test/1.mp3", &found));
  EXPECT_EQ(found.chapters_url, "https://lab.test/1.json");

  // Items left at their end (or without a position) are not in progress; forgetting removes one.
  SavePosition("/books/Done.m4b", 3000.0, 3000.0);
  // With a length of 3000, a position of 3000 is the end and 0 is no place at all, so only the
  // item at 1500 remains in the list.
  SavePosition("/books/Zero.m4b", 0.0, 3000.0);
  SavePosition("/books/Half.m4b", 1500.0, 3000.0);
  items = ListInProgress();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].path, "/books/Half.m4b");
  EXPECT_TRUE(ForgetPosition("/books/Half.m4b"));
  // The first call removed the row, so the second finds nothing to forget and says so.
  EXPECT_FALSE(ForgetPosition("/books/Half.m4b"));
  EXPECT_TRUE(ListInProgress().empty());
}

// Open is never called here; the fixture has only set the path. Each function has to notice the
// closed store itself and answer with false, 0 or an empty list.
TEST_F(DatabaseTest, EpisodeFunctionsOnAClosedStoreDoNothing) {
  StoredEpisode found;
  EXPECT_TRUE(RecordFeedEpisodes("f", {{"k", "u", "t", 0}}).empty());
  EXPECT_TRUE(ListFeedEpisodes("f").empty());
  EXPECT_EQ(CountNewEpisodes("f"), 0);
  EXPECT_FALSE(SetEpisodeState("f", "k", EpisodeState::Heard));
  EXPECT_FALSE(SetEpisodeDownload("u", "/p"));
  EXPECT_FALSE(FindEpisode("u", &found));
  EXPECT_FALSE(ForgetPosition("u"));
  EXPECT_TRUE(ListInProgress().empty());
  EXPECT_FALSE(SetPodcastSubscriptionDownloads(1, true, 1));
}

}  // namespace
}  // namespace sonavik
