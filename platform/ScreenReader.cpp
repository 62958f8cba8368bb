#include "platform/ScreenReader.h"

#include <libspeechd.h>

#include <memory>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

// Lock order: speechLogMutex and the worker's mutex are never held together.

namespace sonavik {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRetryInterval = std::chrono::seconds(10);
constexpr size_t kMaxPending = 16;

// ---- speech log --------------------------------------------------------------------

std::mutex& SpeechLogMutex() {
  static auto* mutex = new std::mutex;  // lives as long as the process
  return *mutex;
}
// --- guarded by SpeechLogMutex()
FILE* speechLog = nullptr;
bool speechLogOpened = false;

void AppendSpeechLog(const std::string& text) {
  std::lock_guard lock(SpeechLogMutex());
  if (!speechLogOpened) {
    speechLogOpened = true;
    const char* path = std::getenv("SONAVIK_SPEECH_LOG");
    if (path && path[0]) {
      speechLog = (path[0] == '-' && path[1] == 0) ? stdout : std::fopen(path, "a");
    }
  }
  if (!speechLog) return;
  std::string line = text;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), speechLog);
  std::fflush(speechLog);
}

void CloseSpeechLog() {
  std::lock_guard lock(SpeechLogMutex());
  if (speechLog && speechLog != stdout) std::fclose(speechLog);
  speechLog = nullptr;
  speechLogOpened = false;
}

// ---- speech-dispatcher worker ------------------------------------------------------

struct Command {
  bool cancel = false;
  std::string text;  // empty: cancel only
};

// How long shutdown waits for the worker. A speech server that stopped answering keeps
// libspeechd waiting for its reply without end; the program must still close.
constexpr auto kShutdownWait = std::chrono::seconds(3);

class SpeechWorker {
 public:
  SpeechWorker() : thread_([this] { Run(); }) {}
  ~SpeechWorker() {
    if (thread_.joinable()) Stop();
  }

  // Asks the worker to end and waits for it, at most kShutdownWait. False when it is still
  // held in a call to the server: the thread is then left to the end of the process, and
  // this object must be too (it is the thread's).
  bool Stop() {
    std::unique_lock lock(mutex_);
    quit_ = true;
    wake_.notify_one();
    if (!wake_.wait_for(lock, kShutdownWait, [this] { return ended_; })) {
      thread_.detach();
      return false;
    }
    lock.unlock();
    thread_.join();
    return true;
  }

  void Push(Command command) {
    {
      std::lock_guard lock(mutex_);
      // Anything still waiting would be cut off by an interrupting request anyway.
      if (command.cancel) pending_.clear();
      if (pending_.size() >= kMaxPending) pending_.pop_front();
      pending_.push_back(std::move(command));
    }
    wake_.notify_one();
  }

 private:
  void Run() {
    for (;;) {
      Command command;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return quit_ || !pending_.empty(); });
        if (quit_) break;
        command = std::move(pending_.front());
        pending_.pop_front();
      }
      Execute(command);
    }
    if (connection_) spd_close(connection_);
    connection_ = nullptr;
    std::lock_guard lock(mutex_);
    ended_ = true;
    wake_.notify_all();
  }

  bool Connect() {
    if (connection_) return true;
    if (const char* use = std::getenv("SONAVIK_SPEECHD"); use && use[0] == '0') return false;
    const auto now = Clock::now();
    if (triedOnce_ && now - lastAttempt_ < kRetryInterval) return false;
    triedOnce_ = true;
    lastAttempt_ = now;
    char* error = nullptr;
    connection_ = spd_open2("sonavik", "main", nullptr, SPD_MODE_THREADED, nullptr, 1, &error);
    std::free(error);
    return connection_ != nullptr;
  }

  void Execute(const Command& command) {
    if (!Connect()) return;
    if (command.cancel) spd_cancel(connection_);
    // Priority "text": the screen reader speaks at "message", which cuts ours off, so a key
    // the user presses is read at once instead of after our sentence. Our own newer
    // announcements cut the older ones through the cancel above.
    if (!command.text.empty() && spd_say(connection_, SPD_TEXT, command.text.c_str()) < 0) {
      // The daemon went away: drop the connection and try again later.
      spd_close(connection_);
      connection_ = nullptr;
      lastAttempt_ = Clock::now();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  // --- guarded by mutex_
  std::deque<Command> pending_;
  bool quit_ = false;
  bool ended_ = false;  // Run has returned
  // --- worker thread only
  SPDConnection* connection_ = nullptr;
  bool triedOnce_ = false;
  Clock::time_point lastAttempt_{};
  std::thread thread_;  // last: starts once the fields above exist
};

// GUI thread only.
std::unique_ptr<SpeechWorker> worker;

SpeechWorker& Worker() {
  if (!worker) worker = std::make_unique<SpeechWorker>();
  return *worker;
}

}  // namespace

bool ScreenReaderSay(const std::string& utf8, bool interrupt) {
  if (utf8.empty()) return false;
  AppendSpeechLog(utf8);
  Worker().Push(Command{interrupt, utf8});
  return true;
}

void ScreenReaderStop() { Worker().Push(Command{true, {}}); }

void ShutdownScreenReader() {
  if (worker && !worker->Stop()) {
    std::fprintf(stderr, "speech: the speech server does not answer; closing without it\n");
    (void)worker.release();  // still used by its thread, which ends with the process
  }
  worker.reset();
  CloseSpeechLog();
}

}  // namespace sonavik
