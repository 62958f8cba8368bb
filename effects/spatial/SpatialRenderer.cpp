#include "effects/spatial/SpatialRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace sonavik {
namespace {

constexpr float kDeg = static_cast<float>(std::numbers::pi / 180.0);
constexpr std::size_t kSpectrum = 2 * kSpatialBins;  // re then im
constexpr std::size_t kEarSpectrum = kSpectrum;
enum Slot { kBinauralLeft, kBinauralRight, kFrontLeft, kFrontRight, kCentre, kSurroundLeft, kSurroundRight, kRearCentre };

// Adds z H to acc for one ear: z and H complex, split into re and im halves.
inline void MultiplyAdd(float* __restrict acc, const float* __restrict zRe, const float* __restrict zIm,
                        const float* __restrict h) {
  const float* hRe = h;
  const float* hIm = h + kSpatialBins;
  float* accRe = acc;
  float* accIm = acc + kSpatialBins;
  for (int b = 0; b < kSpatialBins; ++b) {
    accRe[b] += zRe[b] * hRe[b] - zIm[b] * hIm[b];
    accIm[b] += zRe[b] * hIm[b] + zIm[b] * hRe[b];
  }
}

}  // namespace

void SpatialSourceDirection(float azimuthDeg, const float listener[3], float out[3]) {
  float a = azimuthDeg * kDeg;
  float d[3] = {std::sin(a) - listener[0], -listener[1], -std::cos(a) - listener[2]};
  float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (!(length >= 1e-4f)) {
    out[0] = 0.0f, out[1] = 0.0f, out[2] = -1.0f;
    return;
  }
  for (int i = 0; i < 3; ++i) out[i] = d[i] / length;
}

SpatialRenderer::SpatialRenderer(const HrtfBank& bank) : bank_(bank), partitions_(bank.Partitions()) {
  historyLeft_.assign(static_cast<std::size_t>(partitions_) * kSpectrum, 0.0f);
  historyRight_.assign(historyLeft_.size(), 0.0f);
  filters_.assign(bank.FilterFloats() * kSlots * 2, 0.0f);
  for (int s = 0; s < kSlots; ++s) {
    slots_[s].filter = filters_.data() + bank.FilterFloats() * (2 * s);
    slots_[s].spare = filters_.data() + bank.FilterFloats() * (2 * s + 1);
  }
  for (int i = 0; i < kSpatialBlock; ++i)
    ramp_[i] = static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * (i + 0.5) / kSpatialBlock));
}

void SpatialRenderer::Reset() {
  std::fill(historyLeft_.begin(), historyLeft_.end(), 0.0f);
  std::fill(historyRight_.begin(), historyRight_.end(), 0.0f);
  std::fill(std::begin(previousLeft_), std::end(previousLeft_), 0.0f);
  std::fill(std::begin(previousRight_), std::end(previousRight_), 0.0f);
  primed_ = false;
}

SpatialRenderer::Sources SpatialRenderer::Place(const SpatialSetup& setup) {
  Sources sources{};
  const float w = setup.width, r = setup.rotation;
  if (setup.mode == 0) {
    // Binaural: each channel a source; rotation turns the pair towards negative azimuths.
    sources[kBinauralLeft] = {true, 0.707f, 0.0f, -w - r};
    sources[kBinauralRight] = {true, 0.0f, 0.707f, w - r};
    return sources;
  }
  // 5.1: mid = (L + R)/2, side = (L - R)/2; FL = L, FR = R, C = 0.6 mid, SL = 0.5 L + side,
  // SR = 0.5 R - side, RC = 0.9 mid; each with its speaker gain, all scaled by the output gain.
  const bool rear = setup.rearSpeaker;
  const float out = rear ? 0.33f : 0.38f;
  const float surround = rear ? 180.0f - w / 2.0f : 90.0f + 0.33f * w;
  sources[kFrontLeft] = {true, 0.9f * out, 0.0f, r - w};
  sources[kFrontRight] = {true, 0.0f, 0.9f * out, r + w};
  sources[kCentre] = {true, 0.7f * 0.3f * out, 0.7f * 0.3f * out, r};
  sources[kSurroundLeft] = {true, out, -0.5f * out, r - surround};
  sources[kSurroundRight] = {true, -0.5f * out, out, r + surround};
  if (rear) sources[kRearCentre] = {true, 0.45f * out, 0.45f * out, r + 180.0f};
  return sources;
}

void SpatialRenderer::Accumulate(float* dst, const Source& source, const float* filter) {
  float zRe[kSpatialBins], zIm[kSpatialBins];
  const float a = source.fromLeft, b = source.fromRight;
  const std::size_t filterStride = 4 * kSpatialBins;
  for (int p = 0; p < partitions_; ++p) {
    int slot = (newest_ - p + partitions_) % partitions_;
    const float* xl = historyLeft_.data() + slot * kSpectrum;
    const float* xr = historyRight_.data() + slot * kSpectrum;
    for (int k = 0; k < kSpatialBins; ++k) {
      zRe[k] = a * xl[k] + b * xr[k];
      zIm[k] = a * xl[kSpatialBins + k] + b * xr[kSpatialBins + k];
    }
    const float* h = filter + filterStride * p;
    MultiplyAdd(dst, zRe, zIm, h);                                   // left ear
    MultiplyAdd(dst + kEarSpectrum, zRe, zIm, h + kEarSpectrum);     // right ear
  }
}

bool SpatialRenderer::Render(const float* left, const float* right, const SpatialSetup& setup, float* outLeft,
                             float* outRight) {
  // Input spectra of the last two blocks (overlap-save); non-finite input counts as silence.
  newest_ = (newest_ + 1) % partitions_;
  const float* inputs[2] = {left, right};
  float* previous[2] = {previousLeft_, previousRight_};
  float* history[2] = {historyLeft_.data(), historyRight_.data()};
  for (int c = 0; c < 2; ++c) {
    std::memcpy(window_, previous[c], sizeof(float) * kSpatialBlock);
    for (int i = 0; i < kSpatialBlock; ++i) {
      float v = inputs[c][i];
      window_[kSpatialBlock + i] = std::isfinite(v) ? v : 0.0f;
    }
    std::memcpy(previous[c], window_ + kSpatialBlock, sizeof(float) * kSpatialBlock);
    float* spectrum = history[c] + newest_ * kSpectrum;
    fft_.Forward(window_, spectrum, spectrum + kSpatialBins);
  }

  // Place the sources; a moved source gets its new filter in the spare buffer.
  const Sources sources = Place(setup);
  bool moved[kSlots] = {};
  for (int s = 0; s < kSlots; ++s) {
    if (!sources[s].present) continue;
    float direction[3];
    SpatialSourceDirection(sources[s].azimuth, setup.listener, direction);
    SlotState& slot = slots_[s];
    bool same = primed_ && slot.source.present && direction[0] == slot.direction[0] &&
                direction[1] == slot.direction[1] && direction[2] == slot.direction[2];
    if (same) continue;
    bank_.FilterFor(direction, primed_ ? slot.spare : slot.filter);
    std::copy(direction, direction + 3, slot.direction);
    moved[s] = primed_;
  }

  // Sum the spectra: unchanged sources once, changed ones as they were and as they are.
  std::fill(std::begin(steady_), std::end(steady_), 0.0f);
  bool crossfade = false;
  for (int s = 0; s < kSlots; ++s) {
    SlotState& slot = slots_[s];
    const Source& now = sources[s];
    const Source& before = slot.source;
    bool unchanged = !primed_ || (before.present == now.present && !moved[s] && before.fromLeft == now.fromLeft &&
                                  before.fromRight == now.fromRight);
    if (unchanged) {
      if (now.present) Accumulate(steady_, now, slot.filter);
      continue;
    }
    if (!crossfade) {
      std::fill(std::begin(fadeOut_), std::end(fadeOut_), 0.0f);
      std::fill(std::begin(fadeIn_), std::end(fadeIn_), 0.0f);
      crossfade = true;
    }
    if (before.present) Accumulate(fadeOut_, before, slot.filter);
    if (now.present) Accumulate(fadeIn_, now, moved[s] ? slot.spare : slot.filter);
  }

  float* outs[2] = {outLeft, outRight};
  for (int ear = 0; ear < 2; ++ear) {
    float* steady = steady_ + ear * kEarSpectrum;
    if (!crossfade) {
      fft_.Inverse(steady, steady + kSpatialBins, time_[0]);
      std::memcpy(outs[ear], time_[0] + kSpatialBlock, sizeof(float) * kSpatialBlock);
      continue;
    }
    float* gone = fadeOut_ + ear * kEarSpectrum;
    float* coming = fadeIn_ + ear * kEarSpectrum;
    for (std::size_t k = 0; k < kSpectrum; ++k) {
      gone[k] += steady[k];
      coming[k] += steady[k];
    }
    fft_.Inverse(gone, gone + kSpatialBins, time_[0]);
    fft_.Inverse(coming, coming + kSpatialBins, time_[1]);
    for (int i = 0; i < kSpatialBlock; ++i) {
      float was = time_[0][kSpatialBlock + i], is = time_[1][kSpatialBlock + i];
      outs[ear][i] = was + ramp_[i] * (is - was);
    }
  }

  for (int s = 0; s < kSlots; ++s) {
    if (moved[s]) std::swap(slots_[s].filter, slots_[s].spare);
    slots_[s].source = sources[s];
  }
  primed_ = true;

  float check = 0.0f;
  for (int i = 0; i < kSpatialBlock; ++i) check += outLeft[i] * 0.0f + outRight[i] * 0.0f;
  if (!std::isfinite(check)) {
    Reset();
    return false;
  }
  return true;
}

}  // namespace sonavik
