#include "engine/PrefetchDecoder.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace sonavik::audio {
namespace {

constexpr int kAheadSeconds = 2;
constexpr int kPrimeWaitMs = 1000;  // longest wait for a network channel's first fill

// Lock order: innerMutex_ (the decoder), then mutex_ (the ring).
class PrefetchDecoder final : public Decoder {
 public:
  PrefetchDecoder(std::unique_ptr<Decoder> inner, bool waitForData)
      : inner_(std::move(inner)), channels_(inner_->Channels()), waitForData_(waitForData) {
    capacity_ = std::max(4096, inner_->Rate() * kAheadSeconds);
    ring_.resize(size_t(capacity_) * size_t(channels_));
    block_.resize(size_t(kBlockFrames) * size_t(channels_));
    thread_ = std::thread([this] { Run(); });
    if (!waitForData_) {
      // A network channel starts with its ring filled from what the download holds: a player
      // that fills its playback buffer at once must not find a few blocks and then run dry
      // (a gap right at the start). A source that has less than that keeps the wait short.
      std::unique_lock lock(mutex_);
      filled_.wait_for(lock, std::chrono::milliseconds(kPrimeWaitMs),
                       [this] { return ended_ || count_ + kBlockFrames > capacity_; });
    }
  }

  ~PrefetchDecoder() override {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    space_.notify_all();
    inner_->Cancel();
    thread_.join();
  }

  int Read(float* out, int frames) override {
    std::unique_lock lock(mutex_);
    int done = TakeLocked(out, frames);
    if (done == frames || !waitForData_ || ended_ || quit_) {
      stalled_ = done < frames && !ended_ && !waitForData_;
      return done;
    }
    // The ring ran dry (after an open or a seek, or a reader faster than real time). Rather
    // than wait for the thread, decode the rest here: holding the decoder's lock, the ring
    // cannot gain frames behind our back.
    lock.unlock();
    std::lock_guard innerLock(innerMutex_);
    lock.lock();
    done += TakeLocked(out + size_t(done) * size_t(channels_), frames - done);
    if (done == frames || ended_) return done;
    lock.unlock();
    int want = frames - done;
    int got = std::max(0, inner_->Read(out + size_t(done) * size_t(channels_), want));
    done += got;
    lock.lock();
    if (got < want) ended_ = true;
    return done;
  }

  bool Seek(std::int64_t frame) override {
    std::lock_guard innerLock(innerMutex_);
    if (!inner_->Seek(frame)) return false;
    std::lock_guard lock(mutex_);
    readAt_ = writeAt_ = 0;
    count_ = 0;
    ended_ = false;
    generation_++;
    space_.notify_one();
    return true;
  }

  std::int64_t LengthFrames() const override { return inner_->LengthFrames(); }
  int Rate() const override { return inner_->Rate(); }
  int Channels() const override { return channels_; }
  int OriginalBits() const override { return inner_->OriginalBits(); }
  std::string CodecName() const override { return inner_->CodecName(); }
  float BitrateKbps() const override { return inner_->BitrateKbps(); }
  bool Vbr() const override { return inner_->Vbr(); }
  bool Stalled() const override {
    std::lock_guard lock(mutex_);
    return stalled_;
  }
  std::string Tags(TagType type) const override { return inner_->Tags(type); }
  ByteSource* Source() const override { return inner_->Source(); }

 private:
  // Copies up to `frames` from the ring; caller holds mutex_.
  int TakeLocked(float* out, int frames) {
    int n = int(std::min<std::int64_t>(frames, count_));
    for (int copied = 0; copied < n;) {
      int chunk = int(std::min<std::int64_t>(n - copied, capacity_ - readAt_));
      std::memcpy(out + size_t(copied) * size_t(channels_), ring_.data() + size_t(readAt_) * size_t(channels_),
                  size_t(chunk) * size_t(channels_) * sizeof(float));
      readAt_ = (readAt_ + chunk) % capacity_;
      copied += chunk;
    }
    count_ -= n;
    if (n > 0) space_.notify_one();
    return n;
  }

  void Run() {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        space_.wait(lock, [this] { return quit_ || (!ended_ && count_ + kBlockFrames <= capacity_); });
        if (quit_) return;
      }
      std::unique_lock innerLock(innerMutex_);
      std::uint64_t generation;
      {
        std::lock_guard lock(mutex_);
        generation = generation_;
      }
      int got = inner_->Read(block_.data(), kBlockFrames);
      std::lock_guard lock(mutex_);
      if (generation != generation_) continue;  // a seek came in between
      for (int done = 0; done < got;) {
        int chunk = int(std::min<std::int64_t>(got - done, capacity_ - writeAt_));
        std::memcpy(ring_.data() + size_t(writeAt_) * size_t(channels_), block_.data() + size_t(done) * size_t(channels_),
                    size_t(chunk) * size_t(channels_) * sizeof(float));
        writeAt_ = (writeAt_ + chunk) % capacity_;
        done += chunk;
      }
      count_ += got;
      if (got < kBlockFrames) ended_ = true;
      filled_.notify_all();
    }
  }

  std::unique_ptr<Decoder> inner_;
  const int channels_;
  const bool waitForData_;
  std::int64_t capacity_ = 0;
  std::vector<float> block_;  // prefetch thread only
  std::thread thread_;
  std::mutex innerMutex_;     // guards inner_'s decoding state
  mutable std::mutex mutex_;
  std::condition_variable space_;   // the ring has room
  std::condition_variable filled_;  // the ring gained frames or ended
  // --- guarded by mutex_
  std::vector<float> ring_;
  std::int64_t readAt_ = 0;
  std::int64_t writeAt_ = 0;
  std::int64_t count_ = 0;
  bool ended_ = false;
  bool stalled_ = false;
  bool quit_ = false;
  std::uint64_t generation_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> MakePrefetchDecoder(std::unique_ptr<Decoder> inner, bool waitForData) {
  return std::make_unique<PrefetchDecoder>(std::move(inner), waitForData);
}

}  // namespace sonavik::audio
