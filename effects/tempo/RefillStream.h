#pragma once
// The user stream shared by engines 1 and 2: a stretch core fed from a decoding channel by
// the output stream's procedure. The procedure refills the core from the source when its
// output runs short, plays what the core still holds once the source has ended, then
// reports the end.
//
// Threads and locks: Proc runs on the engine's playback thread (or the rendering thread);
// everything else on the GUI thread. One mutex guards the core and the end flag; Proc only
// tries it and passes silence while a seek holds it. Speed and pitch are atomics that Proc
// applies at its next call. Close frees the output stream before touching the core, and the
// engine never calls a freed stream's procedure again.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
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
  // `sampleRate` Hz. `readFrames` source frames are read per refill. 0 on failure.
  audio::Handle Open(audio::Handle source, float sampleRate, std::size_t readFrames, const Configure& configure) {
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
    }
    output_ = audio::StreamCreate(rate, channels_, audio::kSampleFloat,
                                  [this](audio::Handle, void* buffer, std::uint32_t length) {
                                    return Proc(static_cast<float*>(buffer), length);
                                  });
    if (output_ == 0) {
      std::lock_guard lock(mutex_);
      core_.Reset();
      source_ = 0;
    }
    return output_;
  }

  // Frees the output stream, then drops what the core holds and forgets the source.
  void Close() {
    if (output_ != 0) audio::StreamFree(output_);
    output_ = 0;
    std::lock_guard lock(mutex_);
    core_.Reset();
    source_ = 0;
    ended_ = false;
  }

  // Any thread; applied by the procedure at its next call.
  void SetParameters(double speed, double pitchSemitones) {
    speed_.store(speed);
    pitch_.store(pitchSemitones);
    version_.fetch_add(1);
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
    }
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
  double PositionSeconds() const { return Seconds(source_ != 0 ? audio::ChannelGetPosition(source_) : -1); }
  audio::Handle Output() const { return output_; }
  audio::Handle Source() const { return source_; }

 private:
  double Seconds(std::int64_t bytes) const {
    if (bytes < 0) return 0.0;
    double seconds = audio::ChannelBytes2Seconds(source_, bytes);
    return seconds > 0.0 ? seconds : 0.0;
  }

  // ============================ Playback thread context ============================
  std::uint32_t Proc(float* out, std::uint32_t length) {
    const std::size_t frames = length / (sizeof(float) * channels_);
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
      std::memset(out, 0, length);
      return length;
    }
    unsigned version = version_.load();
    if (version != appliedVersion_) {
      appliedVersion_ = version;
      core_.SetSpeed(speed_.load());
      core_.SetPitch(pitch_.load());
    }
    std::size_t written = 0;
    while (written < frames) {
      written += core_.Receive(out + written * channels_, frames - written);
      if (written == frames || ended_) break;
      if (!Refill()) break;
    }
    const auto bytes = static_cast<std::uint32_t>(written * channels_ * sizeof(float));
    if (ended_ && core_.Available() == 0 && written < frames) return bytes | audio::kStreamProcEnd;
    // Missing data is silence, never an error.
    std::memset(out + written * channels_, 0, length - bytes);
    return length;
  }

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

  std::mutex mutex_;
  // --- guarded by mutex_
  Core core_;
  bool ended_ = false;
  std::vector<float> readBuffer_;
  std::size_t readFrames_ = 2048;
  unsigned appliedVersion_ = 0;
  // --- set before the output stream exists and cleared after it is freed
  audio::Handle source_ = 0;
  int channels_ = 2;
  // --- GUI thread
  audio::Handle output_ = 0;
  // --- written by the GUI thread, read by Proc
  std::atomic<double> speed_{1.0};
  std::atomic<double> pitch_{0.0};
  std::atomic<unsigned> version_{0};
};

}  // namespace sonavik
