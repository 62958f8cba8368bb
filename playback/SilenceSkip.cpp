/*
 * Shortens long pauses in place as buffers pass through. While enabled, Process copies each frame
 * into a hop, and EndHop lets the analysis judge every full hop, which lengthens or ends the quiet
 * run. Once the run reaches the threshold, frames are left out until the short power window rises
 * above the gate. Hop, window and run carry over between calls, so a pause may span several
 * buffers.
 */
#include "playback/SilenceSkip.h"

#include <algorithm>
#include <cstring>

namespace sonavik {

// Rate and channel count are raised to at least one because both are divisors later. The starting
// threshold is half a second, so 24000 frames at 48 kHz.
SilenceSkipper::SilenceSkipper(int sampleRate, int channels)
    : rate_(std::max(1, sampleRate)), channels_(std::max(1, channels)), thresholdFrames_(rate_ / 2) {
  analysis_.Configure(rate_, channels_);
  hop_.assign(analysis_.HopFrames() * size_t(channels_), 0.0f);
  onsetPowers_.assign(kOnsetFrames, 0.0);
}

void SilenceSkipper::SetThresholdSeconds(double seconds) {
  thresholdFrames_.store(static_cast<std::int64_t>(std::clamp(seconds, 0.1, 10.0) * rate_));
}

double SilenceSkipper::SavedSeconds() const { return static_cast<double>(savedFrames_.load()) / rate_; }

void SilenceSkipper::Reset() {
  analysis_.Reset();
  hopFill_ = 0;
  std::fill(onsetPowers_.begin(), onsetPowers_.end(), 0.0);
  onsetAt_ = 0;
  onsetSum_ = 0.0;
  gatePower_ = 1e-8;
  quietRun_ = 0;
  dropping_ = false;
}

void SilenceSkipper::SourceChanged() {
  Reset();
  savedFrames_.store(0);
}

void SilenceSkipper::EndHop() {
  // The returned speed is not needed: the call is made for the gate and the quiet verdict read
  // below.
  analysis_.NextSpeed(hop_.data(), hopFill_, 1.0, 0.0);
  gatePower_ = analysis_.QuietPower();
  hopFill_ = 0;
  if (!analysis_.LastQuiet()) {
    quietRun_ = 0;
    dropping_ = false;
    return;
  }
  quietRun_ += static_cast<std::int64_t>(analysis_.HopFrames());
  if (quietRun_ >= thresholdFrames_.load()) dropping_ = true;
}

int SilenceSkipper::Process(float* samples, int frames, int channels) {
  const bool enabled = enabled_.load();
  if (enabled != wasEnabled_) {
    wasEnabled_ = enabled;
    Reset();
  }
  if (!enabled || channels != channels_) return frames;
  const std::size_t hopFrames = analysis_.HopFrames();
  const size_t frameSamples = size_t(channels);
  int kept = 0;
  std::int64_t dropped = 0;
  for (int i = 0; i < frames; ++i) {
    const float* frame = samples + size_t(i) * frameSamples;
    std::memcpy(hop_.data() + hopFill_ * frameSamples, frame, frameSamples * sizeof(float));
    double power = 0.0;
    for (size_t c = 0; c < frameSamples; ++c) power += double(frame[c]) * double(frame[c]);
    power /= double(frameSamples);
    // The oldest power leaves the sum before its slot is overwritten.
    onsetSum_ += power - onsetPowers_[onsetAt_];
    onsetPowers_[onsetAt_] = power;
    onsetAt_ = (onsetAt_ + 1) % onsetPowers_.size();

    bool keep = true;
    if (dropping_) {
      if (onsetSum_ / kOnsetFrames > gatePower_) {
        dropping_ = false;
        quietRun_ = 0;
      } else {
        keep = false;
      }
    }
    if (keep) {
      if (kept != i) std::memmove(samples + size_t(kept) * frameSamples, frame, frameSamples * sizeof(float));
      ++kept;
    } else {
      ++dropped;
    }
    // Dropped frames fill the hop too, so the gate follows the source and not the shortened
    // output.
    if (++hopFill_ == hopFrames) EndHop();
  }
  if (dropped > 0) savedFrames_.fetch_add(dropped);
  return kept;
}

}  // namespace sonavik
