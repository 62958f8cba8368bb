#include "effects/tempo/SpeedyCore.h"

#include <sonic.h>

#include <algorithm>
#include <cmath>

namespace sonavik {

namespace {
constexpr double kMinSpeed = 0.1;
constexpr double kMaxSpeed = 6.0;
constexpr std::size_t kChunkFrames = 4096;
constexpr std::size_t kMinPauseKeep = 64;  // frames
constexpr std::size_t kPauseFade = 64;     // frames, about 1.5 ms
}  // namespace

// Sonic works on 16-bit samples and converts float input without a limit, so a sample
// beyond full scale (a normalised or boosted source, a decoder's overshoot) would wrap round
// to the other sign: a loud crack. A block that holds such a sample is limited to full scale
// first; the others, nearly all, go to sonic as they are.
void SpeedyCore::WriteSonic(const float* samples, std::size_t frames) {
  while (frames > 0) {
    const std::size_t n = std::min(frames, kChunkFrames);
    const std::size_t count = n * static_cast<std::size_t>(channels_);
    unsigned outside = 0;
    for (std::size_t i = 0; i < count; ++i) outside += !(std::fabs(samples[i]) <= 1.0f);  // NaN too
    const float* data = samples;
    if (outside > 0) {
      for (std::size_t i = 0; i < count; ++i) {
        const float v = samples[i];
        limited_[i] = v >= -1.0f ? std::min(v, 1.0f) : -1.0f;  // NaN goes to the lower limit
      }
      data = limited_.data();
    }
    // Sonic only reads the samples; its interface is not const-correct.
    sonicWriteFloatToStream(stream_.get(), const_cast<float*>(data), static_cast<int>(n));
    samples += count;
    frames -= n;
  }
}

void SpeedyCore::SonicFree::operator()(sonicStreamStruct* stream) const { sonicDestroyStream(stream); }

SpeedyCore::SpeedyCore() = default;
SpeedyCore::~SpeedyCore() = default;

bool SpeedyCore::Configure(int sampleRate, int channels, bool nonlinear) {
  if (sampleRate < 8000 || sampleRate > 384000 || channels < 1 || channels > 32) return false;
  sampleRate_ = sampleRate;
  channels_ = channels;
  nonlinear_ = nonlinear;
  limited_.resize(kChunkFrames * channels_);
  if (nonlinear_) {
    analysis_.Configure(sampleRate, channels);
    // Sonic processes a stretch once twice its longest pitch period lies beyond it.
    std::size_t maxRequired = 2 * static_cast<std::size_t>(sampleRate / SONIC_MIN_PITCH);
    lag_ = (maxRequired + analysis_.HopFrames() / 2) / analysis_.HopFrames();
    bufferedIn_ = static_cast<double>(maxRequired) / 2.0;
    delayed_.assign(lag_ + 1, speed_);
    pending_.reserve(analysis_.HopFrames() * channels_);
    shortened_.reserve(analysis_.HopFrames() * channels_);
  }
  return CreateStream();
}

bool SpeedyCore::CreateStream() {
  stream_.reset(sonicCreateStream(sampleRate_, channels_));
  if (!stream_) return false;
  ApplySpeed(speed_);
  pending_.clear();
  if (nonlinear_) {
    analysis_.Reset();
    std::fill(delayed_.begin(), delayed_.end(), speed_);
    delayedHead_ = 0;
  }
  written_ = 0;
  targetOut_ = 0.0;
  actualOut_ = 0.0;
  trace_.clear();
  stretched_.clear();
  readPos_ = 0.0;
  ready_.clear();
  readyRead_ = 0;
  finished_ = false;
  return true;
}

void SpeedyCore::ApplySpeed(double speed) {
  // The resampler shortens by the pitch factor; sonic does the rest.
  sonicSetSpeed(stream_.get(), static_cast<float>(speed / pitch_));
}

void SpeedyCore::SetSpeed(double speed) {
  speed_ = std::clamp(speed, kMinSpeed, kMaxSpeed);
  if (stream_ && !nonlinear_) ApplySpeed(speed_);
}

void SpeedyCore::SetPitch(double semitones) {
  pitch_ = std::pow(2.0, std::clamp(semitones, -24.0, 24.0) / 12.0);
  if (stream_ && !nonlinear_) ApplySpeed(speed_);
}

void SpeedyCore::WriteHop(const float* samples, std::size_t frames) {
  // Sonic still holds some of the input written; its share is not expected out yet.
  double error = actualOut_ - std::max(0.0, targetOut_ - bufferedIn_ / speed_);
  double decided = analysis_.NextSpeed(samples, frames, speed_, error);
  targetOut_ += static_cast<double>(frames) / speed_;
  if (keepTrace_) trace_.push_back(decided);
  // A pause to be played faster than the average loses its middle here and goes through
  // sonic at the average speed: the same duration, without sonic's pitch search on noise.
  const float* data = samples;
  std::size_t count = frames;
  double sonicSpeed = decided;
  if (analysis_.LastQuiet() && decided > speed_ * 1.01) {
    auto keep = static_cast<std::size_t>(std::llround(static_cast<double>(frames) * speed_ / decided));
    if (keep >= kMinPauseKeep && keep < frames) {
      count = ShortenPause(samples, frames, keep);
      data = shortened_.data();
      sonicSpeed = speed_;
    }
  }
  delayed_[delayedHead_] = sonicSpeed;
  delayedHead_ = (delayedHead_ + 1) % delayed_.size();
  // The oldest entry is the decision for the hop sonic is working on now.
  ApplySpeed(written_ >= lag_ ? delayed_[delayedHead_] : speed_);
  WriteSonic(data, count);
  ++written_;
}

std::size_t SpeedyCore::ShortenPause(const float* samples, std::size_t frames, std::size_t keep) {
  // Keeps the first and the last part of the hop, crossfaded where they meet, so the hop
  // still joins its neighbours where it did.
  const std::size_t head = keep / 2;
  const std::size_t tail = keep - head;
  const std::size_t fade = std::min({kPauseFade, head, tail});
  const std::size_t tailStart = frames - tail;  // >= head, since keep < frames
  shortened_.resize(keep * channels_);
  std::copy_n(samples, (head - fade) * channels_, shortened_.begin());
  for (std::size_t j = 0; j < fade; ++j) {
    float t = (static_cast<float>(j) + 0.5f) / static_cast<float>(fade);
    for (int c = 0; c < channels_; ++c) {
      float from = samples[(head - fade + j) * channels_ + c];
      float to = samples[(tailStart - fade + j) * channels_ + c];
      shortened_[(head - fade + j) * channels_ + c] = from + (to - from) * t;
    }
  }
  std::copy_n(samples + tailStart * channels_, tail * channels_, shortened_.begin() + head * channels_);
  return keep;
}

void SpeedyCore::Put(const float* samples, std::size_t frames) {
  if (!stream_ || finished_ || frames == 0) return;
  if (!nonlinear_) {
    WriteSonic(samples, frames);
    Drain();
    return;
  }
  const std::size_t hop = analysis_.HopFrames();
  const std::size_t hopSamples = hop * channels_;
  const float* cursor = samples;
  std::size_t left = frames * channels_;
  if (!pending_.empty()) {
    ReadSonic();
    std::size_t take = std::min(left, hopSamples - pending_.size());
    pending_.insert(pending_.end(), cursor, cursor + take);
    cursor += take;
    left -= take;
    if (pending_.size() < hopSamples) return;
    WriteHop(pending_.data(), hop);
    pending_.clear();
  }
  for (; left >= hopSamples; left -= hopSamples, cursor += hopSamples) {
    WriteHop(cursor, hop);
    ReadSonic();
  }
  pending_.insert(pending_.end(), cursor, cursor + left);
  Drain();
}

void SpeedyCore::ReadSonic() {
  // At the normal pitch the resampler has nothing to do: sonic's output goes straight to
  // what Receive hands out.
  const bool direct = pitch_ == 1.0 && readPos_ == 0.0 && stretched_.empty();
  if (direct) DropReceived();
  SampleVector& into = direct ? ready_ : stretched_;
  for (;;) {
    const int available = sonicSamplesAvailable(stream_.get());
    if (available <= 0) break;
    const std::size_t at = into.size();
    into.resize(at + static_cast<std::size_t>(available) * channels_);
    const int got = sonicReadFloatFromStream(stream_.get(), into.data() + at, available);
    into.resize(at + static_cast<std::size_t>(std::max(got, 0)) * channels_);
    if (got <= 0) break;
    actualOut_ += got / pitch_;
  }
}

void SpeedyCore::DropReceived() {
  // Received output goes before the buffer grows.
  if (readyRead_ > 0 && readyRead_ >= ready_.size() / 2) {
    ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(readyRead_));
    readyRead_ = 0;
  }
}

void SpeedyCore::Drain() {
  ReadSonic();
  Resample(false);
}

void SpeedyCore::Resample(bool final) {
  DropReceived();
  const std::size_t have = stretched_.size() / channels_;
  if (pitch_ == 1.0 && readPos_ == 0.0) {
    ready_.insert(ready_.end(), stretched_.begin(), stretched_.end());
    stretched_.clear();
    return;
  }
  // Cubic (Catmull-Rom) interpolation between frames i and i+1, with i-1 and i+2 around
  // them; frames beyond the end count as silence at the very end of the stream.
  auto at = [&](std::ptrdiff_t frame, int c) -> float {
    if (frame < 0) frame = 0;
    return static_cast<std::size_t>(frame) < have ? stretched_[frame * channels_ + c] : 0.0f;
  };
  const double limit = final ? static_cast<double>(have) : static_cast<double>(have) - 2.0;
  while (readPos_ < limit) {
    auto i = static_cast<std::ptrdiff_t>(readPos_);
    float t = static_cast<float>(readPos_ - static_cast<double>(i));
    for (int c = 0; c < channels_; ++c) {
      float p0 = at(i - 1, c), p1 = at(i, c), p2 = at(i + 1, c), p3 = at(i + 2, c);
      float value = p1 + 0.5f * t * (p2 - p0 + t * (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3 + t * (3.0f * (p1 - p2) + p3 - p0)));
      ready_.push_back(value);
    }
    readPos_ += pitch_;
  }
  // Keep one frame before the read position for the next interpolation.
  auto keepFrom = static_cast<std::size_t>(std::max(0.0, std::floor(readPos_) - 1.0));
  keepFrom = std::min(keepFrom, have);
  stretched_.erase(stretched_.begin(), stretched_.begin() + static_cast<std::ptrdiff_t>(keepFrom * channels_));
  readPos_ -= static_cast<double>(keepFrom);
}

std::size_t SpeedyCore::Receive(float* out, std::size_t maxFrames) {
  std::size_t n = std::min(maxFrames, Available());
  std::copy_n(ready_.data() + readyRead_, n * channels_, out);
  readyRead_ += n * channels_;
  if (readyRead_ == ready_.size()) {
    ready_.clear();
    readyRead_ = 0;
  }
  return n;
}

void SpeedyCore::Finish() {
  if (!stream_ || finished_) return;
  finished_ = true;
  if (nonlinear_) {
    if (!pending_.empty()) WriteHop(pending_.data(), pending_.size() / channels_);
    pending_.clear();
    ReadSonic();
    // What sonic still holds is flushed at the speed that makes the whole come out at the
    // average speed, within reason.
    double owed = targetOut_ - actualOut_;
    double held = bufferedIn_ * 2.0;
    double speed = owed > 1.0 ? held / owed : speed_ * 3.0;
    ApplySpeed(std::clamp(speed, std::max(kMinSpeed, speed_ / 3.0), speed_ * 3.0));
  }
  sonicFlushStream(stream_.get());
  ReadSonic();
  Resample(true);
  stretched_.clear();
  readPos_ = 0.0;
}

void SpeedyCore::Reset() {
  if (stream_) CreateStream();
}

}  // namespace sonavik
