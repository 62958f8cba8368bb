#pragma once
// Keeping up with the subscribed feeds: a check of every subscription at start and every few
// hours, one announcement of what is new ("3 new episodes: Lab Talk"), held back while
// something plays when the user asks for quiet, automatic downloads for the feeds that want
// them, and the removal of downloaded copies the user no longer needs.
//
// Threads: one worker per watch reads the feeds and downloads the files, one at a time. The
// GUI thread owns everything else: it lists the subscriptions, records what the worker read
// (RecordFeedEpisodes), chooses the downloads, records them (SetEpisodeDownload), removes
// old copies and speaks. The worker reaches the GUI thread only through posted tasks, each
// holding its result by value; results of a watch that was stopped or re-armed since are
// dropped. The rules below are pure and may run on any thread.
//
// Files: downloads go to the same folder and get the same names as the Podcasts dialog's
// (DownloadFolder, PlanDownloads) and are written as "<name>.part", renamed when complete. A
// file is removed only when the store records it as a download of the player and it lies
// inside the downloads folder.
//
// Times: the watch's clock is any steady clock in milliseconds, given by the caller (the
// main window's timer), so a change of the system clock moves nothing; the cleanup compares
// the store's times (seconds since 1970) with the wall clock.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "podcasts/Feed.h"
#include "storage/Database.h"

namespace sonavik {

// ---- the rules (pure) -------------------------------------------------------------------

// The new episodes of one feed in one check.
struct FeedNews {
  std::string feedName;
  int count = 0;
};
// Adds `count` new episodes of `feedName` to `news`: to its entry when it has one, else as a
// new entry at the end (feeds are named in the order their news came).
void AddFeedNews(std::vector<FeedNews>& news, const std::string& feedName, int count);
// "1 new episode: Lab Talk", "3 new episodes: Lab Talk", "5 new episodes: Lab Talk, Other
// Show" (the total, then every feed with news), translated; empty when there is no news.
std::string NewEpisodesText(const std::vector<FeedNews>& news);

// A feed's items as the store keys them: by guid, else by enclosure URL.
std::vector<FeedEpisode> StoreEpisodes(const std::vector<Episode>& episodes);

// Which of a feed's new episodes (in feed order) are downloaded: those with an enclosure URL,
// the first `keepLast` of them when it is above 0 (more would be removed at once).
std::vector<FeedEpisode> EpisodesToDownload(const std::vector<FeedEpisode>& fresh, std::int32_t keepLast);

struct CleanupRules {
  std::int32_t keepLast = 0;      // copies kept for the feed; 0 keeps all
  bool cleanHeard = false;        // remove heard copies...
  std::int32_t heardDays = 30;    // ...untouched for more than this many days
  std::int64_t now = 0;           // seconds since 1970
};
// The recorded downloads of one feed's episodes (ListFeedEpisodes) to remove, by their
// `local_path`: those beyond the newest `keepLast` (newest: seen first most recently, then
// downloaded most recently, then earlier in the feed), and with cleanHeard the heard ones
// whose download and last play are both more than heardDays old. Only paths that lie inside
// `downloadsFolder` are ever named; none when that folder is empty or not absolute.
std::vector<std::string> DownloadsToRemove(const std::vector<StoredEpisode>& episodes,
                                           const std::string& downloadsFolder, const CleanupRules& rules);
// True when absolute `path` names something strictly inside absolute `folder`, after "." and
// ".." are resolved as written (no file system access).
bool PathInsideFolder(const std::string& path, const std::string& folder);

// ---- the watch (GUI thread) -------------------------------------------------------------

struct FeedWatchOptions {
  bool enabled = false;
  std::int64_t intervalMs = 6 * 3600 * 1000;
  bool quietWhilePlaying = true;
  bool cleanHeard = false;
  std::int32_t cleanAfterDays = 30;
  std::string downloadsPath;  // the Downloads folder setting; empty: nothing is downloaded
  bool organizeByFeed = false;
};
// The options of Settings() ([Podcasts] and [Downloads]), with `hourMs` as the length of an
// hour (the real one, or a shorter one in the end-to-end tests).
FeedWatchOptions FeedWatchOptionsFromSettings(std::int64_t hourMs);

// Where the news is said; by default Speak (not cutting what is being said).
void SetFeedWatchAnnouncer(std::function<void(const std::string&)> announce);

// Applies `options`. Turning the watch on starts its worker and makes the first
// check due at once; a new interval counts from the start of the last check; turning it off
// stops the worker (a download under way is cancelled and leaves no file) and drops news not
// said yet.
void ConfigureFeedWatch(const FeedWatchOptions& options);

// Called often (every few hundred milliseconds): starts a check that is due unless one is
// still running, and says the news once it may (at once, or with quietWhilePlaying once
// `playing` is false).
void FeedWatchTick(std::int64_t nowMs, bool playing);

// At exit: stops the worker, cancelling its download, and waits for it up to 3 s.
void StopFeedWatch();

// True from the start of a check until its downloads and cleanup are done.
bool FeedWatchBusy();

}  // namespace sonavik
