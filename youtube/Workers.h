#pragma once
// The worker threads of the YouTube module (background downloads, refreshes, Load More,
// the yt-dlp updater). Each worker only posts its result to the GUI thread. At exit the
// yt-dlp runs are cancelled (CancelYtdlpRuns) and the workers joined with a time limit.
#include <chrono>
#include <cstddef>
#include <functional>

namespace sonavik {

// Starts `work` on a new thread; false (nothing started) after JoinYouTubeWorkers began or
// when no thread could be made. GUI thread.
bool StartYouTubeWorker(std::function<void()> work);
// Waits up to `limit` for every worker, joins them and refuses new ones; true when all
// ended. A worker still running after the limit is detached (and logged). GUI thread.
bool JoinYouTubeWorkers(std::chrono::milliseconds limit);
// Accepts workers again (tests).
void AllowYouTubeWorkers();
std::size_t RunningYouTubeWorkers();

}  // namespace sonavik
