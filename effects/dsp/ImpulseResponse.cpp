/*
 * Decodes an audio file completely into separate left and right float vectors, and converts such a
 * vector to another sample rate in a single call. The reader pulls interleaved chunks from a
 * decoding channel into one buffer, holds the byte limit both before and during decoding, then
 * splits the frames into the two sides and refuses non-finite samples. Resampling is a separate
 * step that handles one side at a time.
 */
#include "effects/dsp/ImpulseResponse.h"

#include <soxr.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "engine/AudioEngine.h"

namespace sonavik::dsp {

namespace {

// Frees a decoding channel when it goes out of scope.
class ScopedChannel {
 public:
  // Takes ownership of the handle. Copying is deleted because two owners would free the same
  // channel twice.
  explicit ScopedChannel(audio::Handle handle) : handle_(handle) {}
  ~ScopedChannel() {
    if (handle_) audio::StreamFree(handle_);
  }
  ScopedChannel(const ScopedChannel&) = delete;
  ScopedChannel& operator=(const ScopedChannel&) = delete;
  audio::Handle get() const { return handle_; }

 private:
  audio::Handle handle_;
};

}  // namespace

bool ReadImpulseResponse(const std::string& path, ImpulseResponse* response, ImpulseResponseError* error) {
  *error = ImpulseResponseError::Open;
  ScopedChannel channel(audio::StreamCreateFile(path, audio::kStreamDecode | audio::kSampleFloat | audio::kUnicode));
  if (!channel.get()) return false;
  audio::ChannelInfo info;
  if (!audio::ChannelGetInfo(channel.get(), &info) || info.chans < 1 || info.freq <= 0) return false;
  // A negative length passes both tests below, so such a file is bounded by the check inside the
  // read loop alone.
  const std::int64_t length = audio::ChannelGetLength(channel.get());
  if (length == 0) {
    *error = ImpulseResponseError::Empty;
    return false;
  }
  if (length > kMaxImpulseResponseBytes) {
    *error = ImpulseResponseError::TooLarge;
    return false;
  }
  // The length may be unknown or an estimate: read until the end, stopping at the limit.
  std::vector<float> data;
  if (length > 0) data.reserve(static_cast<std::size_t>(length / 4));
  // Room for 16384 whole frames: a stereo file gets 32768 floats, or 131072 bytes per call.
  std::vector<float> chunk(16384 * static_cast<std::size_t>(info.chans));
  // Set once for the whole read but tested only when a call brings no data, so a long file that
  // keeps delivering is not cut off.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const std::int64_t got = audio::ChannelGetData(channel.get(), chunk.data(),
                                                   static_cast<std::uint32_t>(chunk.size() * 4) | audio::kDataFloat);
    if (got < 0) break;  // the end (or a decoding error after some data)
    if (got == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    // Tested before the append, so the buffer cannot grow past the limit.
    if (static_cast<std::int64_t>(data.size() * 4) + got > kMaxImpulseResponseBytes) {
      *error = ImpulseResponseError::TooLarge;
      return false;
    }
    data.insert(data.end(), chunk.begin(), chunk.begin() + got / 4);
  }
  // Integer division drops an incomplete last frame.
  const std::size_t frames = data.size() / static_cast<std::size_t>(info.chans);
  if (frames == 0) {
    *error = ImpulseResponseError::Empty;
    return false;
  }
  // The response is filled before its samples are checked, so its contents count only when the
  // function returns true.
  response->path = path;
  response->sampleRate = info.freq;
  response->stereo = info.chans >= 2;
  response->left.resize(frames);
  response->right.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const float* frame = data.data() + i * info.chans;
    response->left[i] = frame[0];
    response->right[i] = response->stereo ? frame[1] : frame[0];
    if (!std::isfinite(response->left[i]) || !std::isfinite(response->right[i])) {
      *error = ImpulseResponseError::Damaged;
      return false;
    }
  }
  *error = ImpulseResponseError::None;
  return true;
}

std::vector<float> ResampleResponse(const std::vector<float>& samples, int fromRate, int toRate) {
  if (fromRate == toRate || samples.empty()) return samples;
  if (fromRate <= 0 || toRate <= 0) return {};
  // One second from 44100 to 48000 Hz gives 48000 + 16 frames of room; `done` then trims the
  // vector to what was really written.
  const std::size_t outFrames =
      static_cast<std::size_t>(std::ceil(static_cast<double>(samples.size()) * toRate / fromRate)) + 16;
  std::vector<float> out(outFrames);
  std::size_t done = 0;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_error_t failed = soxr_oneshot(fromRate, toRate, 1, samples.data(), samples.size(), nullptr, out.data(),
                                           out.size(), &done, &io, &quality, nullptr);
  if (failed) return {};
  out.resize(done);
  return out;
}

}  // namespace sonavik::dsp
