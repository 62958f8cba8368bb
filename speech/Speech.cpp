/*
 * Collects announcements from any thread and hands them to the screen reader on the GUI thread.
 * Speak queues a text and posts a message; the handler installed by InitSpeech drains the whole
 * queue, so later messages of the same burst find it empty and return. The queue and the last
 * title read share one mutex, while an atomic flag switches the module on and off.
 */
#include "speech/Speech.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>

#include "platform/GuiDispatch.h"
#include "platform/ScreenReader.h"
#include "platform/Utf.h"

namespace sonavik {

namespace {

struct Announcement {
  std::string text;  // UTF-8, already translated
  bool interrupt = true;
};

// Lives as long as the process: worker threads may still announce during shutdown.
std::mutex& QueueMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::atomic<bool> enabled{false};
// --- guarded by QueueMutex()
std::deque<Announcement>& Queue() {
  static auto* queue = new std::deque<Announcement>;
  return *queue;
}

using Clock = std::chrono::steady_clock;
constexpr auto kTitleReadWindow = std::chrono::seconds(2);

// --- guarded by QueueMutex()
std::string titleRead;         // the title the screen reader is reading, UTF-8
Clock::time_point titleReadAt;

}  // namespace

void TitleReadByScreenReader(std::string_view title) {
  std::lock_guard lock(QueueMutex());
  titleRead.assign(title);
  titleReadAt = Clock::now();
}

void InitSpeech() {
  SetGuiHandler(WM_SPEAK_PENDING, [](const GuiMessage&) { DrainAnnouncements(); });
  enabled.store(true);
}

void Speak(std::string_view utf8, bool interrupt) {
  if (!enabled.load() || !HasGuiDispatch()) return;
  {
    std::lock_guard lock(QueueMutex());
    Queue().push_back(Announcement{std::string(utf8), interrupt});
  }
  PostGuiMessage(WM_SPEAK_PENDING);
}

void SpeakWide(std::u16string_view utf16, bool interrupt) { Speak(Utf16ToUtf8(utf16), interrupt); }

void DrainAnnouncements() {
  if (!enabled.load()) return;
  std::string joined;
  bool interrupt = false;
  {
    std::lock_guard lock(QueueMutex());
    auto& queue = Queue();
    if (queue.empty()) return;
    // Read before the title filter, so the front request's flag counts even if that request is
    // dropped.
    interrupt = queue.front().interrupt;
    if (!titleRead.empty() && Clock::now() - titleReadAt < kTitleReadWindow) {
      const auto inTitle = [](const Announcement& a) { return !a.text.empty() && titleRead.find(a.text) != std::string::npos; };
      // With the title "Song A - Sonavik", a queued "Song A" is dropped. The title is then
      // forgotten, so it silences one batch only and a later repeat is spoken.
      if (std::erase_if(queue, inTitle) > 0) titleRead.clear();
    }
    for (const Announcement& a : queue) {
      if (!joined.empty()) joined += ", ";
      joined += a.text;
    }
    queue.clear();
  }
  // When the title covered everything, stopping the reader here would cut off that title.
  if (joined.empty()) return;
  if (interrupt) ScreenReaderStop();
  ScreenReaderSay(joined, interrupt);
}

void SilenceAnnouncements() {
  if (!enabled.load()) return;
  {
    std::lock_guard lock(QueueMutex());
    Queue().clear();
  }
  ScreenReaderStop();
}

void ShutdownSpeech() {
  // The exchange lets only the first shutdown call stop the reader.
  if (enabled.exchange(false)) ScreenReaderStop();
  {
    std::lock_guard lock(QueueMutex());
    Queue().clear();
  }
  ShutdownScreenReader();
}

size_t PendingAnnouncementCount() {
  std::lock_guard lock(QueueMutex());
  return Queue().size();
}

}  // namespace sonavik
