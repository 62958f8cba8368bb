/*
 * Renders one 128-frame stereo block for headphones by convolving in the frequency domain. Render
 * transforms the input into a ring of past spectra, places the virtual sources, refreshes filters
 * whose direction moved, and merges the sources into one filter set per input channel. It then
 * multiplies history and filters, transforms back for each ear, and crossfades from the old
 * filters when something changed. State carries over from block to block, so blocks must come in
 * order, with Reset between unrelated signals.
 */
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

// Adds z h to acc for one ear: all complex, split into re and im halves.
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

// Points from the listener to a spot on the unit circle: azimuth 0 is (0, 0, -1), 90 is (1, 0, 0).
// Only the direction survives the division, so moving nearer does not make a source louder. A
// listener almost on the source has no usable direction and gets straight ahead; the negated test
// catches a NaN length too.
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

// Buffers get their full size here so that Render need not grow them. Each slot's filter points
// into filters_, which must therefore not be resized afterwards.
SpatialRenderer::SpatialRenderer(const HrtfBank& bank) : bank_(bank), partitions_(bank.Partitions()) {
  historyLeft_.assign(static_cast<std::size_t>(partitions_) * kSpectrum, 0.0f);
  historyRight_.assign(historyLeft_.size(), 0.0f);
  filters_.assign(bank.FilterFloats() * kSlots, 0.0f);
  for (auto& combined : combined_) combined.assign(bank.FilterFloats() * 2, 0.0f);
  for (int s = 0; s < kSlots; ++s) slots_[s].filter = filters_.data() + bank.FilterFloats() * s;
  // A raised cosine from near 0 to near 1; the half-sample offset makes ramp_[i] + ramp_[127 - i]
  // equal 1.
  for (int i = 0; i < kSpatialBlock; ++i)
    ramp_[i] = static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * (i + 0.5) / kSpatialBlock));
}

void SpatialRenderer::Reset() {
  std::fill(historyLeft_.begin(), historyLeft_.end(), 0.0f);
  std::fill(historyRight_.begin(), historyRight_.end(), 0.0f);
  std::fill(std::begin(previousLeft_), std::end(previousLeft_), 0.0f);
  std::fill(std::begin(previousRight_), std::end(previousRight_), 0.0f);
  // Makes the next Render recompute the filter of each present source and start without a
  // crossfade from the old ones.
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
  // Width 60 puts the surrounds 150 degrees either side of the front with a rear speaker, 109.8
  // without.
  const float surround = rear ? 180.0f - w / 2.0f : 90.0f + 0.33f * w;
  sources[kFrontLeft] = {true, 0.9f * out, 0.0f, r - w};
  sources[kFrontRight] = {true, 0.0f, 0.9f * out, r + w};
  sources[kCentre] = {true, 0.7f * 0.3f * out, 0.7f * 0.3f * out, r};
  // 0.5 L + (L - R)/2 is L - 0.5 R, hence the gains 1 and -0.5 before the output gain.
  sources[kSurroundLeft] = {true, out, -0.5f * out, r - surround};
  sources[kSurroundRight] = {true, -0.5f * out, out, r + surround};
  if (rear) sources[kRearCentre] = {true, 0.45f * out, 0.45f * out, r + 180.0f};
  return sources;
}

// Filtering is linear, so the gain-weighted sum of the source filters does the work of filtering
// each source apart, and the convolution costs the same for two sources as for six. The first half
// of `combined` serves the left input, the second the right.
void SpatialRenderer::Combine(float* combined) const {
  const std::size_t n = bank_.FilterFloats();
  std::fill(combined, combined + 2 * n, 0.0f);
  for (const SlotState& slot : slots_) {
    if (!slot.source.present) continue;
    const float gains[2] = {slot.source.fromLeft, slot.source.fromRight};
    for (int input = 0; input < 2; ++input) {
      if (gains[input] == 0.0f) continue;
      float* __restrict dst = combined + n * input;
      const float* __restrict src = slot.filter;
      const float g = gains[input];
      for (std::size_t k = 0; k < n; ++k) dst[k] += g * src[k];
    }
  }
}

void SpatialRenderer::Convolve(float* dst, const float* combined) const {
  std::fill(dst, dst + 2 * kEarSpectrum, 0.0f);
  const std::size_t n = bank_.FilterFloats();
  const std::size_t partitionStride = 2 * kEarSpectrum;
  for (int p = 0; p < partitions_; ++p) {
    // Partition p meets the input of p blocks ago. With 4 partitions and newest_ at 1 the slots
    // are 1, 0, 3, 2; adding partitions_ keeps the index from going negative.
    int slot = (newest_ - p + partitions_) % partitions_;
    const float* inputs[2] = {historyLeft_.data() + slot * kSpectrum, historyRight_.data() + slot * kSpectrum};
    for (int input = 0; input < 2; ++input) {
      const float* x = inputs[input];
      const float* h = combined + n * input + partitionStride * p;
      MultiplyAdd(dst, x, x + kSpatialBins, h);                                  // left ear
      MultiplyAdd(dst + kEarSpectrum, x, x + kSpatialBins, h + kEarSpectrum);    // right ear
    }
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
    // Saved from the window rather than the input, so a replaced sample stays silent in the next
    // block too.
    std::memcpy(previous[c], window_ + kSpatialBlock, sizeof(float) * kSpatialBlock);
    float* spectrum = history[c] + newest_ * kSpectrum;
    fft_.Forward(window_, spectrum, spectrum + kSpatialBins);
  }

  // Place the sources; any change gives new combined filters, crossfaded in over this block.
  const Sources sources = Place(setup);
  bool changed = !primed_;
  for (int s = 0; s < kSlots; ++s) {
    SlotState& slot = slots_[s];
    const Source& now = sources[s];
    const Source& before = slot.source;
    if (before.present != now.present || before.fromLeft != now.fromLeft || before.fromRight != now.fromRight)
      changed = true;
    slot.source = now;
    if (!now.present) continue;
    float direction[3];
    SpatialSourceDirection(now.azimuth, setup.listener, direction);
    if (primed_ && before.present && direction[0] == slot.direction[0] && direction[1] == slot.direction[1] &&
        direction[2] == slot.direction[2])
      continue;
    bank_.FilterFor(direction, slot.filter);
    std::copy(direction, direction + 3, slot.direction);
    changed = true;
  }
  const bool crossfade = changed && primed_;
  if (changed) {
    // Switches buffers so the filters in use until now stay whole in the other one for the fade.
    if (crossfade) current_ ^= 1;
    Combine(combined_[current_].data());
  }

  float* outs[2] = {outLeft, outRight};
  Convolve(spectrum_[1], combined_[current_].data());
  if (crossfade) Convolve(spectrum_[0], combined_[current_ ^ 1].data());
  for (int ear = 0; ear < 2; ++ear) {
    float* now = spectrum_[1] + ear * kEarSpectrum;
    fft_.Inverse(now, now + kSpatialBins, time_[1]);
    if (!crossfade) {
      // The first half of the circular result is spoilt by wrap-around; the last 128 samples are
      // the valid output.
      std::memcpy(outs[ear], time_[1] + kSpatialBlock, sizeof(float) * kSpatialBlock);
      continue;
    }
    float* before = spectrum_[0] + ear * kEarSpectrum;
    fft_.Inverse(before, before + kSpatialBins, time_[0]);
    for (int i = 0; i < kSpatialBlock; ++i) {
      float was = time_[0][kSpatialBlock + i], is = time_[1][kSpatialBlock + i];
      outs[ear][i] = was + ramp_[i] * (is - was);
    }
  }
  primed_ = true;

  float check = 0.0f;
  // Zero times a finite value is 0, but times infinity or NaN it is NaN, so one sum tests the
  // whole block without branches. Compiler options that assume finite math would break this.
  for (int i = 0; i < kSpatialBlock; ++i) check += outLeft[i] * 0.0f + outRight[i] * 0.0f;
  if (!std::isfinite(check)) {
    Reset();
    return false;
  }
  return true;
}

}  // namespace sonavik
