#pragma once
// Episode downloads: choosing file names for episodes, and the process-wide download
// manager that runs at most three downloads at once, each on a worker thread of its own,
// and announces the result when a batch is finished.
//
// Threads: the manager's operations run on the GUI thread, except CancelAllDownloads (at
// exit, after the windows are gone). Workers never touch the manager: each owns a copy of
// its job and a shared cancel flag, and reports by posting WM_DOWNLOAD_DONE (wParam = job
// id, lParam = 1 on success, 0 on failure), whose handler (installed by the first enqueue)
// runs OnDownloadFinished. The naming functions are pure: any thread.
//
// Files: a job writes "<path>.part" and renames it to <path> once the whole body has arrived
// and the file is closed; the rename never replaces a file. An HTTP status of 400 or more, a
// transfer error, a write error (a full disk), a body larger than kEpisodeSizeLimit (declared
// or received) or a cancel is a failure, and the ".part" file is removed. Two jobs never have
// the same URL or the same target path.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "podcasts/Feed.h"

namespace sonavik {

// A title made fit for a file name: / \ : * ? " < > | become "_", control characters are
// removed, trailing spaces and full stops are dropped.
std::string SanitizeFileName(std::string_view text);
// The extension of the URL's last path segment (query cut off), with its dot, when it is 1
// to 10 letters or digits; else ".mp3".
std::string UrlFileExtension(std::string_view url);

// Where a press of a download button saves: `downloadsPath` with a final "/", plus the
// sanitized feed name and "/" when `organizeByFeed` is on and that name is not empty (that
// folder is created; a failure shows later as failed downloads). Empty when `downloadsPath`
// is empty.
std::string DownloadFolder(const std::string& downloadsPath, bool organizeByFeed,
                           const std::string& feedName);

// The largest episode file kept: 4 GiB, far beyond any audio episode, so an endless or
// runaway enclosure fails instead of filling the disk.
inline constexpr std::uint64_t kEpisodeSizeLimit = std::uint64_t{4} << 30;

struct DownloadRequest {
  std::string title;
  std::string path;  // the target file
  std::string url;
};

struct DownloadPlan {
  std::vector<DownloadRequest> jobs;
  int skipped = 0;  // no audio URL, or the file exists already
};
// Names for `episodes` (in order) in `folder` (ending in "/"): "<title><ext>", and for a name
// already planned in this call "<title> (2)<ext>", " (3)"... Names are kept within 250 bytes
// so that the ".part" name fits too.
DownloadPlan PlanDownloads(const std::vector<Episode>& episodes, const std::string& folder);

// The Download (selected) and Download All buttons: checks, plans, enqueues and returns the
// announcement ("Downloading", "Downloading %d episodes", "No episode selected", ...),
// translated. `folder` is DownloadFolder(...); `all` chooses the texts of Download All.
std::string DownloadEpisodes(const std::vector<Episode>& episodes, const std::string& folder, bool all);

// ---- the manager (GUI thread) -----------------------------------------------------------
// Queues one job and starts a batch of one; nothing happens when a queued or running job has
// the same URL or path, or the file exists.
void EnqueueDownload(const std::string& url, const std::string& path, const std::string& title);
// Starts a new batch with every request that passes the same checks.
void EnqueueDownloads(const std::vector<DownloadRequest>& requests);
// Starts queued jobs while fewer than three run.
void StartQueuedDownloads();
// A worker ended: counts it, starts the next queued jobs, and when the batch is finished
// speaks and returns "Download complete", "Download failed", "%d downloads complete" or
// "%d complete, %d failed" (in English); returns "" otherwise.
std::string OnDownloadFinished(std::int32_t id, bool success);
// At exit: cancels every running job, empties the queue and waits up to 3 s per worker.
void CancelAllDownloads();

// Downloads one file on the calling thread as a job does (".part", rename, the same limits
// and failures); false, leaving no file, on any failure or once `cancel` is set. For the
// feed check's worker, which runs its downloads one at a time outside the manager.
bool DownloadEpisodeFile(const std::string& url, const std::string& path, const std::atomic<bool>& cancel);
// GUI thread: keeps the manager's jobs off `url` and `path` while a download outside the
// manager writes it; false when a job or another claim has either, or the file exists.
bool ClaimDownload(const std::string& url, const std::string& path);
void ReleaseDownload(const std::string& path);

std::size_t ActiveDownloadCount();
std::size_t QueuedDownloadCount();

// Tests: the connect and stall time-outs of later jobs (default 60 s each).
void SetDownloadTimeoutsForTesting(long connectMs, long stallSeconds);
// Tests: the size limit of later jobs in bytes; zero restores kEpisodeSizeLimit.
void SetDownloadSizeLimitForTesting(std::uint64_t bytes);

}  // namespace sonavik
