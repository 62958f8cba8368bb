#pragma once
// The 3D renderer proper: one 128-frame stereo block in, one binaural block out, through
// uniformly partitioned FFT convolution with the HRTF bank. Virtual sources ("slots") are
// placed by the block's set-up; a source whose direction moves, a mode change or a rear
// speaker switch is crossfaded over one block from the old filters to the new ones, so
// nothing clicks. Everything is allocated by the constructor (set-up thread); Render and
// Reset never allocate, lock or wait (audio thread).
#include <array>
#include <memory>
#include <vector>

#include "effects/spatial/HrtfBank.h"

namespace sonavik {

// What one block is rendered with: the 3D parameters as they stand.
struct SpatialSetup {
  int mode = 0;            // 0 Binaural, 1 5.1 Surround
  bool rearSpeaker = true;
  float width = 45.0f;     // degrees
  float rotation = 0.0f;   // degrees
  float listener[3] = {0.0f, 0.0f, 0.0f};  // x right, y up, z behind; sources lie on the unit circle
};

// Unit vector from the listener to a source at `azimuthDeg` (0 ahead, positive to the right)
// on the unit circle; straight ahead (0, 0, -1) when the listener stands on the source.
void SpatialSourceDirection(float azimuthDeg, const float listener[3], float out[3]);

class SpatialRenderer {
 public:
  static constexpr int kSlots = 8;  // Binaural L, R; 5.1 FL, FR, C, SL, SR, RC

  explicit SpatialRenderer(const HrtfBank& bank);
  SpatialRenderer(const SpatialRenderer&) = delete;
  SpatialRenderer& operator=(const SpatialRenderer&) = delete;
  bool Valid() const { return fft_.Valid(); }

  // Forgets the signal history; the next block starts from silence without a crossfade.
  void Reset();
  // kSpatialBlock frames of each input channel to kSpatialBlock frames of each ear. False when
  // the output is not finite (the history is then cleared).
  bool Render(const float* left, const float* right, const SpatialSetup& setup, float* outLeft, float* outRight);

 private:
  struct Source {
    bool present = false;
    float fromLeft = 0.0f;   // input mix and output gain in one: signal = fromLeft L + fromRight R
    float fromRight = 0.0f;
    float azimuth = 0.0f;
  };
  struct SlotState {
    Source source;
    float direction[3] = {0.0f, 0.0f, -1.0f};
    float* filter = nullptr;  // the HRTF filter of its direction
  };
  using Sources = std::array<Source, kSlots>;
  static Sources Place(const SpatialSetup& setup);
  // Every source's filter weighted by its share of each input channel, summed: one filter
  // per input channel and ear, laid out [input][partition][ear][re/im][bin].
  void Combine(float* combined) const;
  // dst[ear][re/im][bin] = sum over partitions and inputs of X_input H_input,ear.
  void Convolve(float* dst, const float* combined) const;

  const HrtfBank& bank_;
  SpatialFft fft_;
  int partitions_;
  int newest_ = 0;                      // partition slot of the newest input spectrum
  std::vector<float> historyLeft_;      // [partition][re/im][bin], a ring of input spectra
  std::vector<float> historyRight_;
  std::vector<float> filters_;          // one filter per slot
  std::vector<float> combined_[2];      // the combined filters in use and, while crossfading, the next
  int current_ = 0;
  std::array<SlotState, kSlots> slots_;
  bool primed_ = false;                 // slots hold the previous block's sources
  float previousLeft_[kSpatialBlock] = {};
  float previousRight_[kSpatialBlock] = {};
  float window_[kSpatialFft] = {};
  float spectrum_[2][4 * kSpatialBins] = {};  // both ears: as they were, and as they are now
  float time_[2][kSpatialFft] = {};
  float ramp_[kSpatialBlock] = {};
};

}  // namespace sonavik
