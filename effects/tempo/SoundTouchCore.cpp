/*
 * Wraps a SoundTouch instance that stretches and shifts interleaved frames, using SoundTouch's own
 * queues for input and output. Put feeds it, Receive takes processed frames out and runs them
 * through the fade-in, and Finish flushes the rest and blocks further input until Reset or
 * Configure. The fade position is shared between Receive and direct callers of FadeIn, so it
 * advances over whichever frames are played.
 */
#include "effects/tempo/SoundTouchCore.h"

#include <SoundTouch.h>

#include <algorithm>

namespace sonavik {

namespace {
constexpr double kFadeSeconds = 0.005;
}

SoundTouchCore::SoundTouchCore() : st_(std::make_unique<soundtouch::SoundTouch>()) {}

SoundTouchCore::~SoundTouchCore() = default;

bool SoundTouchCore::Configure(int sampleRate, int channels, const SoundTouchOptions& options) {
  // SoundTouch 2.3 takes 1 to 16 channels; below 8 kHz its windows make no sense.
  if (sampleRate < 8000 || sampleRate > 384000 || channels < 1 || channels > 16) return false;
  sampleRate_ = sampleRate;
  channels_ = channels;
  st_->setSampleRate(static_cast<unsigned>(sampleRate));
  st_->setChannels(static_cast<unsigned>(channels));
  // Needs sampleRate_ already set, since the fade length is derived from it.
  SetOptions(options);
  finished_ = false;
  st_->clear();
  return true;
}

void SoundTouchCore::SetOptions(const SoundTouchOptions& options) {
  st_->setSetting(SETTING_USE_AA_FILTER, options.antiAliasFilter ? 1 : 0);
  // The filter length must be a multiple of 8 of at least 8 for SoundTouch.
  int taps = std::clamp(options.aaFilterLength, 8, 128) & ~7;
  // Clearing the low three bits rounds down to a multiple of 8: 37 becomes 32.
  st_->setSetting(SETTING_AA_FILTER_LENGTH, taps);
  st_->setSetting(SETTING_USE_QUICKSEEK, options.quickAlgorithm ? 1 : 0);
  st_->setSetting(SETTING_SEQUENCE_MS, std::clamp(options.sequenceMs, 0, 200));
  st_->setSetting(SETTING_SEEKWINDOW_MS, std::clamp(options.seekWindowMs, 0, 100));
  st_->setSetting(SETTING_OVERLAP_MS, std::clamp(options.overlapMs, 0, 50));
  preventClick_ = options.preventClick;
  // At 44100 Hz this is 220 frames, truncated from 220.5.
  fadeTotal_ = static_cast<std::size_t>(sampleRate_ * kFadeSeconds);
  // Marks the fade as complete, so changing options during a fade ends it at once; only Reset
  // starts one.
  fadeDone_ = fadeTotal_;
}

void SoundTouchCore::SetSpeed(double speed) { st_->setTempo(speed); }

void SoundTouchCore::SetPitch(double semitones) { st_->setPitchSemiTones(semitones); }

void SoundTouchCore::SetRate(double rate) { st_->setRate(rate); }

void SoundTouchCore::Put(const float* samples, std::size_t frames) {
  if (frames > 0 && !finished_) st_->putSamples(samples, static_cast<unsigned>(frames));
}

std::size_t SoundTouchCore::Receive(float* out, std::size_t maxFrames) {
  std::size_t got = st_->receiveSamples(out, static_cast<unsigned>(maxFrames));
  FadeIn(out, got);
  return got;
}

void SoundTouchCore::FadeIn(float* frames, std::size_t count) {
  // A linear fade-in over the first milliseconds after a seek hides the jump.
  for (std::size_t i = 0; i < count && fadeDone_ < fadeTotal_; ++i, ++fadeDone_) {
    // The first frame is silent and, of 220, frame 110 gets half gain. The position persists
    // between calls, so a fade can span several short blocks.
    float gain = static_cast<float>(fadeDone_) / static_cast<float>(fadeTotal_);
    for (int c = 0; c < channels_; ++c) frames[i * channels_ + c] *= gain;
  }
}

std::size_t SoundTouchCore::Available() const { return st_->numSamples(); }

void SoundTouchCore::Finish() {
  if (finished_) return;
  finished_ = true;
  st_->flush();
}

void SoundTouchCore::Reset() {
  st_->clear();
  finished_ = false;
  // Starting at the total skips the fade entirely.
  fadeDone_ = preventClick_ ? 0 : fadeTotal_;
}

}  // namespace sonavik
