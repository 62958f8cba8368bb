/*
 * Stretches time and shifts pitch through a Rubber Band stretcher, taking interleaved frames in
 * and queueing interleaved frames in a FIFO. Put splits input into blocks, Process spreads each
 * over planar buffers, and Drain moves whatever the stretcher has ready into the FIFO, from which
 * Receive copies. The first Put or Finish after a Reset primes the stretcher with silence, and the
 * matching delay is cut from the output. Running totals of expected and kept frames let Finish
 * trim the end to length.
 */
#include "effects/tempo/RubberBandCore.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>

namespace sonavik {

using RubberBand::RubberBandStretcher;

namespace {
// The lower bound also keeps 1.0 / speed_ finite: the time ratio stays between 0.1 and 10.
constexpr double kMinSpeed = 0.1;
constexpr double kMaxSpeed = 10.0;
// Limits below this keep few harmonics as such: the stretcher then favours crispness
// (independent phases, shorter windows) over the harmonic structure.
constexpr int kLowTonalityHz = 4000;
}  // namespace

StretchBlock PresetBlock(int preset, double sampleRate) {
  // A rate of 48000.7 counts as 48000, giving blocks of 4800 frames for preset 1 and 5760 for any
  // other value.
  double rate = std::trunc(sampleRate);
  if (preset == 1) return {static_cast<std::size_t>(rate * 0.1), static_cast<std::size_t>(rate * 0.04)};
  return {static_cast<std::size_t>(rate * 0.12), static_cast<std::size_t>(rate * 0.03)};
}

int RubberBandOptionsFor(const RubberBandSetup& setup) {
  int options = RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionThreadingNever;
  // Zero means no limit and so is not a low one: 3999 is low, 0 and 4000 are not.
  bool lowLimit = setup.tonalityLimitHz > 0 && setup.tonalityLimitHz < kLowTonalityHz;
  if (setup.preset == 1) {
    options |= RubberBandStretcher::OptionEngineFaster;
    options |= lowLimit ? RubberBandStretcher::OptionPhaseIndependent | RubberBandStretcher::OptionPitchHighSpeed
                        : RubberBandStretcher::OptionPhaseLaminar | RubberBandStretcher::OptionPitchHighQuality;
  } else {
    options |= RubberBandStretcher::OptionEngineFiner;
    options |= lowLimit ? RubberBandStretcher::OptionWindowShort : RubberBandStretcher::OptionWindowStandard;
  }
  return options;
}

RubberBandCore::RubberBandCore() = default;
RubberBandCore::~RubberBandCore() = default;

bool RubberBandCore::Configure(int sampleRate, int channels, const RubberBandSetup& setup) {
  if (sampleRate < 8000 || sampleRate > 384000 || channels < 1 || channels > 32) return false;
  channels_ = channels;
  // A new stretcher takes over the ratio and pitch of the one it replaces.
  double ratio = stretcher_ ? stretcher_->getTimeRatio() : 1.0;
  double pitch = stretcher_ ? stretcher_->getPitchScale() : 1.0;
  stretcher_ = std::make_unique<RubberBandStretcher>(static_cast<std::size_t>(sampleRate), channels,
                                                     RubberBandOptionsFor(setup), ratio, pitch);
  maxBlock_ = std::max<std::size_t>(PresetBlock(setup.preset, sampleRate).block, 256);
  stretcher_->setMaxProcessSize(maxBlock_);
  // The pointer arrays below refer to these buffers, so a buffer must not be reallocated without
  // refreshing its pointer.
  planarIn_.assign(channels, std::vector<float>(maxBlock_));
  planarOut_.assign(channels, std::vector<float>(maxBlock_));
  inPointers_.resize(channels);
  outPointers_.resize(channels);
  for (int c = 0; c < channels; ++c) {
    inPointers_[c] = planarIn_[c].data();
    outPointers_[c] = planarOut_[c].data();
  }
  // Any queued samples are laid out for the previous channel count, so they must go.
  Reset();
  return true;
}

void RubberBandCore::SetSpeed(double speed) {
  speed_ = std::clamp(speed, kMinSpeed, kMaxSpeed);
  // The ratio is output length over input length, the inverse of speed: speed 2 gives 0.5.
  if (stretcher_) stretcher_->setTimeRatio(1.0 / speed_);
}

void RubberBandCore::SetPitch(double semitones) {
  // Twelve semitones double the frequency; -12 gives a scale of 0.5.
  if (stretcher_) stretcher_->setPitchScale(std::pow(2.0, semitones / 12.0));
}

// startPad_ and dropLeft_ keep their old values here; Prime sets both before the next block is
// processed.
void RubberBandCore::Reset() {
  fifo_.clear();
  fifoRead_ = 0;
  primed_ = false;
  finished_ = false;
  expected_ = 0.0;
  produced_ = 0;
  if (stretcher_) stretcher_->reset();
}

void RubberBandCore::Prime() {
  // Ask for the pad and delay with the speed and pitch in force, as the stretcher wants.
  primed_ = true;
  startPad_ = stretcher_->getPreferredStartPad();
  dropLeft_ = stretcher_->getStartDelay();
  // After a Reset these buffers can still hold earlier audio, which would otherwise be fed as the
  // pad.
  for (auto& channel : planarIn_) std::fill(channel.begin(), channel.end(), 0.0f);
  for (std::size_t left = startPad_; left > 0;) {
    std::size_t n = std::min(left, maxBlock_);
    stretcher_->process(inPointers_.data(), n, false);
    Drain();
    left -= n;
  }
}

// `frames` must not exceed maxBlock_, the size of the planar buffers; Put splits its input
// accordingly.
void RubberBandCore::Process(const float* samples, std::size_t frames) {
  for (int c = 0; c < channels_; ++c) {
    float* dst = planarIn_[c].data();
    for (std::size_t i = 0; i < frames; ++i) dst[i] = samples[i * channels_ + c];
  }
  stretcher_->process(inPointers_.data(), frames, false);
  Drain();
}

void RubberBandCore::Drain() {
  for (;;) {
    int ready = stretcher_->available();
    if (ready <= 0) return;
    std::size_t n = stretcher_->retrieve(outPointers_.data(), std::min<std::size_t>(ready, maxBlock_));
    if (n == 0) return;
    // With 300 frames left to cut and 1024 retrieved, 300 are skipped and 724 kept; a block wholly
    // inside the delay adds nothing.
    std::size_t skip = std::min(n, dropLeft_);
    dropLeft_ -= skip;
    if (skip == n) continue;
    // Received output is dropped from the front of the buffer before it grows.
    if (fifoRead_ > 0 && fifoRead_ >= fifo_.size() / 2) {
      // Waiting until at least half is consumed means an erase never moves more samples than it
      // removes.
      fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(fifoRead_));
      fifoRead_ = 0;
    }
    std::size_t base = fifo_.size();
    fifo_.resize(base + (n - skip) * channels_);
    // Only kept frames count, so the total compares directly with expected_.
    produced_ += n - skip;
    float* dst = fifo_.data() + base;
    for (std::size_t i = skip; i < n; ++i)
      for (int c = 0; c < channels_; ++c) *dst++ = planarOut_[c][i];
  }
}

void RubberBandCore::Put(const float* samples, std::size_t frames) {
  if (!stretcher_ || finished_) return;
  if (!primed_) Prime();
  // Each piece is counted at the speed in force when it arrives: 3000 frames at 1.5 and then 1000
  // at 0.5 expect 2000 + 2000.
  expected_ += static_cast<double>(frames) / speed_;
  while (frames > 0) {
    std::size_t n = std::min(frames, maxBlock_);
    Process(samples, n);
    samples += n * channels_;
    frames -= n;
  }
}

std::size_t RubberBandCore::Receive(float* out, std::size_t maxFrames) {
  std::size_t n = std::min(maxFrames, Available());
  std::copy_n(fifo_.data() + fifoRead_, n * channels_, out);
  // fifoRead_ counts samples, not frames, hence the channel factor.
  fifoRead_ += n * channels_;
  if (fifoRead_ == fifo_.size()) {
    fifo_.clear();
    fifoRead_ = 0;
  }
  return n;
}

void RubberBandCore::Finish() {
  if (!stretcher_ || finished_) return;
  if (!primed_) Prime();
  finished_ = true;
  // The stretcher holds up to its latency of input; push it out with silence, within a
  // bound in case a stretcher never catches up.
  const auto target = static_cast<std::size_t>(std::llround(expected_));
  // The input buffers still hold the last block of audio, so they are cleared before serving as
  // silence.
  for (auto& channel : planarIn_) std::fill(channel.begin(), channel.end(), 0.0f);
  const std::size_t block = std::min<std::size_t>(maxBlock_, 1024);
  std::size_t fed = 0;
  const std::size_t bound = target + 8 * maxBlock_ + startPad_ * 4;
  while (produced_ < target && fed < bound) {
    stretcher_->process(inPointers_.data(), block, false);
    fed += block;
    Drain();
  }
  // What the silence brought beyond the input's share is cut off.
  std::size_t excess = std::min(produced_ - std::min(produced_, target), Available());
  // Frames already received cannot be taken back: with 10300 produced, a target of 10000 and 200
  // unread, only 200 are cut. The inner min keeps the unsigned subtraction from wrapping when
  // output fell short.
  fifo_.resize(fifo_.size() - excess * channels_);
  produced_ -= excess;
}

}  // namespace sonavik
