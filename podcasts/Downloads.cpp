/*
 * Names episode files, fetches each into a ".part" file with libcurl and runs the download queue.
 * Accepted requests wait in `queued`; StartQueuedDownloads moves them to `active` and gives each a
 * thread, whose posted result brings OnDownloadFinished to join it, update the batch counts and
 * start the next. managerMutex guards the queue, the running jobs, the counts and the claims, and
 * is released before a thread is joined or a result spoken. DownloadEpisodeFile runs the same
 * transfer outside the queue; ClaimDownload and ReleaseDownload reserve its address and path.
 */
#include "podcasts/Downloads.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "i18n/Translate.h"
#include "platform/GuiDispatch.h"
#include "platform/net/CurlEasy.h"
#include "speech/Speech.h"
#include "storage/Database.h"

namespace sonavik {

namespace {

constexpr std::size_t kMaxActive = 3;
constexpr std::size_t kMaxNameBytes = 250;  // 255 with ".part"
constexpr std::size_t kMaxExtensionChars = 10;

// These settings are atomic because worker threads read them. Each is loaded once as a transfer is
// set up, so a change affects later downloads and not one already running.
std::atomic<long> connectTimeoutMs{60000};
std::atomic<long> stallTimeoutSeconds{60};
std::atomic<std::uint64_t> testSizeLimit{0};  // 0: kEpisodeSizeLimit

// lstat does not follow links, so a symbolic link counts as existing even when its target is gone,
// and its name is not taken for a download.
bool FileExists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// Cuts `text` to at most `bytes` bytes without splitting a UTF-8 sequence.
std::string_view CutUtf8(std::string_view text, std::size_t bytes) {
  // Past this test text[bytes] exists, so the loop may look at the first byte to be cut off.
  // Cutting "aé" (61 C3 A9) to 2 bytes finds the continuation byte A9, steps back to C3 and keeps
  // just "a".
  if (text.size() <= bytes) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

// The suffix stays whole and the base gives way: " (2).mp3" takes 8 bytes and leaves 242 for the
// title. This keeps the number and the extension on very long titles.
std::string NameWithin(std::string_view base, const std::string& suffix) {
  const std::size_t room = kMaxNameBytes > suffix.size() ? kMaxNameBytes - suffix.size() : 0;
  std::string name(CutUtf8(base, room));
  // A cut may leave a trailing space or full stop: drop it as the sanitizer would.
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  if (name.empty()) name = "episode";
  return name + suffix;
}

// A pattern with a single %d ignores `b`, since printf discards surplus arguments. Text longer
// than 511 bytes is cut to fit the buffer.
std::string Format(const std::string& pattern, int a, int b = 0) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, pattern.c_str(), a, b);
  return buffer;
}

// ---- worker thread context -----------------------------------------------------------------

struct JobShared {
  // Set by CancelAllDownloads; the worker reads it in both curl callbacks and once more before the
  // rename.
  std::atomic<bool> cancel{false};
  // Set as the worker's last act, after its result is posted. CancelAllDownloads polls it because
  // std::thread offers no join with a time limit.
  std::atomic<bool> done{false};
};

struct WorkerSink {
  int fd = -1;
  const std::atomic<bool>* cancel = nullptr;
  std::uint64_t limit = kEpisodeSizeLimit;
  std::uint64_t written = 0;
  bool writeFailed = false;
  bool tooLarge = false;
};

// libcurl takes a return value other than the chunk's size as a write error and ends the transfer,
// so returning 0 is how a cancel, an oversized body or a failed write stops the download.
size_t WriteChunk(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<WorkerSink*>(user);
  const size_t bytes = size * count;
  if (sink->cancel->load()) return 0;
  // `written` never passes `limit`, so the subtraction cannot wrap. With a limit of 100 and 80
  // written, a chunk of 20 still fits and one of 21 is refused whole.
  if (bytes > sink->limit - sink->written) {
    sink->tooLarge = true;  // more than any episode: stop before the disk fills
    return 0;
  }
  sink->written += bytes;
  size_t written = 0;
  while (written < bytes) {
    // write may accept only part of the chunk, so the loop goes on from the first byte not yet
    // written.
    const ssize_t n = ::write(sink->fd, data + written, bytes - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      sink->writeFailed = true;  // a full disk, a file size limit...
      return 0;
    }
    written += static_cast<size_t>(n);
  }
  return bytes;
}

// A nonzero result makes libcurl abort. It also calls this while no data arrives, so a cancel is
// noticed on a stalled connection where WriteChunk is not being called.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

// Renames without ever replacing a file that appeared at `to` meanwhile.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  // Only "flag not supported" may go on to the fallback. Other errors, such as EEXIST for a target
  // that has appeared, are final.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: a check, then a plain rename.
  return !FileExists(to) && ::rename(from.c_str(), to.c_str()) == 0;
}

bool Download(const std::string& url, const std::string& path, const std::atomic<bool>& cancel) {
  const std::size_t slash = path.rfind('/');
  // Creates just the last folder level. The result is ignored because the folder usually exists
  // already; if it is really missing, opening the ".part" file fails below.
  if (slash != std::string::npos && slash > 0) ::mkdir(path.substr(0, slash).c_str(), 0755);

  CurlEasyPtr curl = NewCurlRequest(url.c_str());
  if (!curl) return false;
  CURL* h = curl.get();
  const std::string part = path + ".part";
  const std::uint64_t testLimit = testSizeLimit.load();
  // O_TRUNC discards what an earlier interrupted run left behind, O_NOFOLLOW refuses a symbolic
  // link in the ".part" file's place, and O_CLOEXEC keeps the descriptor out of programs started
  // meanwhile.
  WorkerSink sink{::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644),
                  &cancel, testLimit > 0 ? testLimit : kEpisodeSizeLimit};
  if (sink.fd < 0) return false;

  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);  // an error page is not an episode
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs.load());
  // Together with the next option this ends a transfer that stays below 1 byte a second for the
  // whole stall time; a slow one that keeps moving passes this check.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stallTimeoutSeconds.load());
  // A declared length over the limit fails at once; the sink counts what really comes.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.limit));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteChunk);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  // libcurl leaves progress callbacks off by default; without this line Progress would not be
  // called.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&cancel));
  const CURLcode code = curl_easy_perform(h);

  // Closed before the result is judged, since some file systems report a failed write only at
  // close. The rename stands last in the chain, so the final name appears only when everything
  // before it succeeded.
  const bool closed = ::close(sink.fd) == 0;
  const bool ok = code == CURLE_OK && !sink.writeFailed && !sink.tooLarge && !cancel.load() &&
                  closed && RenameNoReplace(part, path);
  if (!ok) ::unlink(part.c_str());
  return ok;
}

// Strings arrive by value and the flags through a shared_ptr, so a detached worker can outlive its
// Job entry.
void RunWorker(std::int32_t id, std::string url, std::string path, std::shared_ptr<JobShared> shared) {
  const bool ok = Download(url, path, shared->cancel);
  PostGuiMessage(WM_DOWNLOAD_DONE, id, ok ? 1 : 0);
  shared->done = true;
}

// ---- the manager (GUI thread; CancelAllDownloads at exit) ---------------------------------

struct Job {
  std::int32_t id = 0;
  std::string url;
  std::string path;
  std::string title;
  std::shared_ptr<JobShared> shared = std::make_shared<JobShared>();
  std::thread worker;
};

std::mutex managerMutex;
// --- guarded by managerMutex
std::int32_t nextJobId = 1;
std::deque<Job> queued;
std::map<std::int32_t, Job> active;
std::int32_t batchSize = 0;
std::int32_t batchCompleted = 0;
std::int32_t batchFailed = 0;
std::map<std::string, std::string> claims;  // path -> URL, written outside the manager

// The caller holds managerMutex. The lists are needed besides the disk check because a waiting or
// running job has no file at its final path yet.
bool TakenLocked(const std::string& url, const std::string& path) {
  for (const Job& job : queued) {
    if (job.url == url || job.path == path) return true;
  }
  for (const auto& [id, job] : active) {
    if (job.url == url || job.path == path) return true;
  }
  for (const auto& [claimedPath, claimedUrl] : claims) {
    if (claimedUrl == url || claimedPath == path) return true;
  }
  return FileExists(path);
}

void QueueLocked(const std::string& url, const std::string& path, const std::string& title) {
  Job job;
  job.id = nextJobId++;
  job.url = url;
  job.path = path;
  job.title = title;
  queued.push_back(std::move(job));
}

// Called before a job is queued, so the handler is in place when the first worker posts its
// result. Repeated calls install the same handler again.
void InstallDoneHandler() {
  SetGuiHandler(WM_DOWNLOAD_DONE, [](const GuiMessage& message) {
    OnDownloadFinished(static_cast<std::int32_t>(message.wParam), message.lParam != 0);
  });
}

}  // namespace

std::string SanitizeFileName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Working byte by byte is fine for UTF-8: bytes of multi-byte characters are 0x80 or above and
  // match neither test. "Why? 1/2..." becomes "Why_ 1_2", while "..." becomes empty, which callers
  // must handle.
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    switch (c) {
      case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        out += '_';
        break;
      default: out += c;
    }
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  return out;
}

std::string UrlFileExtension(std::string_view url) {
  // The query goes first, so a dot inside it is not taken for an extension. "a.b/ep?f=x.ogg" is
  // cut to "a.b/ep", whose last dot lies before the last slash, so the result is ".mp3".
  url = url.substr(0, url.find('?'));
  const std::size_t dot = url.rfind('.');
  const std::size_t slash = url.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return ".mp3";
  const std::string_view extension = url.substr(dot + 1);
  if (extension.empty() || extension.size() > kMaxExtensionChars) return ".mp3";
  for (const char c : extension) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return ".mp3";
  }
  std::string out(".");
  out += extension;
  return out;
}

std::string DownloadFolder(const std::string& downloadsPath, bool organizeByFeed,
                           const std::string& feedName) {
  if (downloadsPath.empty()) return {};
  std::string folder = downloadsPath;
  if (folder.back() != '/') folder += '/';
  if (organizeByFeed) {
    const std::string name(CutUtf8(SanitizeFileName(feedName), kMaxNameBytes));
    if (!name.empty()) {
      folder += name + "/";
      ::mkdir(folder.c_str(), 0755);
    }
  }
  return folder;
}

DownloadPlan PlanDownloads(const std::vector<Episode>& episodes, const std::string& folder) {
  DownloadPlan plan;
  // Names given out in this call; their files do not exist yet, so the disk check cannot reveal a
  // clash between two episodes of one title.
  std::set<std::string> planned;
  for (const Episode& episode : episodes) {
    if (episode.enclosureUrl.empty()) {
      ++plan.skipped;
      continue;
    }
    std::string base = SanitizeFileName(episode.title);
    if (base.empty()) base = "episode";
    const std::string extension = UrlFileExtension(episode.enclosureUrl);
    std::string name = NameWithin(base, extension);
    // A file under the plain name means the episode counts as downloaded, so it is skipped rather
    // than given a numbered name.
    if (FileExists(folder + name)) {
      ++plan.skipped;
      continue;
    }
    // Each try starts again from `base`, so numbers do not pile up: three episodes titled "News"
    // become "News.mp3", "News (2).mp3" and "News (3).mp3".
    for (int n = 2; planned.count(name); ++n) {
      name = NameWithin(base, " (" + std::to_string(n) + ")" + extension);
    }
    planned.insert(name);
    plan.jobs.push_back({episode.title, folder + name, episode.enclosureUrl});
  }
  return plan;
}

std::string DownloadEpisodes(const std::vector<Episode>& episodes, const std::string& folder, bool all) {
  if (episodes.empty()) return TrUtf8(all ? "No episodes loaded" : "No episode selected");
  if (folder.empty()) return TrUtf8("Please set a downloads folder in Options");
  const DownloadPlan plan = PlanDownloads(episodes, folder);
  if (plan.jobs.empty()) {
    return TrUtf8(all || plan.skipped == 0 ? "No episodes to download"
                                           : "All selected episodes already downloaded");
  }
  if (plan.jobs.size() == 1 && !all) {
    const DownloadRequest& job = plan.jobs.front();
    EnqueueDownload(job.url, job.path, job.title);
  } else {
    EnqueueDownloads(plan.jobs);
  }
  const int jobs = static_cast<int>(plan.jobs.size());
  if (jobs == 1) return TrUtf8("Downloading");
  if (plan.skipped == 0) return Format(TrUtf8("Downloading %d episodes"), jobs);
  return Format(TrUtf8("Downloading %d episodes, %d skipped"), jobs, plan.skipped);
}

void EnqueueDownload(const std::string& url, const std::string& path, const std::string& title) {
  InstallDoneHandler();
  {
    std::lock_guard lock(managerMutex);
    // Returning here leaves the counters of a batch under way untouched.
    if (TakenLocked(url, path)) return;
    QueueLocked(url, path, title);
    batchSize = 1;
    batchCompleted = batchFailed = 0;
  }
  // Called after the lock's scope has ended: StartQueuedDownloads takes the same mutex, which is
  // not recursive.
  StartQueuedDownloads();
}

void EnqueueDownloads(const std::vector<DownloadRequest>& requests) {
  InstallDoneHandler();
  std::int32_t added = 0;
  {
    std::lock_guard lock(managerMutex);
    batchSize = batchCompleted = batchFailed = 0;
    for (const DownloadRequest& request : requests) {
      // Requests accepted earlier in this loop are already in `queued`, so a duplicate within the
      // same list is dropped here too.
      if (TakenLocked(request.url, request.path)) continue;
      QueueLocked(request.url, request.path, request.title);
      ++added;
    }
    // Counts accepted requests only, because this number decides between the single-file and the
    // batch announcement.
    batchSize = added;
  }
  if (added > 0) StartQueuedDownloads();
}

void StartQueuedDownloads() {
  std::vector<std::int32_t> notStarted;
  {
    std::lock_guard lock(managerMutex);
    while (active.size() < kMaxActive && !queued.empty()) {
      Job job = std::move(queued.front());
      queued.pop_front();
      try {
        // The mutex stays held until the job is in `active`. A worker that ends at once may post
        // its result, but OnDownloadFinished waits for the lock and then finds the entry with the
        // thread to join.
        job.worker = std::thread(RunWorker, job.id, job.url, job.path, job.shared);
      } catch (const std::system_error&) {
        notStarted.push_back(job.id);
        continue;
      }
      const std::int32_t id = job.id;
      active.emplace(id, std::move(job));
    }
  }
  // A job whose thread could not be created is reported like a failed download, so it still counts
  // in the batch. OnDownloadFinished finds no entry for its id and has nothing to join.
  for (const std::int32_t id : notStarted) PostGuiMessage(WM_DOWNLOAD_DONE, id, 0);
}

std::string OnDownloadFinished(std::int32_t id, bool success) {
  std::thread finished;
  bool batchDone = false;
  std::int32_t size = 0, completed = 0, failed = 0;
  std::string url, path;
  {
    std::lock_guard lock(managerMutex);
    const auto found = active.find(id);
    if (found != active.end()) {
      finished = std::move(found->second.worker);
      url = found->second.url;
      path = found->second.path;
      active.erase(found);
    }
    ++(success ? batchCompleted : batchFailed);
    // Judged after this job has left `active` and before the next ones start, so it is true only
    // for the last job. The counts are copied under the same lock for use after it is released.
    batchDone = active.empty() && queued.empty();
    size = batchSize;
    completed = batchCompleted;
    failed = batchFailed;
  }
  // The worker posted as its last step: joining it takes no time.
  if (finished.joinable()) finished.join();
  // The episode plays from its copy from now on, keeping the place stored under its address.
  if (success && !url.empty()) SetEpisodeDownload(url, path);

  std::string announcement;
  if (batchDone && size > 0) {
    if (size == 1) {
      announcement = success ? "Download complete" : "Download failed";
    } else if (failed > 0) {
      announcement = Format("%d complete, %d failed", completed, failed);
    } else {
      announcement = Format("%d downloads complete", completed);
    }
    Speak(announcement, true);
  }
  StartQueuedDownloads();
  return announcement;
}

void CancelAllDownloads() {
  std::map<std::int32_t, Job> running;
  {
    std::lock_guard lock(managerMutex);
    for (auto& [id, job] : active) job.shared->cancel = true;
    queued.clear();
    // Taking the jobs out of `active` makes this function the one owner of their threads; a late
    // OnDownloadFinished finds nothing to join.
    running.swap(active);
  }
  for (auto& [id, job] : running) {
    // The limit applies to each worker in turn, so three blocked ones can take about 9 seconds.
    // All were told to cancel before the first wait, so they normally wind down side by side.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
    while (!job.shared->done && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A worker still blocked past the limit owns everything it uses; it is left to end
    // with the process.
    if (job.shared->done) {
      job.worker.join();
    } else {
      job.worker.detach();
    }
  }
}

bool DownloadEpisodeFile(const std::string& url, const std::string& path, const std::atomic<bool>& cancel) {
  return Download(url, path, cancel);
}

bool ClaimDownload(const std::string& url, const std::string& path) {
  std::lock_guard lock(managerMutex);
  // Check and entry happen under one lock, so no job can take the address or path in between.
  if (TakenLocked(url, path)) return false;
  claims.emplace(path, url);
  return true;
}

// Erasing a path that holds no claim does nothing.
void ReleaseDownload(const std::string& path) {
  std::lock_guard lock(managerMutex);
  claims.erase(path);
}

std::size_t ActiveDownloadCount() {
  std::lock_guard lock(managerMutex);
  return active.size();
}

std::size_t QueuedDownloadCount() {
  std::lock_guard lock(managerMutex);
  return queued.size();
}

void SetDownloadTimeoutsForTesting(long connectMs, long stallSeconds) {
  // Values below 1 are ignored, because libcurl reads 0 as its default connect time-out and, for
  // the stall time, as no check at all.
  if (connectMs >= 1) connectTimeoutMs = connectMs;
  if (stallSeconds >= 1) stallTimeoutSeconds = stallSeconds;
}

void SetDownloadSizeLimitForTesting(std::uint64_t bytes) { testSizeLimit = bytes; }

}  // namespace sonavik
