#include "youtube/Workers.h"

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <system_error>

#include "platform/Log.h"

namespace sonavik {

namespace {

struct Worker {
  std::thread thread;
  // Shared with the thread, which may outlive the list entry when it is left behind.
  std::shared_ptr<bool> done = std::make_shared<bool>(false);
};

std::mutex mutex;
std::condition_variable ended;
// --- guarded by mutex
std::list<Worker> workers;
bool closing = false;

// Joins the workers that have finished. Called with the lock held; the threads are past
// their last use of the lock, so joining cannot wait on it.
void ReapFinished() {
  for (auto it = workers.begin(); it != workers.end();) {
    if (*it->done) {
      it->thread.join();
      it = workers.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

bool StartYouTubeWorker(std::function<void()> work) {
  std::lock_guard lock(mutex);
  ReapFinished();
  if (closing) return false;
  Worker& worker = workers.emplace_back();
  try {
    worker.thread = std::thread([done = worker.done, work = std::move(work)] {
      work();
      std::lock_guard lock(mutex);
      *done = true;
      ended.notify_all();
    });
  } catch (const std::system_error&) {
    workers.pop_back();
    return false;
  }
  return true;
}

bool JoinYouTubeWorkers(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex);
  closing = true;
  const bool all = ended.wait_for(lock, limit, [] {
    for (const Worker& worker : workers) {
      if (!*worker.done) return false;
    }
    return true;
  });
  ReapFinished();
  if (!all) {
    LogFormat("YT", "%zu YouTube workers still running at exit; left behind", workers.size());
    for (Worker& worker : workers) worker.thread.detach();
    workers.clear();
  }
  return all;
}

void AllowYouTubeWorkers() {
  std::lock_guard lock(mutex);
  closing = false;
}

std::size_t RunningYouTubeWorkers() {
  std::lock_guard lock(mutex);
  std::size_t running = 0;
  for (const Worker& worker : workers) running += !*worker.done;
  return running;
}

}  // namespace sonavik
