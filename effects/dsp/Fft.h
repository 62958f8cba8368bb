#pragma once
// Real-input FFTs on FFTW (single precision) with RAII for plans and aligned buffers.
//
// Threads. Making and destroying a plan may happen on any thread (the planner is made
// thread-safe once per process); Forward and Inverse may run on the playback thread: they
// neither allocate nor lock. Arrays passed to them must come from FftFloats/FftComplexes.
//
// Planning. A measured plan (FFTW_MEASURE) runs markedly faster than an estimated one, but
// measuring a size takes up to seconds. So each size is measured once per machine: what the
// measuring found is kept in the wisdom file (SetFftWisdomFile) for every later run. A size
// not measured yet is planned at once by estimate, so an effect is heard as soon as it is
// switched on, and noted for MeasurePendingFfts, which measures it in the background or at
// the end of a render.
#include <fftw3.h>

#include <complex>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace sonavik::dsp {

// The wisdom file read before the next plan (once per file) and written by
// MeasurePendingFfts; empty (the default) measures nothing. Any thread.
void SetFftWisdomFile(std::string path);

// Plans with `plan(flags)`: measured when the wisdom knows the problem (FFTW_MEASURE |
// FFTW_WISDOM_ONLY), else estimated (FFTW_ESTIMATE) and `measure` kept for
// MeasurePendingFfts when there is a wisdom file. `measure` makes and destroys measured plans of the same problem on
// arrays of its own. Any thread.
fftwf_plan PlanFft(const std::function<fftwf_plan(unsigned flags)>& plan, std::function<void()> measure);

// True when a plan was estimated and its problem is not measured yet. Any thread.
bool FftMeasurementsPending();
// Measures every problem planned by estimate so far and writes the wisdom file (without one,
// drops them: the estimated plans serve). Blocks for up to seconds per size; FFTW plans one
// problem at a time, so a plan asked for meanwhile waits for the size being measured. Any thread.
void MeasurePendingFfts();
// Runs MeasurePendingFfts on a low-priority worker thread of its own when something is
// pending (one at a time); for the player, which must not wait for it.
void MeasurePendingFftsInBackground();

struct FftwFree {
  void operator()(void* p) const { fftwf_free(p); }
};
using FftFloats = std::unique_ptr<float[], FftwFree>;
using FftComplexes = std::unique_ptr<std::complex<float>[], FftwFree>;

// Zeroed, SIMD-aligned arrays; nullptr when memory is short.
FftFloats AllocFloats(std::size_t count);
FftComplexes AllocComplexes(std::size_t count);

// A pair of plans for size n: real n samples <-> n/2 + 1 complex bins. Forward is unscaled,
// Inverse is unscaled too (multiply by 1/n yourself). Valid() is false when planning failed.
class RealFft {
 public:
  explicit RealFft(int n);
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  bool Valid() const { return forward_ != nullptr && inverse_ != nullptr; }
  int size() const { return n_; }
  void Forward(float* in, std::complex<float>* out) const;
  // Destroys the contents of `in` (FFTW's complex-to-real transform works in place on it).
  void Inverse(std::complex<float>* in, float* out) const;

 private:
  int n_;
  fftwf_plan forward_ = nullptr;
  fftwf_plan inverse_ = nullptr;
};

}  // namespace sonavik::dsp
