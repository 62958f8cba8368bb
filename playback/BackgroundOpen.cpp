#include "playback/BackgroundOpen.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/GuiDispatch.h"
#include "speech/Speech.h"

namespace sonavik {
namespace {

// How long an open may take before the user is told it is under way: most stations answer
// within it, and then nothing is said but the station.
constexpr auto kSlowOpenDelay = std::chrono::milliseconds(1000);

struct Attempt {
  UrlOpenCancel cancel;
  std::string slowText;
  std::mutex mutex;
  std::condition_variable over;
  // --- guarded by mutex
  bool finished = false;  // the work returned or the attempt was cancelled

  void Finish() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      finished = true;
    }
    over.notify_all();
  }
};

// GUI thread only.
std::shared_ptr<Attempt> current;

// Waits the moment out beside the work; says `slowText` when the attempt is still the one
// under way by then.
void SayWhenSlow(const std::shared_ptr<Attempt>& attempt) {
  std::thread([attempt] {
    std::unique_lock<std::mutex> lock(attempt->mutex);
    if (attempt->over.wait_for(lock, kSlowOpenDelay, [&] { return attempt->finished; })) return;
    lock.unlock();
    PostGuiTask([attempt] {
      if (current == attempt) Speak(attempt->slowText);
    });
  }).detach();
}

}  // namespace

void StartBackgroundOpen(BackgroundOpenWork work, std::string slowText) {
  CancelBackgroundOpen();
  auto attempt = std::make_shared<Attempt>();
  attempt->slowText = std::move(slowText);
  current = attempt;
  std::thread([attempt, work = std::move(work)] {
    BackgroundOpenResult result = work(attempt->cancel);
    attempt->Finish();
    PostGuiTask([attempt, result = std::move(result)] {
      const bool isCurrent = current == attempt;
      if (isCurrent) current.reset();
      if (result) result(isCurrent);
    });
  }).detach();
  if (!attempt->slowText.empty()) SayWhenSlow(attempt);
}

bool BackgroundOpenPending() { return current != nullptr; }

void CancelBackgroundOpen() {
  if (!current) return;
  std::shared_ptr<Attempt> attempt = std::move(current);
  current.reset();
  attempt->cancel.Cancel();
  attempt->Finish();
}

}  // namespace sonavik
