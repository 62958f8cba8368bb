/*
 * Mixes a stereo signal with its convolution by a replaceable response. Process wraps Convolve in
 * the on/off fade. Convolve takes a waiting convolver, runs it, runs the old one too while
 * crossfading, then ramps mix and gain frame by frame. Ownership travels through two pointer
 * slots, and a new response is taken only while the return slot is empty.
 */
#include "effects/dsp/ConvolutionStage.h"

#include <algorithm>
#include <cmath>

namespace sonavik::dsp {

namespace {
constexpr int kBlock = 1024;
}

ConvolutionStage::ConvolutionStage(int sampleRate, std::unique_ptr<Convolver> convolver, bool active, float fadeMs)
    : fade_(sampleRate, active, fadeMs),
      current_(std::move(convolver)),
      wet_(2 * kBlock),
      wetPrevious_(2 * kBlock),
      mixStep_(1.0f / std::max(1.0f, 0.01f * sampleRate)) {}

ConvolutionStage::~ConvolutionStage() {
  delete pending_.exchange(nullptr);
  delete retired_.exchange(nullptr);
}

// A null argument withdraws a convolver not yet taken and leaves the playing one in place.
void ConvolutionStage::Offer(std::unique_ptr<Convolver> convolver) {
  CollectRetired();
  delete pending_.exchange(convolver.release(), std::memory_order_acq_rel);
}

void ConvolutionStage::CollectRetired() { delete retired_.exchange(nullptr, std::memory_order_acq_rel); }

void ConvolutionStage::Process(float* samples, int frames, int channels, float mix, float gain) {
  if (channels != 2) return;
  fade_.Process(samples, frames, [&](float* block, int n) { Convolve(block, n, mix, gain); });
}

void ConvolutionStage::Convolve(float* samples, int frames, float mix, float gain) {
  // A waiting response is taken once the previous hand-over has been collected.
  if (!previous_ && retired_.load(std::memory_order_acquire) == nullptr) {
    Convolver* next = pending_.load(std::memory_order_acquire);
    // Offer may swap the pointer after the load; the exchange then fails and a later call takes
    // the newer one.
    if (next && pending_.compare_exchange_strong(next, nullptr, std::memory_order_acq_rel)) {
      previous_ = std::move(current_);
      current_.reset(next);
      crossfade_ = previous_ ? kBlock : 0;
    }
  }
  if (!current_) return;
  if (mix_ < 0.0f) {
    mix_ = mix;
    gain_ = gain;
  }
  for (int done = 0; done < frames;) {
    const int n = std::min(kBlock, frames - done);
    float* x = samples + 2L * done;
    current_->Process(x, wet_.data(), n);
    if (previous_) {
      previous_->Process(x, wetPrevious_.data(), n);
      for (int i = 0; i < n; ++i) {
        const float t = crossfade_ > 0 ? 1.0f - static_cast<float>(crossfade_) / kBlock : 1.0f;
        if (crossfade_ > 0) --crossfade_;
        wet_[2 * i] = wetPrevious_[2 * i] + (wet_[2 * i] - wetPrevious_[2 * i]) * t;
        wet_[2 * i + 1] = wetPrevious_[2 * i + 1] + (wet_[2 * i + 1] - wetPrevious_[2 * i + 1]) * t;
      }
      if (crossfade_ == 0) {
        Convolver* expected = nullptr;
        // The slot was empty when the new response was taken and only this thread fills it.
        // Ownership is released only after the store succeeds.
        if (retired_.compare_exchange_strong(expected, previous_.get(), std::memory_order_acq_rel)) previous_.release();
      }
    }
    for (int i = 0; i < n; ++i) {
      if (mix_ != mix) mix_ = std::fabs(mix - mix_) <= mixStep_ ? mix : mix_ + (mix > mix_ ? mixStep_ : -mixStep_);
      // Covers 1 percent of the remaining distance per frame, then snaps: from 1 to 2 at 44100 Hz
      // it snaps about 0.0045 short of the target.
      if (gain_ != gain) gain_ = std::fabs(gain - gain_) <= mixStep_ * gain ? gain : gain_ + (gain - gain_) * 0.01f;
      const float wetGain = gain_ * mix_, dryGain = 1.0f - mix_;
      x[2 * i] = wet_[2 * i] * wetGain + x[2 * i] * dryGain;
      x[2 * i + 1] = wet_[2 * i + 1] * wetGain + x[2 * i + 1] * dryGain;
    }
    done += n;
  }
}

}  // namespace sonavik::dsp
