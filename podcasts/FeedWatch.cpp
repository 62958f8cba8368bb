/*
 * Checks the subscribed feeds at a set interval, announces new episodes, downloads them where a
 * subscription asks for it and removes old copies. FeedWatchTick starts a check once
 * ConfigureFeedWatch has switched the watch on. One worker thread reads feeds and downloads files,
 * and posts each result to the GUI thread, which alone touches the check's state. A check passes
 * from StartCheck through one OnFeedRead per feed to a marker job, whose arrival in
 * OnDownloadsDone triggers the cleanup and ends it. Each posted result carries the generation of
 * its worker, so results of a stopped worker are ignored.
 */
#include "podcasts/FeedWatch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "i18n/Translate.h"
#include "platform/GuiDispatch.h"
#include "platform/Log.h"
#include "podcasts/Downloads.h"
#include "speech/Speech.h"
#include "storage/Settings.h"

namespace sonavik {

// ---- the rules ----------------------------------------------------------------------------

void AddFeedNews(std::vector<FeedNews>& news, const std::string& feedName, int count) {
  if (count <= 0) return;
  for (FeedNews& entry : news) {
    // Entries are merged by name, so repeated news of one feed adds up, and two feeds with the
    // same name share an entry.
    if (entry.feedName == feedName) {
      entry.count += count;
      return;
    }
  }
  news.push_back({feedName, count});
}

std::string NewEpisodesText(const std::vector<FeedNews>& news) {
  int total = 0;
  std::string names;
  for (const FeedNews& entry : news) {
    if (entry.count <= 0) continue;
    total += entry.count;
    if (!names.empty()) names += ", ";
    names += entry.feedName;
  }
  if (total == 0) return {};
  // The singular pattern takes only the names, the plural one the number and then the names. A
  // translation must keep these conversions in this order, because the calls below pass their
  // arguments to match. Counts of 2 for A and 1 for B give "3 new episodes: A, B".
  const std::string pattern = TrUtf8(total == 1 ? "1 new episode: %s" : "%d new episodes: %s");
  std::string text;
  // The pattern holds at most one number before the names; the size is asked first.
  const int needed = total == 1 ? std::snprintf(nullptr, 0, pattern.c_str(), names.c_str())
                                : std::snprintf(nullptr, 0, pattern.c_str(), total, names.c_str());
  if (needed <= 0) return {};
  // The extra byte is for the terminating null that snprintf writes. It is popped off again below,
  // so it does not become part of the string.
  text.resize(static_cast<std::size_t>(needed) + 1);
  if (total == 1) {
    std::snprintf(text.data(), text.size(), pattern.c_str(), names.c_str());
  } else {
    std::snprintf(text.data(), text.size(), pattern.c_str(), total, names.c_str());
  }
  text.pop_back();
  return text;
}

std::vector<FeedEpisode> StoreEpisodes(const std::vector<Episode>& episodes) {
  std::vector<FeedEpisode> out;
  out.reserve(episodes.size());
  for (const Episode& episode : episodes) {
    FeedEpisode entry;
    // The key identifies the episode in the store. A feed without guids falls back to the audio
    // URL.
    entry.key = episode.guid.empty() ? episode.enclosureUrl : episode.guid;
    entry.url = episode.enclosureUrl;
    entry.title = episode.title;
    entry.duration = episode.duration;
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<FeedEpisode> EpisodesToDownload(const std::vector<FeedEpisode>& fresh, std::int32_t keepLast) {
  std::vector<FeedEpisode> out;
  for (const FeedEpisode& episode : fresh) {
    // Zero or less means no limit. Episodes are taken from the front, so the order of `fresh`
    // decides which are chosen: with keepLast 2 and five new episodes, the first two that have a
    // URL.
    if (keepLast > 0 && out.size() >= static_cast<std::size_t>(keepLast)) break;
    if (!episode.url.empty()) out.push_back(episode);
  }
  return out;
}

// Compares names only and never looks at the disk, so links are not resolved here; RemoveCopy does
// that. Both paths must be absolute.
bool PathInsideFolder(const std::string& path, const std::string& folder) {
  if (path.empty() || folder.empty() || path.front() != '/' || folder.front() != '/') return false;
  const std::filesystem::path file = std::filesystem::path(path).lexically_normal();
  const std::filesystem::path base = std::filesystem::path(folder).lexically_normal();
  // The comparison goes by whole path components. "/pod2/a" relative to "/pod" is "../pod2/a" and
  // is refused, although the strings share a prefix. "/pod/../q/a" is first normalized to "/q/a"
  // and is refused as well.
  const std::filesystem::path relative = file.lexically_relative(base);
  if (relative.empty() || relative == ".") return false;
  const std::string first = relative.begin()->string();
  return first != ".." && first != ".";
}

std::vector<std::string> DownloadsToRemove(const std::vector<StoredEpisode>& episodes,
                                           const std::string& downloadsFolder, const CleanupRules& rules) {
  struct Copy {
    const StoredEpisode* episode;
    std::size_t order;
  };
  std::vector<Copy> copies;
  for (std::size_t i = 0; i < episodes.size(); ++i) {
    // Episodes without a copy, and copies outside the downloads folder, are neither removed nor
    // counted towards the number kept.
    if (PathInsideFolder(episodes[i].local_path, downloadsFolder)) copies.push_back({&episodes[i], i});
  }
  // Newest first: by when the episode was first seen, then by download time, then by position in
  // the list. The rank used below depends on this order.
  std::stable_sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) {
    if (a.episode->first_seen != b.episode->first_seen) return a.episode->first_seen > b.episode->first_seen;
    if (a.episode->downloaded_at != b.episode->downloaded_at) return a.episode->downloaded_at > b.episode->downloaded_at;
    return a.order < b.order;
  });
  // Widened before multiplying, so a large number of days cannot overflow 32 bits. Seven days put
  // the limit 604800 seconds before now.
  const std::int64_t heardBefore = rules.now - std::int64_t{rules.heardDays} * 86400;
  std::vector<std::string> remove;
  for (std::size_t rank = 0; rank < copies.size(); ++rank) {
    const StoredEpisode& episode = *copies[rank].episode;
    // Ranks start at 0, so keepLast 3 keeps ranks 0 to 2. Heard and unheard copies count alike.
    const bool beyondKept = rules.keepLast > 0 && rank >= static_cast<std::size_t>(rules.keepLast);
    // The later of the two times counts, so an old download that was played again recently stays.
    const bool heardLongAgo = rules.cleanHeard && episode.state == EpisodeState::Heard &&
                              std::max(episode.downloaded_at, episode.last_played) < heardBefore;
    if (beyondKept || heardLongAgo) remove.push_back(episode.local_path);
  }
  return remove;
}

// ---- the worker ---------------------------------------------------------------------------
// Lock order: the worker's own mutex only; the manager's lock (Downloads.cpp) is taken by the
// GUI thread outside it.

namespace {

constexpr const char* kLog = "FEEDS";

struct FetchJob {
  std::string feedUrl;
};

struct DownloadJob {
  std::string feedUrl;
  std::string url;
  std::string path;
  bool marker = false;  // no file: the check's downloads are all done once it is reached
};

// Held through a shared pointer by the thread as well as the GUI side, so it outlives whichever
// lets go first. `stop` ends the loop between jobs, while `cancel` is atomic so that a running
// download can see it without the lock.
struct Worker {
  std::mutex mutex;
  std::condition_variable wake;
  // --- guarded by mutex
  std::deque<FetchJob> fetches;  // before any download
  std::deque<DownloadJob> downloads;
  bool stop = false;
  // ---
  std::atomic<bool> cancel{false};
  // Set as the last act of the thread, which lets ReapRetired tell whether a join would return
  // promptly.
  std::atomic<bool> done{false};
  std::thread thread;
};

void OnFeedRead(std::uint64_t generation, std::string feedUrl, bool ok, std::vector<FeedEpisode> episodes);
void OnDownloaded(std::uint64_t generation, DownloadJob job, bool ok);
void OnDownloadsDone(std::uint64_t generation);

// Worker thread context: reads and downloads; everything else is posted.
void RunWorker(std::shared_ptr<Worker> worker, std::uint64_t generation) {
  for (;;) {
    FetchJob fetch;
    DownloadJob download;
    bool isFetch = false;
    {
      // The lock covers only taking a job. Holding it during a request would block the GUI thread
      // whenever it queues work or stops the worker.
      std::unique_lock lock(worker->mutex);
      worker->wake.wait(lock, [&] { return worker->stop || !worker->fetches.empty() || !worker->downloads.empty(); });
      if (worker->stop) break;
      // Feeds go first, so the news does not wait for long downloads queued by feeds read earlier.
      if (!worker->fetches.empty()) {
        fetch = std::move(worker->fetches.front());
        worker->fetches.pop_front();
        isFetch = true;
      } else {
        download = std::move(worker->downloads.front());
        worker->downloads.pop_front();
      }
    }
    if (isFetch) {
      Feed feed;
      FetchReport report;
      const bool ok = ParseFeed(fetch.feedUrl, "", "", &report, feed);
      if (!ok) {
        LogFormat(kLog, "Feed check: %s could not be read (HTTP %ld, error %ld%s%s)",
                  MaskUrlPasswords(fetch.feedUrl).c_str(), static_cast<long>(report.status),
                  static_cast<long>(report.errorCode), report.errorText.empty() ? "" : ": ",
                  report.errorText.c_str());
      }
      // Shared ownership lets copies of the posted task refer to one list. The task moves the list
      // out, so it must run only once.
      auto episodes = std::make_shared<std::vector<FeedEpisode>>(StoreEpisodes(feed.episodes));
      // Posted for failed reads too: OnFeedRead counts feeds down, and a missing answer would
      // leave the check running forever.
      PostGuiTask([generation, url = fetch.feedUrl, ok, episodes] { OnFeedRead(generation, url, ok, std::move(*episodes)); });
    } else if (download.marker) {
      PostGuiTask([generation] { OnDownloadsDone(generation); });
    } else {
      const bool ok = DownloadEpisodeFile(download.url, download.path, worker->cancel);
      // A download ended by StopWorker is not a failure worth logging.
      if (!ok && !worker->cancel) {
        LogFormat(kLog, "Feed check: the download of %s failed (%s)", MaskUrlPasswords(download.url).c_str(),
                  download.path.c_str());
      }
      PostGuiTask([generation, download, ok] { OnDownloaded(generation, download, ok); });
    }
  }
  worker->done = true;
}

// ---- GUI thread context -------------------------------------------------------------------

struct Check {
  std::map<std::string, PodcastSubscription> feeds;  // by feed URL
  std::size_t feedsLeft = 0;                          // not read yet
  std::vector<FeedNews> news;
  // Each path here must be given back with ReleaseDownload, either when its download ends or when
  // the check does.
  std::vector<std::string> claimed;  // paths claimed from the download manager
};

// The variables from here on belong to the GUI thread and have no lock. The worker gets its
// generation as a copy.
FeedWatchOptions options;
std::function<void(const std::string&)> announcer;
std::shared_ptr<Worker> worker;
std::vector<std::shared_ptr<Worker>> retired;  // stopped, maybe still ending
std::uint64_t generation = 0;                  // grows at every start and stop of a worker
bool checkRunning = false;
Check check;
std::int64_t lastCheckMs = 0;
bool checkedOnce = false;
// News of finished checks, kept outside `check` so that it survives until FeedWatchTick may
// announce it.
std::vector<FeedNews> unsaid;

void Announce(const std::string& text) {
  if (announcer) {
    announcer(text);
  } else {
    Speak(text, false);
  }
}

void StopWorker() {
  // Results already posted by the old worker now fail the generation test, even if they arrive
  // after a new worker has started.
  ++generation;
  if (worker) {
    {
      // Setting `stop` under the mutex keeps the worker from missing it between testing its
      // condition and going to sleep.
      std::lock_guard lock(worker->mutex);
      worker->stop = true;
      worker->fetches.clear();
      worker->downloads.clear();
    }
    worker->cancel = true;
    worker->wake.notify_all();
    // Not joined here, since that could hold up the GUI thread for a whole feed request.
    // ReapRetired collects it later.
    retired.push_back(std::move(worker));
    worker.reset();
  }
  // Late OnDownloaded calls will return early without releasing anything, so the claims must be
  // given back here.
  for (const std::string& path : check.claimed) ReleaseDownload(path);
  check = Check{};
  checkRunning = false;
}

// Joins the workers that have ended; with `waitMs`, waits that long for each of the others
// and leaves one still blocked (in a feed request) to end with the process: it owns all it uses.
void ReapRetired(int waitMs) {
  for (auto it = retired.begin(); it != retired.end();) {
    Worker& old = **it;
    // The deadline is set anew for each worker. With `waitMs` 0 the loop below normally ends at
    // once, and a worker still running stays in the list for the next call.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!old.done && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (old.done) {
      if (old.thread.joinable()) old.thread.join();
      it = retired.erase(it);
    } else if (waitMs > 0) {
      old.thread.detach();
      it = retired.erase(it);
    } else {
      ++it;
    }
  }
}

bool StartWorker() {
  ReapRetired(0);
  auto fresh = std::make_shared<Worker>();
  // Raised before the thread starts, because the thread takes the new value along and stamps its
  // results with it.
  ++generation;
  try {
    fresh->thread = std::thread(RunWorker, fresh, generation);
  } catch (const std::system_error& error) {
    LogFormat(kLog, "Cannot start the feed check worker: %s", error.what());
    return false;
  }
  worker = std::move(fresh);
  return true;
}

void StartCheck(std::int64_t nowMs) {
  // Noted even when there is nothing to fetch, so an empty subscription list is looked at again
  // only after the interval.
  lastCheckMs = nowMs;
  checkedOnce = true;
  check = Check{};
  std::vector<FetchJob> fetches;
  // In the order of the user's list, so the news names the feeds in that order.
  for (PodcastSubscription& subscription : ListPodcastSubscriptions()) {
    // Copied before the subscription is moved into the map, since it is needed again for the job.
    const std::string url = subscription.feed_url;
    // A feed URL listed twice is fetched once, with the first entry's settings. This keeps
    // `feedsLeft` equal to the number of answers to come.
    if (check.feeds.emplace(url, std::move(subscription)).second) fetches.push_back({url});
  }
  // No answer would ever arrive to end such a check, so it is never marked as running.
  if (fetches.empty()) return;
  checkRunning = true;
  check.feedsLeft = fetches.size();
  {
    std::lock_guard lock(worker->mutex);
    for (FetchJob& fetch : fetches) worker->fetches.push_back(std::move(fetch));
  }
  worker->wake.notify_all();
}

void QueueDownloads(const PodcastSubscription& subscription, const std::vector<FeedEpisode>& fresh) {
  if (!subscription.auto_download || options.downloadsPath.empty()) return;
  const std::vector<FeedEpisode> chosen = EpisodesToDownload(fresh, subscription.keep_last);
  if (chosen.empty()) return;
  const std::string folder = DownloadFolder(options.downloadsPath, options.organizeByFeed, subscription.name);
  // PlanDownloads works on Episode values, so the stored episodes are turned back into ones
  // holding just a title and an audio URL.
  std::vector<Episode> episodes;
  for (const FeedEpisode& episode : chosen) {
    Episode item;
    item.title = episode.title;
    item.enclosureUrl = episode.url;
    episodes.push_back(std::move(item));
  }
  std::vector<DownloadJob> jobs;
  for (const DownloadRequest& request : PlanDownloads(episodes, folder).jobs) {
    // A file the Podcasts dialog is fetching, or one already there, is left alone.
    if (!ClaimDownload(request.url, request.path)) continue;
    // Noted at once, so that StopWorker can release the claim even if the job never runs.
    check.claimed.push_back(request.path);
    jobs.push_back({subscription.feed_url, request.url, request.path, false});
  }
  if (jobs.empty()) return;
  {
    std::lock_guard lock(worker->mutex);
    for (DownloadJob& job : jobs) worker->downloads.push_back(std::move(job));
  }
  worker->wake.notify_all();
}

void OnFeedRead(std::uint64_t from, std::string feedUrl, bool ok, std::vector<FeedEpisode> episodes) {
  if (from != generation || !checkRunning) return;
  const auto found = check.feeds.find(feedUrl);
  // An unreadable feed records nothing and brings no news, but it still counts as read below.
  if (found != check.feeds.end() && ok) {
    const std::vector<FeedEpisode> fresh = RecordFeedEpisodes(feedUrl, episodes);
    AddFeedNews(check.news, found->second.name, static_cast<int>(fresh.size()));
    QueueDownloads(found->second, fresh);
  }
  if (check.feedsLeft > 0 && --check.feedsLeft > 0) return;
  // Every feed is read: the news waits for its moment, the cleanup for the downloads.
  for (const FeedNews& entry : check.news) AddFeedNews(unsaid, entry.feedName, entry.count);
  {
    std::lock_guard lock(worker->mutex);
    // The queue is served in order by one worker, so the marker is reached after every download of
    // this check. It is queued even when there are none, because the cleanup and the end of the
    // check depend on it.
    worker->downloads.push_back({{}, {}, {}, true});
  }
  worker->wake.notify_all();
}

void OnDownloaded(std::uint64_t from, DownloadJob job, bool ok) {
  // StopWorker has already released the claims of an older generation. Releasing here again could
  // take away a claim made since then.
  if (from != generation) return;
  ReleaseDownload(job.path);
  // Kept in step with the release above, so the end of the check does not release the same path
  // twice.
  check.claimed.erase(std::remove(check.claimed.begin(), check.claimed.end(), job.path), check.claimed.end());
  if (ok && !SetEpisodeDownload(job.url, job.path)) {
    LogFormat(kLog, "Feed check: %s was downloaded but could not be recorded", job.path.c_str());
  }
}

// Removes one recorded copy after checking on disk what the rule checked by name: a regular
// file (not a link) whose real folder lies inside the real downloads folder.
bool RemoveCopy(const std::string& path, const std::string& downloadsFolder) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (error) return false;
  if (!std::filesystem::exists(status)) return true;  // already gone: forget it
  if (!std::filesystem::is_regular_file(status)) return false;
  // Resolving links on both sides catches a subfolder that is a link leading out of the downloads
  // folder, which the comparison by name cannot see.
  const auto folder = std::filesystem::canonical(downloadsFolder, error);
  if (error) return false;
  const auto parent = std::filesystem::canonical(std::filesystem::path(path).parent_path(), error);
  // PathInsideFolder refuses the folder itself, so a made-up name is added: for a file directly in
  // "/d", "/d/x" is tested and accepted.
  if (error || !PathInsideFolder((parent / "x").string(), folder.string())) return false;
  if (::unlink(path.c_str()) != 0) {
    LogFormat(kLog, "Cannot remove %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

void CleanUp() {
  if (options.downloadsPath.empty()) return;
  CleanupRules rules;
  rules.cleanHeard = options.cleanHeard;
  rules.heardDays = options.cleanAfterDays;
  rules.now = static_cast<std::int64_t>(std::time(nullptr));
  for (const auto& [feedUrl, subscription] : check.feeds) {
    // The limit on kept copies applies only to feeds that download automatically. For others 0
    // switches it off, leaving just the rule for heard episodes.
    rules.keepLast = subscription.auto_download ? subscription.keep_last : 0;
    if (rules.keepLast <= 0 && !rules.cleanHeard) continue;
    const std::vector<StoredEpisode> episodes = ListFeedEpisodes(feedUrl);
    for (const std::string& path : DownloadsToRemove(episodes, options.downloadsPath, rules)) {
      // When the file could not be removed its record stays, so a later check can try again.
      if (!RemoveCopy(path, options.downloadsPath)) continue;
      for (const StoredEpisode& episode : episodes) {
        // Every episode recorded with this path is cleared, so none keeps pointing to the removed
        // file.
        if (episode.local_path == path) SetEpisodeDownload(episode.url, "");
      }
    }
  }
}

void OnDownloadsDone(std::uint64_t from) {
  if (from != generation || !checkRunning) return;
  CleanUp();
  for (const std::string& path : check.claimed) ReleaseDownload(path);
  check = Check{};
  checkRunning = false;
}

}  // namespace

FeedWatchOptions FeedWatchOptionsFromSettings(std::int64_t hourMs) {
  const AppSettings& s = Settings();
  FeedWatchOptions o;
  o.enabled = s.checkFeeds;
  // The hours are held between 1 and 168, a full week. With 3600000 for `hourMs`, 6 hours give
  // 21600000.
  o.intervalMs = hourMs * std::clamp(s.checkHours, 1, 168);
  o.quietWhilePlaying = s.quietWhilePlaying;
  o.cleanHeard = s.cleanHeardDownloads;
  o.cleanAfterDays = s.cleanAfterDays;
  o.downloadsPath = s.downloadPath;
  o.organizeByFeed = s.organizeByFeed;
  return o;
}

void SetFeedWatchAnnouncer(std::function<void(const std::string&)> announce) { announcer = std::move(announce); }

void ConfigureFeedWatch(const FeedWatchOptions& next) {
  // Read before `options` is replaced, since it asks about the state until now.
  const bool wasOn = options.enabled && worker;
  options = next;
  if (!next.enabled) {
    StopWorker();
    unsaid.clear();
    checkedOnce = false;
    return;
  }
  // A watch that is already on keeps its worker and any check in progress. The new options apply
  // from the next step that reads them.
  if (!wasOn) {
    if (!StartWorker()) {
      // Marked as off, so that FeedWatchTick does nothing and a later call with the watch enabled
      // tries to start the worker again.
      options.enabled = false;
      return;
    }
    checkedOnce = false;  // due at once
  }
}

void FeedWatchTick(std::int64_t nowMs, bool playing) {
  if (!options.enabled || !worker) return;
  // The interval runs from the start of the last check, and no check starts while another is
  // running. The first one after switching on is due immediately.
  if (!checkRunning && (!checkedOnce || nowMs - lastCheckMs >= options.intervalMs)) StartCheck(nowMs);
  // While playback keeps it quiet, news stays in `unsaid` and grows with later checks, to be
  // announced together in one sentence.
  if (!unsaid.empty() && !(options.quietWhilePlaying && playing)) {
    const std::string text = NewEpisodesText(unsaid);
    unsaid.clear();
    if (!text.empty()) Announce(text);
  }
}

void StopFeedWatch() {
  StopWorker();
  unsaid.clear();
  options.enabled = false;
  checkedOnce = false;
  // StopWorker has just put the worker among the retired ones, so it gets up to three seconds to
  // end before it is detached.
  ReapRetired(3000);
}

bool FeedWatchBusy() { return checkRunning; }

}  // namespace sonavik
