/*
 * Records a playing channel without holding up its playback thread. A DSP callback copies float
 * blocks into a lock-free ring, and the tap's own thread drains the ring into the encoder, which
 * does the blocking file work. Stop unhooks the channel first, then lets the thread empty the
 * ring, finish the file and fill in the result. The thread also ends when the channel is freed or
 * a write fails, and reports that through the callback given to Attach; Stop then still joins it
 * and returns the result.
 */
#include "recording/EncoderTap.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/AudioEngine.h"
#include "platform/Log.h"
#include "recording/SampleRing.h"

namespace sonavik {

namespace {
constexpr int kRingSeconds = 4;      // queued audio the encoder may fall behind by
constexpr int kChunkFrames = 4096;   // frames handed to the encoder at once
constexpr auto kIdleWait = std::chrono::milliseconds(20);
}  // namespace

std::unique_ptr<AudioEncoder> CreateEncoder(int format, OutputFile file, const EncoderFormat& settings) {
  switch (format) {
    case kRecordMp3: return CreateMp3Encoder(std::move(file), settings);
    case kRecordOgg: return CreateVorbisEncoder(std::move(file), settings);
    case kRecordFlac: return CreateFlacEncoder(std::move(file), settings);
    default: return CreateWavEncoder(std::move(file), settings);
  }
}

// State of one recording. The tap and the DSP callback each own a share, so the ring outlives a
// callback that is still hooked. The thread has only a plain pointer and must be joined before the
// last share goes.
struct EncoderTap::Shared {
  Shared(std::size_t capacity, int channels) : ring(capacity), channels(channels) {}

  // ---- shared with the playback thread (lock-free)
  SampleRing ring;
  const int channels;
  std::atomic<bool> closed{false};  // the slot takes no more samples
  std::atomic<std::int64_t> dropped{0};
  std::atomic<bool> ended{false};   // the thread finished on its own

  // ---- set once at Attach, then read by the thread
  std::uint32_t channel = 0;
  audio::DspHandle dsp = 0;
  audio::SyncHandle freeSync = 0;
  std::unique_ptr<AudioEncoder> encoder;
  std::function<void()> onEnded;
  std::string path;
  std::thread thread;

  std::mutex mutex;
  std::condition_variable wake;
  // --- guarded by mutex
  bool stopRequested = false;
  bool stoppedByUser = false;
  bool channelFreed = false;

  // Written by the thread before it ends; read after join.
  TapResult result;
  bool joined = false;

  // Flags are only ever set, so a user stop and a freed channel are both remembered, in whichever
  // order they come. Audio already in the ring is still encoded.
  void RequestStop(bool byUser, bool freed) {
    closed.store(true, std::memory_order_relaxed);
    {
      std::lock_guard lock(mutex);
      stopRequested = true;
      if (byUser) stoppedByUser = true;
      if (freed) channelFreed = true;
    }
    wake.notify_one();
  }
};

// ---- GUI thread ---------------------------------------------------------------------------

std::unique_ptr<EncoderTap> EncoderTap::Attach(std::uint32_t channel, std::unique_ptr<AudioEncoder> encoder,
                                               const EncoderFormat& format, std::function<void()> onEnded,
                                               int* error) {
  // Counted in floats, not frames: 44100 Hz stereo gives 44100 * 2 * 4 = 352800.
  const std::size_t capacity = static_cast<std::size_t>(format.rate) * format.channels * kRingSeconds;
  std::unique_ptr<EncoderTap> tap(new EncoderTap);
  auto shared = std::make_shared<Shared>(capacity, format.channels);
  tap->shared_ = shared;
  shared->channel = channel;
  shared->path = encoder->Path();
  shared->encoder = std::move(encoder);
  shared->onEnded = std::move(onEnded);

  // ---- playback thread: copy the block, or count it as dropped.
  auto slot = [raw = shared.get(), keep = shared](audio::DspHandle, audio::Handle, float* samples, int frames,
                                                 int channels) {
    if (raw->closed.load(std::memory_order_relaxed) || frames <= 0) return;
    if (channels != raw->channels) {
      raw->dropped.fetch_add(frames, std::memory_order_relaxed);
      return;
    }
    // Rounded down to whole frames so the channels stay in step: 401 free floats in stereo take
    // 200 frames. Of a block of 300, the first 200 are queued and 100 count as dropped.
    const std::size_t room = raw->ring.WriteSpace() / static_cast<std::size_t>(channels);
    const std::size_t fits = static_cast<std::size_t>(frames) < room ? static_cast<std::size_t>(frames) : room;
    raw->ring.Write(samples, fits * channels);
    if (fits < static_cast<std::size_t>(frames)) {
      raw->dropped.fetch_add(static_cast<std::int64_t>(frames - fits), std::memory_order_relaxed);
    }
  };
  // ---- the thread that frees the channel: only flags and a wake-up.
  auto freed = [weak = std::weak_ptr<Shared>(shared)](audio::SyncHandle, audio::Handle) {
    if (auto s = weak.lock()) s->RequestStop(false, true);
  };

  // The thread reads the fields set above without the lock, so they must be complete before it
  // starts.
  shared->thread = std::thread([raw = shared.get()] { EncoderTap::RunThread(*raw); });
  shared->freeSync = audio::ChannelSetSync(channel, audio::kSyncFree, freed);
  // Without the free notice the DSP is not hooked, as the thread would not learn that its channel
  // is gone.
  shared->dsp = shared->freeSync ? audio::ChannelSetDsp(channel, slot, kRecorderTapPriority) : 0;
  if (!shared->dsp) {
    if (error) *error = audio::LastError() ? audio::LastError() : audio::kErrorHandle;
    if (shared->freeSync) audio::ChannelRemoveSync(channel, shared->freeSync);
    shared->freeSync = 0;
    // Posing as a user stop keeps `onEnded` from being called for a recording that never began.
    // The join must precede the deletion, because the thread still finishes the file.
    shared->RequestStop(true, false);
    shared->thread.join();
    shared->joined = true;
    ::unlink(shared->path.c_str());
    return nullptr;
  }
  if (error) *error = 0;
  return tap;
}

EncoderTap::~EncoderTap() {
  // A tap dropped without Stop still completes its file; the join blocks until that is done.
  if (shared_ && !shared_->joined) {
    shared_->RequestStop(true, false);
    shared_->thread.join();
    shared_->joined = true;
  }
}

TapResult EncoderTap::Stop() {
  Shared& s = *shared_;
  // The DSP is removed before RequestStop closes the slot, so blocks are copied up to the removal.
  // A second call just returns the stored result.
  if (!s.joined) {
    // The channel may be gone already; removing then fails harmlessly.
    if (s.dsp) audio::ChannelRemoveDsp(s.channel, s.dsp);
    if (s.freeSync) audio::ChannelRemoveSync(s.channel, s.freeSync);
    s.RequestStop(true, false);
    s.thread.join();
    s.joined = true;
  }
  return s.result;
}

bool EncoderTap::HasEnded() const { return shared_->ended.load(std::memory_order_acquire); }
const std::string& EncoderTap::Path() const { return shared_->path; }

// ---- the tap's thread ----------------------------------------------------------------------

void EncoderTap::RunThread(Shared& s) {
  const int channels = s.channels;
  std::vector<float> chunk(static_cast<std::size_t>(kChunkFrames) * channels);
  TapResult& r = s.result;
  r.path = s.path;
  bool failed = false;
  std::int64_t droppedLogged = 0;
  // Set 10 seconds back so that the first drop is logged without the one-second delay.
  auto lastDropLog = std::chrono::steady_clock::now() - std::chrono::seconds(10);

  for (;;) {
    const std::size_t got = s.ring.Read(chunk.data(), chunk.size());
    if (got > 0) {
      const int frames = static_cast<int>(got / static_cast<std::size_t>(channels));
      if (!s.encoder->Write(chunk.data(), frames)) {
        failed = true;
        break;
      }
      r.framesWritten += frames;
      // Reads again without looking at the flags, so a backlog is worked off before a stop takes
      // effect.
      continue;
    }
    const std::int64_t dropped = s.dropped.load(std::memory_order_relaxed);
    if (dropped > droppedLogged && std::chrono::steady_clock::now() - lastDropLog > std::chrono::seconds(1)) {
      LogFormat("RECORD", "%lld frames dropped so far: the encoder could not keep up",
                static_cast<long long>(dropped));
      droppedLogged = dropped;
      lastDropLog = std::chrono::steady_clock::now();
    }
    std::unique_lock lock(s.mutex);
    if (s.stopRequested) {
      // Samples may have arrived since the empty read above, so the ring is checked once more
      // before ending.
      if (s.ring.ReadAvailable() == 0) break;
      continue;
    }
    // The slot does not signal new samples, so this polls every 20 ms, short beside the 4 seconds
    // the ring is sized for. The flag was checked under the same lock, so a stop request cannot
    // slip in unnoticed before the wait.
    s.wake.wait_for(lock, kIdleWait);
  }

  // A failed write: the slot stops copying; nothing more will be read.
  s.closed.store(true, std::memory_order_relaxed);
  // Also runs after a failed write, to complete what is on disk; `complete` stays false even if
  // this succeeds.
  const bool finished = s.encoder->Finish();
  r.complete = finished && !failed;
  r.writeError = s.encoder->WriteError();
  r.framesDropped = s.dropped.load(std::memory_order_relaxed);
  s.encoder.reset();
  if (r.framesDropped > 0) {
    LogFormat("RECORD", "Recording %s: %lld frames dropped in all", r.path.c_str(),
              static_cast<long long>(r.framesDropped));
  }
  if (!r.complete) {
    LogFormat("RECORD", "Recording %s stopped: write failed (%s)", r.path.c_str(), std::strerror(r.writeError));
  }
  bool byUser;
  {
    std::lock_guard lock(s.mutex);
    byUser = s.stoppedByUser;
    r.channelFreed = s.channelFreed;
  }
  // Follows the last write to the result. The release pairs with the acquire in HasEnded, so a
  // caller that sees true also sees the result filled in.
  s.ended.store(true, std::memory_order_release);
  // Runs on this thread, so it must not call Stop or destroy the tap: the thread would join
  // itself.
  if (!byUser && s.onEnded) s.onEnded();
}

}  // namespace sonavik
