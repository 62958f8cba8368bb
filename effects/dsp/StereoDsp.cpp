/*
 * Implements the per-frame step of the shared fade, the width glide and the centre cancel. For a
 * positive amount, centre cancel collects samples into overlapping frames, transforms both sides,
 * weakens the shared part of each bin and adds the inverse transforms into two output rings, which
 * are read one sample per input sample. A negative amount takes a direct path without delay, and a
 * crossfade position joins the two. The spectral engine keeps being fed until that crossfade has
 * ended, so its output does not break off.
 */
#include "effects/dsp/StereoDsp.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sonavik::dsp {

namespace {

// Attenuates each bin's centre part (interleaved complex bins of both channels, in place) by
// how much of the bin the channels share and how alike their phases are. One branch-free
// pass (it vectorises): every case is computed and the right one selected, with divisors kept
// off zero in the lanes that are not taken.
void CancelBins(float* __restrict binsL, float* __restrict binsR, int bins, float a) {
  for (int k = 0; k < bins; ++k) {
    const float lr = binsL[2 * k], li = binsL[2 * k + 1], rr = binsR[2 * k], ri = binsR[2 * k + 1];
    const float midR = (lr + rr) * 0.5f, midI = (li + ri) * 0.5f;
    const float sideR = (lr - rr) * 0.5f, sideI = (li - ri) * 0.5f;
    const float m = std::sqrt(midR * midR + midI * midI), s = std::sqrt(sideR * sideR + sideI * sideI);
    // Share of the middle in the bin: 1 for identical channels, 0 for opposite ones, 0.5 when one
    // channel is silent.
    const float r = m / (m + s + 1e-10f);
    // cos of the phase difference; a silent channel counts as phase 0.
    const float leftMag = std::sqrt(lr * lr + li * li), rightMag = std::sqrt(rr * rr + ri * ri);
    const float magnitudes = leftMag * rightMag;
    const float both = (lr * rr + li * ri) / (magnitudes > 1e-20f ? magnitudes : 1e-20f);
    const float leftOnly = lr / (leftMag > 1e-10f ? leftMag : 1e-10f);
    const float rightOnly = rr / (rightMag > 1e-10f ? rightMag : 1e-10f);
    // The later selections override the earlier ones: right alone, then left alone, then both
    // channels present.
    float cosPhi = rightMag > 1e-10f ? rightOnly : 1.0f;
    cosPhi = leftMag > 1e-10f ? leftOnly : cosPhi;
    cosPhi = magnitudes > 1e-20f ? both : cosPhi;
    // At a = 1, equal channels give r = 1 and cosine 1, so nothing of the middle is kept. A bin of
    // 1 on the left and 0 on the right has r = 0.5 and cosine 1, which keeps 0.35 of the middle.
    const float kept = 1.0f - ((cosPhi * 0.5f + 0.5f) * 0.3f + r * 0.7f) * a;
    const float g = kept > 0.0f ? kept : 0.0f;
    // A silent bin passes as it is: x * 1 + y * 0 and x * 0 + y * 1 pick exactly one side.
    const float pass = m + s < 1e-10f ? 1.0f : 0.0f, change = 1.0f - pass;
    binsL[2 * k] = lr * pass + (g * midR + sideR) * change;
    binsL[2 * k + 1] = li * pass + (g * midI + sideI) * change;
    binsR[2 * k] = rr * pass + (g * midR - sideR) * change;
    binsR[2 * k + 1] = ri * pass + (g * midI - sideI) * change;
  }
}

float StepFor(int sampleRate, float fadeMs) {
  // Written as a negation so that a NaN also takes this branch. A step of 1 covers the whole range
  // in one frame; 20 ms at 48 kHz gives 1/960.
  if (!(fadeMs > 0.0f)) return 1.0f;
  return static_cast<float>(1000.0 / (static_cast<double>(fadeMs) * sampleRate));
}

}  // namespace

// ---- fade -------------------------------------------------------------------------------------

DspFade::DspFade(int sampleRate, bool active, float fadeMs)
    : sampleRate_(sampleRate), active_(active), step_(StepFor(sampleRate, fadeMs)), dry_(2 * 1024) {
  // With a fade time, an active effect still starts at 0 and climbs on the first blocks.
  gain_ = (active && fadeMs <= 0.0f) ? 1.0f : 0.0f;
}

void DspFade::SetActive(bool active, float fadeMs) {
  // Stored before the release on `active_`, so a playback thread that sees the new target also
  // sees its step.
  step_.store(StepFor(sampleRate_, fadeMs), std::memory_order_relaxed);
  if (active) fadedOut_.store(false, std::memory_order_release);
  active_.store(active, std::memory_order_release);
}

// ---- stereo width -----------------------------------------------------------------------------

StereoWidth::StereoWidth(int sampleRate) : step_(1.0f / std::max(1.0f, 0.01f * sampleRate)) {}

void StereoWidth::Process(float* samples, int frames, float width) {
  // A non-finite width would be stored in current_ and spoil every later frame.
  if (!std::isfinite(width)) width = 1.0f;
  // The shortcut needs the glide to have landed on 1; leaving earlier would cut it off with a
  // jump.
  if (current_ == width && width == 1.0f) return;
  for (int i = 0; i < frames; ++i) {
    if (current_ != width) {
      const float delta = std::clamp(width - current_, -2.0f * step_, 2.0f * step_);
      // Takes the target exactly once it is within one step. At 48 kHz a step is 2/480, so 0 to 2
      // takes 480 frames.
      current_ = std::fabs(width - current_) <= 2.0f * step_ ? width : current_ + delta;
    }
    const float l = samples[2 * i], r = samples[2 * i + 1];
    const float mid = (l + r) * 0.5f;
    const float side = (l - r) * 0.5f * current_;
    samples[2 * i] = mid + side;
    samples[2 * i + 1] = mid - side;
  }
}

// ---- centre cancel ----------------------------------------------------------------------------

CenterCancel::CenterCancel(int sampleRate)
    : fft_(kFrame),
      inL_(AllocFloats(kFrame)),
      inR_(AllocFloats(kFrame)),
      work_(AllocFloats(kFrame)),
      binsL_(AllocComplexes(kFrame / 2 + 1)),
      binsR_(AllocComplexes(kFrame / 2 + 1)),
      ringL_(2 * kFrame, 0.0f),
      ringR_(2 * kFrame, 0.0f),
      modeStep_(1.0f / std::max(1.0f, 0.02f * sampleRate)) {
  // Leaves window_ empty, which makes Valid() false and Process a no-op.
  if (!inL_ || !inR_ || !work_ || !binsL_ || !binsR_) return;
  window_.resize(kFrame);
  for (int i = 0; i < kFrame; ++i)
    window_[i] = static_cast<float>((1.0 - std::cos(2.0 * std::numbers::pi * i / (kFrame - 1))) / 2.0);
}

void CenterCancel::Restart() {
  std::fill(inL_.get(), inL_.get() + kFrame, 0.0f);
  std::fill(inR_.get(), inR_.get() + kFrame, 0.0f);
  std::fill(ringL_.begin(), ringL_.end(), 0.0f);
  std::fill(ringR_.begin(), ringR_.end(), 0.0f);
  filled_ = readPos_ = ready_ = 0;
}

// Adds work_ at readPos_. Both sides use the same position, so it must not move between the two
// calls.
void CenterCancel::OverlapAdd(float* ring, float scale) {
  // The ring holds 2 x kFrame: the frame fits in at most two straight runs.
  const int first = std::min(kFrame, 2 * kFrame - readPos_);
  const float* w = window_.data();
  const float* x = work_.get();
  for (int i = 0; i < first; ++i) ring[readPos_ + i] += x[i] * w[i] * scale;
  for (int i = first; i < kFrame; ++i) ring[i - first] += x[i] * w[i] * scale;
}

void CenterCancel::Transform() {
  const float a = std::fabs(amount_);
  for (int i = 0; i < kFrame; ++i) work_[i] = inL_[i] * window_[i];
  fft_.Forward(work_.get(), binsL_.get());
  for (int i = 0; i < kFrame; ++i) work_[i] = inR_[i] * window_[i];
  fft_.Forward(work_.get(), binsR_.get());
  CancelBins(reinterpret_cast<float*>(binsL_.get()), reinterpret_cast<float*>(binsR_.get()), kFrame / 2 + 1, a);
  // Hann analysis and synthesis at a quarter-frame hop sum to 1.5: scale that back to unity.
  const float scale = 1.0f / (kFrame * 1.5f);
  // work_ is shared by both sides: each inverse must be added to its ring before the next one
  // overwrites it.
  fft_.Inverse(binsL_.get(), work_.get());
  OverlapAdd(ringL_.data(), scale);
  fft_.Inverse(binsR_.get(), work_.get());
  OverlapAdd(ringR_.data(), scale);
  // Only the oldest quarter is finished; the other three still receive parts of later frames.
  ready_ += kHop;
  std::copy(inL_.get() + kHop, inL_.get() + kFrame, inL_.get());
  std::copy(inR_.get() + kHop, inR_.get() + kFrame, inR_.get());
  filled_ = kFrame - kHop;
}

void CenterCancel::PushFrame(float l, float r, float* outL, float* outR) {
  inL_[filled_] = l;
  inR_[filled_] = r;
  // Transforming before the read lets the sample that completes a frame already get output. The
  // 1024 ready samples run out just as the next frame fills.
  if (++filled_ == kFrame) Transform();
  if (ready_ > 0) {
    *outL = ringL_[readPos_];
    *outR = ringR_[readPos_];
    // Emptied after reading because OverlapAdd adds to whatever the slot holds.
    ringL_[readPos_] = ringR_[readPos_] = 0.0f;
    if (++readPos_ == 2 * kFrame) readPos_ = 0;
    --ready_;
  } else {
    *outL = *outR = 0.0f;
  }
}

void CenterCancel::Process(float* samples, int frames, float amount) {
  if (!Valid()) return;
  if (!std::isfinite(amount)) amount = 0.0f;
  amount = std::clamp(amount, -1.0f, 1.0f);
  const float target = amount > 0.0f ? 1.0f : 0.0f;
  if (target == 1.0f) {
    // Old audio is cleared only after a full stop; returning during a fade-out carries on with the
    // running frames.
    if (!running_) Restart();
    running_ = true;
    amount_ = amount;
  }
  if (!started_) {
    spectral_ = target;  // the first block starts in its mode (nothing to crossfade from)
    started_ = true;
  }
  if (!running_ && amount == 0.0f) return;
  // Scales the side signal: -0.25 leaves 0.75 of it, -1 gives mono, and positive amounts leave the
  // direct path unchanged.
  const float g = 1.0f + std::min(amount, 0.0f);
  for (int i = 0; i < frames; ++i) {
    float l = samples[2 * i], r = samples[2 * i + 1];
    const float mid = (l + r) * 0.5f;
    const float directL = (l - mid) * g + mid, directR = (r - mid) * g + mid;
    float wetL = 0.0f, wetR = 0.0f;
    if (running_) PushFrame(l, r, &wetL, &wetR);
    spectral_ = target > spectral_ ? std::min(target, spectral_ + modeStep_) : std::max(target, spectral_ - modeStep_);
    samples[2 * i] = directL + (wetL - directL) * spectral_;
    samples[2 * i + 1] = directR + (wetR - directR) * spectral_;
  }
  if (target == 0.0f && spectral_ == 0.0f) running_ = false;
}

}  // namespace sonavik::dsp
