#pragma once
// The database store: one SQLite file holding what is user data but not a setting (resume
// positions, bookmarks, radio favourites, podcast subscriptions, scheduled events and the
// history of songs heard on radio streams). Every other module reaches the file only through
// the functions below; nothing else writes SQL.
//
// File: "Sonavik.db" beside the executable in portable mode, else $XDG_DATA_HOME/Sonavik/
// Sonavik.db. It is opened in WAL mode with a 5 s busy time-out.
//
// Threads: GUI thread only. Worker threads hand their results to the GUI thread, which
// stores them.
// Units: every time is whole seconds since 1970-01-01 00:00 UTC ("now" is read when the
// operation runs); every position is seconds of the media (floating point). Texts are UTF-8
// and are stored and compared byte for byte (a path differing in letter case is another key).
//
// Failures: each operation first checks the connection. While the store is closed - never
// opened, closed again, or the file could not be opened or is damaged - lists are empty,
// adds return -1, updates and deletes return false and LoadPosition returns 0, without any
// message; the caller decides what to tell the user. A file that cannot be used is reported
// once in the log and left as it is: the store never deletes or rewrites it.
// Each operation prepares, steps and finalizes its own statement.
#include <cstdint>
#include <string>
#include <vector>

namespace sonavik {

struct Bookmark {
  std::int32_t id = 0;
  std::string path;
  double position = 0.0;  // seconds
  std::string label;      // "<file name> @ <m:ss or h:mm:ss>"
  std::int64_t created = 0;
};

struct RadioFavorite {
  std::int32_t id = 0;
  std::string name;
  std::string url;
  std::int64_t created = 0;
  std::int32_t sort_order = 0;  // 0 on every row: alphabetical; else the 1-based place
};

struct PodcastSubscription {
  std::int32_t id = 0;
  std::string name;
  std::string feed_url;
  std::string image_url;
  std::int64_t last_updated = 0;
  std::int32_t sort_order = 0;
  bool auto_download = false;    // download new episodes as the feed check finds them
  std::int32_t keep_last = 0;    // downloaded episodes kept; 0 keeps all
};

// An episode of a subscribed feed as the player last read it, and what the user has heard of it.
struct FeedEpisode {
  std::string key;        // the item's guid, or its enclosure URL when it has none
  std::string url;        // the enclosure URL
  std::string title;
  std::int32_t duration = 0;  // seconds, 0 unknown
};
// Known: part of the back catalogue found on the first reading of the feed, never played.
// New: appeared in a later reading (or marked new by the user), not played since.
// InProgress: has a resume position (read only: derived from the position, never stored).
// Heard: played past 90 % or to its end, or marked heard by the user.
enum class EpisodeState : std::int32_t { Known = 0, New = 1, InProgress = 2, Heard = 3 };
struct StoredEpisode {
  std::string feed_url, key, url, title;
  std::int32_t duration = 0;
  EpisodeState state = EpisodeState::Known;
  double position = 0.0;          // seconds, 0 none
  double length = 0.0;            // seconds, the length stored beside the position; 0 unknown
  std::string local_path;         // the downloaded copy, empty when none
  std::int64_t first_seen = 0, downloaded_at = 0, last_played = 0;
  std::string chapters_url;       // the episode's chapter file as last played, empty when none
};

struct ScheduledEvent {
  std::int32_t id = 0;
  std::string name;
  std::int32_t action = 0;       // 0 play, 1 record, 2 play and record
  std::int32_t source_type = 0;  // 0 file, 1 radio favourite
  std::string source_path;       // file path or the station's stream URL
  std::int32_t radio_station_id = 0;
  std::int64_t scheduled_time = 0;
  std::int32_t repeat_type = 0;  // 0 once, 1 daily, 2 weekly, 3 weekdays, 4 weekends, 5 monthly
  bool enabled = true;
  std::int64_t last_run = 0;     // 0: never
  std::int32_t duration = 0;     // minutes until the stop action; 0 none
  std::int32_t stop_action = 0;  // 0 stop both, 1 playback only, 2 recording only
  std::string label;             // filled by ListScheduledEvents only
};

struct SongHistoryEntry {
  std::int32_t id = 0;
  std::string title;
  std::int64_t timestamp = 0;
};

// Opens (creating if missing) the file, sets up WAL and the time-out, creates the tables and
// runs the migrations. True at once when already open. False, with the store left closed for
// the run, when the file cannot be opened, is not a database or fails its integrity check.
bool OpenDatabase();
// Closes the connection; nothing happens when it is closed.
void CloseDatabase();
bool IsDatabaseOpen();

// The file OpenDatabase uses (worked out on first use).
const std::string& DatabasePath();
// Tests: use `path` instead (an empty path goes back to the normal location).
void SetDatabasePathForTesting(const std::string& path);

// Resume positions. `length` (seconds of the media) is stored beside the position when above
// 0; 0 keeps the length stored before (rows of older files have none).
void SavePosition(const std::string& path, double seconds, double length = 0.0);
double LoadPosition(const std::string& path);  // 0.0 when none is stored
// Removes the stored position of `path`; false when nothing was stored or on failure.
bool ForgetPosition(const std::string& path);

// An item left part way through: a stored position above 0 and below the stored length
// (or without a length). Podcast episodes are stored under their enclosure URL and carry
// their title and feed; other rows have empty ones.
struct InProgressItem {
  std::string path;             // the file path or the episode's enclosure URL
  double position = 0.0;        // seconds
  double length = 0.0;          // seconds, 0 unknown
  std::int64_t last_updated = 0;
  std::string title;            // the episode's title, empty for other items
  std::string feed_url;         // the episode's feed, empty for other items
};
// Newest first; episodes marked heard are left out.
std::vector<InProgressItem> ListInProgress();

// Remembered speeds: the tempo (percent) and tempo engine (0-2) an item was left at, and
// the default of a podcast feed (by its feed URL). Load returns false, leaving `speed` as it
// is, when nothing is stored.
struct StoredSpeed {
  double tempo = 0.0;
  int engine = 0;
};
void SaveSpeed(const std::string& path, const StoredSpeed& speed);
bool LoadSpeed(const std::string& path, StoredSpeed* speed);
void SaveFeedSpeed(const std::string& feedUrl, const StoredSpeed& speed);
bool LoadFeedSpeed(const std::string& feedUrl, StoredSpeed* speed);

// Bookmarks, newest first.
std::int32_t AddBookmark(const std::string& path, double seconds);
bool DeleteBookmark(std::int32_t id);
std::vector<Bookmark> ListBookmarks();

// Radio favourites, by sort_order then name (case-insensitive). A new favourite joins the
// alphabetical order, or goes last once the user has ordered the list.
std::int32_t AddRadioFavorite(const std::string& name, const std::string& url);
bool DeleteRadioFavorite(std::int32_t id);
bool UpdateRadioFavorite(std::int32_t id, const std::string& name, const std::string& url);
std::vector<RadioFavorite> ListRadioFavorites();
// Stores the places 1..n of the list as shown; false when the update cannot be prepared.
bool SaveRadioFavoriteOrder(const std::vector<RadioFavorite>& list);
bool ResetRadioFavoriteOrder();

// Podcast subscriptions; a feed URL already subscribed makes the add return -1.
std::int32_t AddPodcastSubscription(const std::string& name, const std::string& feedUrl, const std::string& imageUrl);
bool DeletePodcastSubscription(std::int32_t id);
bool TouchPodcastSubscription(std::int32_t id);  // last_updated = now
std::vector<PodcastSubscription> ListPodcastSubscriptions();
bool SavePodcastSubscriptionOrder(const std::vector<PodcastSubscription>& list);
bool ResetPodcastSubscriptionOrder();
bool SetPodcastSubscriptionDownloads(std::int32_t id, bool autoDownload, std::int32_t keepLast);

// Podcast episodes, one row per feed and key. The position of an episode is its resume
// position, stored under its enclosure URL (SavePosition); its downloaded copy shares it.
//
// Records the episodes of a feed just read. Returns the ones not recorded before, in feed
// order; on the first reading of a feed every episode is recorded as Known and none is returned.
// Entries with an empty key and repeats of a key are skipped. Title, URL and duration of
// known episodes follow the feed; episodes gone from the feed keep their rows (marks and
// downloads) but are no longer listed or counted.
std::vector<FeedEpisode> RecordFeedEpisodes(const std::string& feedUrl, const std::vector<FeedEpisode>& episodes);
std::vector<StoredEpisode> ListFeedEpisodes(const std::string& feedUrl);   // feed order as last recorded
// Episodes of the feed's last reading whose state is New.
int CountNewEpisodes(const std::string& feedUrl);
// Heard or New forget the episode's resume position (a new episode starts from the
// beginning); Known and InProgress store Known. False when no such episode is recorded.
bool SetEpisodeState(const std::string& feedUrl, const std::string& key, EpisodeState state);
// The downloaded copy of the episode whose enclosure is `url` (any feed); empty path forgets it.
bool SetEpisodeDownload(const std::string& url, const std::string& localPath);
// The episode whose enclosure URL or downloaded copy is `urlOrPath` (the most recently
// recorded when several feeds carry it); false when none.
bool FindEpisode(const std::string& urlOrPath, StoredEpisode* episode);
// last_played = now for the episodes whose enclosure is `url`.
bool TouchEpisodePlayed(const std::string& url);
// The chapter file of the episodes whose enclosure is `url`, so a later resume brings the
// chapters back; an empty address forgets it. False when no such episode is recorded.
bool SetEpisodeChaptersUrl(const std::string& url, const std::string& chaptersUrl);

// Scheduled events. Add and Update take every field but id (Update: the event's id), label
// and last_run; an added event has never run.
std::int32_t AddScheduledEvent(const ScheduledEvent& event);
bool DeleteScheduledEvent(std::int32_t id);
bool SetScheduledEventEnabled(std::int32_t id, bool enabled);
bool SetScheduledEventLastRun(std::int32_t id, std::int64_t time);
bool SetScheduledEventTime(std::int32_t id, std::int64_t time);
bool UpdateScheduledEvent(const ScheduledEvent& event);
// By scheduled time, with labels ("[On] name - Play @ 2025-03-01 07:30 (Weekdays) [45 min]",
// the time in local time).
std::vector<ScheduledEvent> ListScheduledEvents();
// Enabled events whose time has come and that have not run since; without labels.
std::vector<ScheduledEvent> ListDueScheduledEvents();

// Loudness measured by the player's own analysis, one row per file. A row holds the file's
// size and modification time when it was measured, so a changed file is measured again.
struct LoudnessRecord {
  std::string path;
  std::int64_t file_size = 0;
  std::int64_t modified = 0;    // seconds since 1970
  double integrated = 0.0;      // LUFS
  double peak = 0.0;            // highest sample, 1.0 = full scale
};
bool SaveLoudness(const LoudnessRecord& record);
// False when no row is stored for `path`.
bool LoadLoudness(const std::string& path, LoudnessRecord* record);

// Song history: an empty title or the same title as the newest row is not stored; only the
// 100 newest rows are kept.
void AddSongToHistory(const std::string& title);
std::vector<SongHistoryEntry> ListSongHistory();  // newest first, at most 100
void ClearSongHistory();

}  // namespace sonavik
