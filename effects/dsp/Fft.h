#pragma once
// Real-input FFTs on FFTW (single precision) with RAII for plans and aligned buffers.
//
// Threads. Making and destroying a plan may happen on any thread (the planner is made
// thread-safe once per process); Forward and Inverse may run on the playback thread: they
// neither allocate nor lock. Arrays passed to them must come from FftFloats/FftComplexes.
#include <fftw3.h>

#include <complex>
#include <cstddef>
#include <memory>

namespace sonavik::dsp {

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
