// The "No sound" device: each sink consumes its frames at its rate by the monotonic clock.
#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/audio/AudioSink.h"

namespace sonavik::audio {
namespace {

using Clock = std::chrono::steady_clock;

// Simulates playback by counting frames only: no timer or thread runs, and the queue is brought up
// to date whenever a method needs it.
class NullSink final : public AudioSink {
 public:
  // Widened before multiplying so that the product cannot overflow an int. 44100 Hz with 200 ms
  // gives 8820 frames; 8000 Hz with 20 ms gives 160, raised to 256.
  NullSink(int rate, int bufferMs) : rate_(rate), capacity_(std::int64_t(rate) * bufferMs / 1000) {
    capacity_ = std::max<std::int64_t>(capacity_, 256);
  }

  std::int64_t WritableFrames() override {
    std::lock_guard lock(mutex_);
    Consume();
    return std::max<std::int64_t>(0, capacity_ - queued_);
  }
  bool Write(const float*, std::int64_t count) override {
    std::lock_guard lock(mutex_);
    Consume();
    queued_ += count;
    return true;
  }
  std::int64_t QueuedFrames() override {
    std::lock_guard lock(mutex_);
    Consume();
    return queued_;
  }
  void SetPaused(bool paused) override {
    std::lock_guard lock(mutex_);
    // Time up to now is settled under the old state before the flag changes.
    Consume();
    paused_ = paused;
    last_ = Clock::now();
  }
  void Flush() override {
    std::lock_guard lock(mutex_);
    queued_ = 0;
    consumedFraction_ = 0.0;
    last_ = Clock::now();
  }
  void Trigger() override {}
  void SetRate(int rate) override {
    std::lock_guard lock(mutex_);
    // Frames already due are counted at the old rate first.
    Consume();
    rate_ = std::max(1, rate);
  }
  bool Failed() override { return false; }

 private:
  // --- caller holds mutex_
  void Consume() {
    auto now = Clock::now();
    if (!paused_) {
      double elapsed = std::chrono::duration<double>(now - last_).count();
      consumedFraction_ += elapsed * rate_;
      auto whole = static_cast<std::int64_t>(consumedFraction_);
      // The part frame is carried over; otherwise frequent calls, each worth less than one frame,
      // would never drain the queue.
      consumedFraction_ -= double(whole);
      queued_ = std::max<std::int64_t>(0, queued_ - whole);
      // Time spent with an empty queue must not count against frames written later.
      if (queued_ == 0) consumedFraction_ = 0.0;
    }
    // Moves on even while paused, so a pause consumes nothing after resuming.
    last_ = now;
  }

  std::mutex mutex_;
  // --- guarded by mutex_
  int rate_;
  std::int64_t capacity_;
  std::int64_t queued_ = 0;
  double consumedFraction_ = 0.0;
  bool paused_ = true;
  Clock::time_point last_ = Clock::now();
};

class NullOutput final : public AudioOutput {
 public:
  std::unique_ptr<AudioSink> CreateSink(int rate, int, int bufferMs) override {
    return std::make_unique<NullSink>(rate, bufferMs);
  }
  bool Lost() const override { return false; }
};

}  // namespace

std::unique_ptr<AudioOutput> OpenNullOutput() { return std::make_unique<NullOutput>(); }

}  // namespace sonavik::audio
