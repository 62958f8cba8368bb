#pragma once
// The user stream shared by engines 1 and 2: a stretch core fed from a decoding channel by
// the output stream's procedure. The procedure refills the core from the source when its
// output runs short, plays what the core still holds once the source has ended, then
// reports the end.
//
// Computing ahead (an engine that asks for it at Open): a worker thread of the stream's own,
// at real-time priority where the desktop grants it, keeps a queue of output some seconds
// deep, and Proc copies from the queue. A slow stretcher then has the queue to ride out a
// busy machine instead of the playback buffer alone. Proc computes itself only when the
// queue has run dry (an offline render, or a worker that fell behind), so the output is the
// same either way. A seek, a tempo or pitch change and Close empty the queue: a change
// re-reads the source from the place the queue had reached, so it is heard at once.
//
// Threads and locks: Proc runs on the engine's playback thread (or the rendering thread);
// the worker on its own; everything else on the GUI thread. Lock order: mutex_ (the core,
// the end flag, the source position), then queueMutex_ (the queue, held only to copy).
// Without the worker, Proc only tries mutex_ and passes silence while a seek holds it.
// Speed and pitch are atomics applied at the next refill. Close frees the output stream and
// stops the worker before touching the core, and the engine never calls a freed stream's
// procedure again.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/AudioEngine.h"

namespace sonavik {

template <class Core>
class RefillStream {
 public:
  using Configure = std::function<bool(Core& core, int sampleRate, int channels)>;

  RefillStream() = default;
  ~RefillStream() { Close(); }
  RefillStream(const RefillStream&) = delete;
  RefillStream& operator=(const RefillStream&) = delete;

  // Reads the source's channel count, configures the core and creates the output stream at
  // `sampleRate` Hz. `readFrames` source frames are read per refill; `aheadSeconds` > 0
  // computes that much output ahead on a worker thread. 0 on failure.
  audio::Handle Open(audio::Handle source, float sampleRate, std::size_t readFrames, const Configure& configure,
                     double aheadSeconds = 0.0) {
    Close();
    audio::ChannelInfo info;
    if (!audio::ChannelGetInfo(source, &info) || info.chans <= 0) return 0;
    const int rate = static_cast<int>(sampleRate);
    {
      std::lock_guard lock(mutex_);
      channels_ = info.chans;
      if (!configure(core_, rate, channels_)) return 0;
      readFrames_ = readFrames;
      readBuffer_.assign(readFrames * channels_, 0.0f);
      ended_ = false;
      appliedVersion_ = version_.load() - 1;
      source_ = source;
      std::lock_guard queueLock(queueMutex_);
      const auto frames = static_cast<std::size_t>(std::max(0.0, aheadSeconds) * rate);
      ahead_ = frames > 0;
      queue_.assign(frames * channels_, 0.0f);
      workBuffer_.assign(kWorkFrames * channels_, 0.0f);
      handedOut_ = 0;
      ClearQueueLocked(0.0);
    }
    output_ = audio::StreamCreate(rate, channels_, audio::kSampleFloat,
                                  [this](audio::Handle, void* buffer, std::uint32_t length) {
                                    return Proc(static_cast<float*>(buffer), length);
                                  });
    if (output_ == 0) {
      std::lock_guard lock(mutex_);
      core_.Reset();
      source_ = 0;
    } else if (ahead_) {
      quit_ = false;
      worker_ = std::thread([this] { Work(); });
    }
    return output_;
  }

  // Frees the output stream and stops the worker, then drops what the core holds and
  // forgets the source.
  void Close() {
    if (output_ != 0) audio::StreamFree(output_);
    output_ = 0;
    if (worker_.joinable()) {
      {
        std::lock_guard queueLock(queueMutex_);
        quit_ = true;
      }
      queueChanged_.notify_all();
      worker_.join();
    }
    std::lock_guard lock(mutex_);
    core_.Reset();
    source_ = 0;
    ended_ = false;
    std::lock_guard queueLock(queueMutex_);
    ClearQueueLocked(0.0);
  }

  // Any thread; applied at the next refill (computing ahead, what is queued is computed
  // anew from the place it had reached).
  void SetParameters(double speed, double pitchSemitones) {
    speed_.store(speed);
    pitch_.store(pitchSemitones);
    version_.fetch_add(1);
    if (ahead_ && source_ != 0) {
      std::lock_guard lock(mutex_);
      ApplyParameters();
    }
  }

  // Seeks the source and empties the core; the stream plays on from there. What the output
  // had buffered from the old place is dropped too, so the old audio is not heard on.
  void Seek(double seconds) {
    {
      std::lock_guard lock(mutex_);
      if (source_ == 0) return;
      std::int64_t bytes = audio::ChannelSeconds2Bytes(source_, seconds);
      if (bytes >= 0) audio::ChannelSetPosition(source_, bytes, audio::kPosByte | audio::kPosFlush);
      core_.Reset();
      ended_ = false;
      if (ahead_) {
        const std::int64_t at = audio::ChannelGetPosition(source_);
        std::lock_guard queueLock(queueMutex_);
        ClearQueueLocked(static_cast<double>(std::max<std::int64_t>(at, 0) / FrameBytes()));
      }
    }
    if (ahead_) queueChanged_.notify_all();
    if (output_ == 0) return;
    const audio::ActiveState state = audio::ChannelIsActive(output_);
    if (state == audio::ActiveState::Playing || state == audio::ActiveState::Stalled) {
      audio::ChannelPlay(output_, true);  // a user stream restarts by emptying its buffer
    }
  }

  // Runs `change` on the core under the lock (a setting that cannot wait for Proc).
  void WithCore(const std::function<void(Core&)>& change) {
    std::lock_guard lock(mutex_);
    change(core_);
  }

  double LengthSeconds() const { return Seconds(source_ != 0 ? audio::ChannelGetLength(source_) : -1); }
  // Without computing ahead: the source's own position, ahead of what is heard by what the
  // core and the playback buffer hold. Computing ahead: the source time being heard (what
  // was handed out, less what the playback buffer still holds).
  double PositionSeconds() const {
    if (source_ == 0 || !ahead_) return Seconds(source_ != 0 ? audio::ChannelGetPosition(source_) : -1);
    const std::int64_t heard = output_ != 0 ? audio::ChannelGetPosition(output_) : -1;
    std::lock_guard queueLock(queueMutex_);
    double buffered = 0.0;
    if (heard >= 0) buffered = std::max(0.0, static_cast<double>(handedOut_ - heard / FrameBytes()));
    const double frames = std::max(0.0, headSource_ - buffered * speed_.load());
    return Seconds(static_cast<std::int64_t>(frames + 0.5) * FrameBytes());
  }
  // Output frames computed ahead and not yet handed out (tests).
  std::size_t QueuedFrames() const {
    std::lock_guard queueLock(queueMutex_);
    return queueFrames_;
  }
  audio::Handle Output() const { return output_; }
  audio::Handle Source() const { return source_; }

 private:
  double Seconds(std::int64_t bytes) const {
    if (bytes < 0) return 0.0;
    double seconds = audio::ChannelBytes2Seconds(source_, bytes);
    return seconds > 0.0 ? seconds : 0.0;
  }

  std::int64_t FrameBytes() const { return static_cast<std::int64_t>(channels_) * sizeof(float); }

  // ============================ Playback thread context ============================
  std::uint32_t Proc(float* out, std::uint32_t length) {
    const std::size_t frames = length / (sizeof(float) * channels_);
    std::size_t written = ahead_ ? Pop(out, frames) : 0;
    if (written == frames) {
      std::lock_guard queueLock(queueMutex_);
      handedOut_ += static_cast<std::int64_t>(frames);
      return length;
    }
    // Without the worker, or when its queue has run dry: computed here.
    std::unique_lock lock(mutex_, std::defer_lock);
    if (ahead_) {
      lock.lock();
      written += Pop(out + written * channels_, frames - written);  // pushed meanwhile
    } else if (!lock.try_lock()) {
      std::memset(out, 0, length);
      return length;
    }
    ApplyParameters();
    const std::size_t before = written;
    while (written < frames) {
      written += core_.Receive(out + written * channels_, frames - written);
      if (written == frames || ended_) break;
      if (!Refill()) break;
    }
    const bool end = ended_ && core_.Available() == 0 && written < frames;
    if (ahead_) {
      std::lock_guard queueLock(queueMutex_);
      headSource_ += static_cast<double>(written - before) * speed_.load();
      handedOut_ += static_cast<std::int64_t>(end ? written : frames);
    }
    const auto bytes = static_cast<std::uint32_t>(written * channels_ * sizeof(float));
    if (end) return bytes | audio::kStreamProcEnd;
    // Missing data is silence, never an error.
    std::memset(out + written * channels_, 0, length - bytes);
    return length;
  }

  // Moves up to `frames` queued frames to `out`; returns how many.
  std::size_t Pop(float* out, std::size_t frames) {
    std::size_t n = 0;
    {
      std::lock_guard queueLock(queueMutex_);
      n = std::min(frames, queueFrames_);
      const std::size_t capacity = queue_.size() / channels_;
      for (std::size_t done = 0; done < n;) {
        const std::size_t run = std::min(n - done, capacity - queueHead_);
        std::copy_n(queue_.data() + queueHead_ * channels_, run * channels_, out + done * channels_);
        queueHead_ = (queueHead_ + run) % capacity;
        done += run;
      }
      if (n > 0) {
        const double source = queueSource_ * static_cast<double>(n) / static_cast<double>(queueFrames_);
        headSource_ += source;
        queueSource_ -= source;
        queueFrames_ -= n;
      }
    }
    if (n > 0) queueChanged_.notify_all();
    return n;
  }

  // ============================ Any thread holding mutex_ ============================
  // Reads one block from the source into the core; false when nothing could be read.
  bool Refill() {
    auto bytes = static_cast<std::uint32_t>(readFrames_ * channels_ * sizeof(float));
    std::int64_t got = audio::ChannelGetData(source_, readBuffer_.data(), bytes | audio::kDataFloat);
    if (got < 0) {
      // The end of the source, or a read error: the core lets out its tail.
      ended_ = true;
      core_.Finish();
      return true;
    }
    if (got == 0) return false;
    core_.Put(readBuffer_.data(), static_cast<std::size_t>(got) / (sizeof(float) * channels_));
    return true;
  }

  // A new speed or pitch for the core. Computing ahead, what was queued at the old ones is
  // dropped and the source read again from the place the queue had reached.
  void ApplyParameters() {
    const unsigned version = version_.load();
    if (version == appliedVersion_) return;
    appliedVersion_ = version;
    if (ahead_) {
      std::lock_guard queueLock(queueMutex_);
      if (queueFrames_ > 0) {
        const auto frame = static_cast<std::int64_t>(headSource_ + 0.5);
        audio::ChannelSetPosition(source_, frame * FrameBytes(), audio::kPosByte | audio::kPosFlush);
        core_.Reset();
        ended_ = false;
        ClearQueueLocked(static_cast<double>(frame));
      }
    }
    core_.SetSpeed(speed_.load());
    core_.SetPitch(pitch_.load());
  }

  // Caller holds queueMutex_. `headSource`: the source frame the next output starts at.
  void ClearQueueLocked(double headSource) {
    queueHead_ = 0;
    queueFrames_ = 0;
    queueSource_ = 0.0;
    headSource_ = headSource;
    drained_ = false;
  }

  // ============================ Worker thread context ============================
  void Work() {
    audio::RequestRealtimeScheduling();
    const std::size_t capacity = queue_.size() / channels_;
    auto lastRest = std::chrono::steady_clock::now();
    std::unique_lock queueLock(queueMutex_);
    for (;;) {
      queueChanged_.wait(queueLock, [&] { return quit_ || (!drained_ && capacity - queueFrames_ >= kWorkFrames); });
      if (quit_) return;
      queueLock.unlock();
      const bool produced = ProduceAhead();
      // A real-time thread must block now and then (the scheduler's limit on real-time
      // threads that never do), and gives the rest of the machine a moment.
      const auto now = std::chrono::steady_clock::now();
      if (!produced || now - lastRest > std::chrono::milliseconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(produced ? 1 : 10));
        lastRest = std::chrono::steady_clock::now();
      }
      queueLock.lock();
    }
  }

  // One step of the worker: a block of output into the queue. False when none could be made
  // (the source has no data yet, or everything has been let out).
  bool ProduceAhead() {
    std::lock_guard lock(mutex_);
    if (source_ == 0) return false;
    ApplyParameters();
    std::size_t got = core_.Receive(workBuffer_.data(), kWorkFrames);
    while (got == 0 && !ended_) {
      if (!Refill()) return false;
      got = core_.Receive(workBuffer_.data(), kWorkFrames);
    }
    std::lock_guard queueLock(queueMutex_);
    if (got == 0) {
      drained_ = ended_;
      return false;
    }
    const std::size_t capacity = queue_.size() / channels_;
    // The wait made room for a whole block, and only this thread fills the queue.
    std::size_t tail = (queueHead_ + queueFrames_) % capacity;
    for (std::size_t done = 0; done < got;) {
      const std::size_t run = std::min(got - done, capacity - tail);
      std::copy_n(workBuffer_.data() + done * channels_, run * channels_, queue_.data() + tail * channels_);
      tail = (tail + run) % capacity;
      done += run;
    }
    queueFrames_ += got;
    queueSource_ += static_cast<double>(got) * speed_.load();
    return true;
  }

  static constexpr std::size_t kWorkFrames = 2048;  // output frames the worker makes at a time

  std::mutex mutex_;
  // --- guarded by mutex_
  Core core_;
  bool ended_ = false;
  std::vector<float> readBuffer_;
  std::size_t readFrames_ = 2048;
  unsigned appliedVersion_ = 0;
  std::vector<float> workBuffer_;  // the worker's block on its way to the queue
  mutable std::mutex queueMutex_;
  std::condition_variable queueChanged_;  // room in the queue, a change, a seek or the close
  // --- guarded by queueMutex_
  std::vector<float> queue_;     // ring of interleaved output computed ahead
  std::size_t queueHead_ = 0;    // frames
  std::size_t queueFrames_ = 0;
  double queueSource_ = 0.0;     // source frames the queued output stands for
  double headSource_ = 0.0;      // the source frame of the first queued (next handed out) output
  bool drained_ = false;         // everything up to the source's end has been queued
  std::int64_t handedOut_ = 0;   // frames Proc has returned since the stream was made
  bool quit_ = false;
  // --- set before the output stream exists and cleared after it is freed
  audio::Handle source_ = 0;
  int channels_ = 2;
  bool ahead_ = false;
  std::thread worker_;
  // --- GUI thread
  audio::Handle output_ = 0;
  // --- written by the GUI thread, read by Proc
  std::atomic<double> speed_{1.0};
  std::atomic<double> pitch_{0.0};
  std::atomic<unsigned> version_{0};
};

}  // namespace sonavik
