#pragma once
// Head-related impulse responses for the 3D renderer, ready for block convolution: an HRTF
// opened at the channel's rate (the library resamples it), sampled on a grid of directions
// around the head, each ear's response cut into 128-tap partitions and kept as spectra.
// Built once per sample rate on the set-up thread; afterwards read-only, so the audio
// thread reads it without locking.
#include <fftw3.h>

#include <memory>
#include <string>
#include <vector>

#include "effects/spatial/SofaLibrary.h"

namespace sonavik {

inline constexpr int kSpatialBlock = 128;                // frames per rendered block
inline constexpr int kSpatialFft = 2 * kSpatialBlock;    // overlap-save transform length
inline constexpr int kSpatialBins = kSpatialFft / 2 + 1; // complex bins of a real transform

// One 256-point real transform each way on buffers of its own (the caller copies in and
// out). Plans are made on the set-up thread; Forward/Inverse are real-time safe.
class SpatialFft {
 public:
  SpatialFft();
  ~SpatialFft();
  SpatialFft(const SpatialFft&) = delete;
  SpatialFft& operator=(const SpatialFft&) = delete;
  bool Valid() const { return forward_ && inverse_; }
  // time[kSpatialFft] -> re[kSpatialBins], im[kSpatialBins]; unscaled.
  void Forward(const float* time, float* re, float* im);
  // re, im -> time[kSpatialFft]; unscaled (a round trip multiplies by kSpatialFft).
  void Inverse(const float* re, const float* im, float* time);

 private:
  float* time_ = nullptr;
  float* re_ = nullptr;
  float* im_ = nullptr;
  fftwf_plan forward_ = nullptr;
  fftwf_plan inverse_ = nullptr;
};

// Layout of one direction's filter: [partition][ear 0 left, 1 right][0 re, 1 im][bin].
// Spectra carry the 1/kSpatialFft of the inverse transform.
class HrtfBank {
 public:
  struct BuildError {
    int code = 0;            // the library's code, or errno when the file cannot be opened
    std::string detail;      // what went wrong in words, empty when only the code is known
  };
  // Null with `error` filled when the file cannot be opened or read at `rate` Hz.
  static std::unique_ptr<HrtfBank> Build(const SofaLibrary& library, const std::string& file, int rate,
                                         BuildError& error);

  int Rate() const { return rate_; }
  int Partitions() const { return partitions_; }
  std::size_t FilterFloats() const { return static_cast<std::size_t>(partitions_) * 4 * kSpatialBins; }
  // The filter for a unit direction in the listener's frame (x right, y up, z behind; straight
  // ahead is (0, 0, -1)), interpolated between the four nearest grid directions, written to
  // `out` (FilterFloats() floats). Real-time safe.
  void FilterFor(const float direction[3], float* out) const;

 private:
  HrtfBank() = default;
  struct Ring {
    int first;   // index of its first direction
    int count;   // directions around the ring, evenly spaced from straight ahead
  };
  int rate_ = 0;
  int partitions_ = 0;
  std::vector<Ring> rings_;  // from straight down to straight up in kRingStep steps
  std::vector<float> spectra_;
};

}  // namespace sonavik
