#pragma once
// What every effect processor of this folder shares: the on/off fade, protection against
// non-finite samples and denormal stalls, and the parameter block kept for GetParameters.
//
// Threads. Process runs on the engine's playback thread (or a render caller); SetParameters,
// GetParameters and Reset run under the channel's processing lock, never during Process.
// Nothing here allocates after construction.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/AudioEngine.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace sonavik::dsp {

// Flushes denormals to zero (and treats denormal inputs as zero) while it lives, so that a
// decaying filter or reverb tail never slows the processor down by a factor of a hundred.
class DenormalGuard {
 public:
#if defined(__SSE__) || defined(__x86_64__)
  DenormalGuard() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040); }  // FTZ | DAZ
  ~DenormalGuard() { _mm_setcsr(saved_); }

 private:
  unsigned saved_;
#else
  DenormalGuard() = default;
#endif
  DenormalGuard(const DenormalGuard&) = delete;
  DenormalGuard& operator=(const DenormalGuard&) = delete;
};

inline bool IsUsable(float x) { return std::fabs(x) <= 1.0e30f; }  // false for NaN and infinity

// Replaces NaN, infinity and absurd magnitudes by silence. True when something was replaced.
// The common case (nothing to replace) is one branch-free, vectorised pass over the bit
// patterns: without the sign bit, a float's bits order like its magnitude, and NaN and
// infinity lie above every finite value.
inline bool ScrubSamples(float* samples, long count) {
  constexpr std::int32_t kLimitBits = std::bit_cast<std::int32_t>(1.0e30f);
  std::int32_t worst = 0;
  for (long i = 0; i < count; ++i) {
    std::int32_t bits;
    std::memcpy(&bits, samples + i, sizeof bits);
    bits &= 0x7fffffff;
    worst = bits > worst ? bits : worst;
  }
  if (worst <= kLimitBits) return false;
  for (long i = 0; i < count; ++i)
    if (!IsUsable(samples[i])) samples[i] = 0.0f;
  return true;
}

// The channel selector of the parameter blocks: -1 all channels, else a bit mask (bit 0 the
// first channel).
inline bool ChannelSelected(int mask, int channel) { return mask < 0 || (channel < 31 && ((mask >> channel) & 1)); }

// Decibels of amplitude to a factor.
inline float DbToGain(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

// Frames per inner block: faded blocks are mixed through a scratch buffer of this size.
constexpr int kChunkFrames = 1024;

// Base of the FX processors. `Params` is the type's parameter block (FxParams.h) with the
// fields `active` and `fadeMs`. A derived class implements Accept (check and take a new block),
// Run (process in place, full effect) and ClearState (silence every delay line and filter).
template <typename Params>
class SwitchedFx : public audio::FxProcessor {
 public:
  SwitchedFx(int sampleRate, int channels)
      : sampleRate_(sampleRate), channels_(std::max(1, channels)), dry_(static_cast<size_t>(kChunkFrames) * channels_) {}

  void Process(float* samples, int frames, int channels) final {
    if (channels != channels_ || frames <= 0 || !configured_) return;
    DenormalGuard guard;
    ScrubSamples(samples, static_cast<long>(frames) * channels);  // before it reaches any state
    if (gain_ == target_) {
      if (gain_ == 0.0f) {
        if (!cleared_) ClearState();  // a tail left in the lines would sound when switched on
        cleared_ = true;
        return;
      }
      Run(samples, frames);
    } else {
      cleared_ = false;
      for (int done = 0; done < frames;) {
        const int n = std::min(kChunkFrames, frames - done);
        float* block = samples + static_cast<long>(done) * channels_;
        const long count = static_cast<long>(n) * channels_;
        std::memcpy(dry_.data(), block, count * sizeof(float));
        Run(block, n);
        for (int i = 0; i < n; ++i) {
          gain_ = target_ > gain_ ? std::min(target_, gain_ + fadeStep_) : std::max(target_, gain_ - fadeStep_);
          for (int c = 0; c < channels_; ++c) {
            const long at = static_cast<long>(i) * channels_ + c;
            block[at] = dry_[at] + (block[at] - dry_[at]) * gain_;
          }
        }
        done += n;
      }
    }
    if (ScrubSamples(samples, static_cast<long>(frames) * channels)) ClearState();
  }

  bool SetParameters(const void* params) final {
    Params next = *static_cast<const Params*>(params);
    if (!Accept(next)) return false;
    const float target = next.active ? 1.0f : 0.0f;
    if (next.fadeMs <= 0.0f || !std::isfinite(next.fadeMs)) {
      gain_ = target;
      fadeStep_ = 1.0f;
    } else {
      fadeStep_ = static_cast<float>(1000.0 / (next.fadeMs * sampleRate_));
    }
    if (target > 0.0f && gain_ == 0.0f && !cleared_) ClearState();
    target_ = target;
    configured_ = true;
    params_ = next;
    return true;
  }

  bool GetParameters(void* params) const final {
    Params* out = static_cast<Params*>(params);
    *out = params_;
    out->fadedOut = FadedOut();
    return true;
  }

  void Reset() final { ClearState(); }

  // True once a switched-off effect has faded out completely.
  bool FadedOut() const { return gain_ == 0.0f && target_ == 0.0f; }

 protected:
  // Checks and takes a new block; may correct fields in place. False leaves everything as it was.
  virtual bool Accept(Params& params) = 0;
  virtual void Run(float* samples, int frames) = 0;
  virtual void ClearState() = 0;

  const int sampleRate_;
  const int channels_;

 private:
  std::vector<float> dry_;
  Params params_{};
  bool configured_ = false;
  bool cleared_ = true;
  float gain_ = 0.0f;
  float target_ = 0.0f;
  float fadeStep_ = 1.0f;
};

// A gain that glides to a new value over about 10 ms instead of jumping (mix levels, volume).
class SmoothedGain {
 public:
  void Init(float value, int sampleRate) {
    current_ = target_ = value;
    step_ = 1.0f / std::max(1.0f, 0.01f * sampleRate);
  }
  void Set(float value) {
    target_ = value;
    delta_ = (target_ - current_) * step_;
  }
  float Next() {
    if (current_ != target_) {
      current_ += delta_;
      if ((delta_ > 0 && current_ > target_) || (delta_ < 0 && current_ < target_) || delta_ == 0) current_ = target_;
    }
    return current_;
  }
  bool Steady() const { return current_ == target_; }
  float Value() const { return current_; }

 private:
  float current_ = 0.0f;
  float target_ = 0.0f;
  float delta_ = 0.0f;
  float step_ = 0.01f;
};

}  // namespace sonavik::dsp
