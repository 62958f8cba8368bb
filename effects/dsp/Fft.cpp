#include "effects/dsp/Fft.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace sonavik::dsp {

namespace {

void MakePlannerThreadSafe() {
  static std::once_flag once;
  std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}

}  // namespace

FftFloats AllocFloats(std::size_t count) {
  FftFloats p(static_cast<float*>(fftwf_malloc(sizeof(float) * std::max<std::size_t>(count, 1))));
  if (p) std::memset(p.get(), 0, sizeof(float) * count);
  return p;
}

FftComplexes AllocComplexes(std::size_t count) {
  FftComplexes p(static_cast<std::complex<float>*>(fftwf_malloc(sizeof(std::complex<float>) * std::max<std::size_t>(count, 1))));
  if (p) std::memset(static_cast<void*>(p.get()), 0, sizeof(std::complex<float>) * count);
  return p;
}

RealFft::RealFft(int n) : n_(n) {
  MakePlannerThreadSafe();
  FftFloats real = AllocFloats(n);
  FftComplexes bins = AllocComplexes(n / 2 + 1);
  if (!real || !bins) return;
  auto* c = reinterpret_cast<fftwf_complex*>(bins.get());
  // Measured plans are markedly faster; measuring is quick for the sizes played in real time
  // and FFTW remembers the result for the rest of the run. Large sizes are only estimated.
  const unsigned flags = n <= 16384 ? FFTW_MEASURE : FFTW_ESTIMATE;
  forward_ = fftwf_plan_dft_r2c_1d(n, real.get(), c, flags);
  inverse_ = fftwf_plan_dft_c2r_1d(n, c, real.get(), flags);
}

RealFft::~RealFft() {
  if (forward_) fftwf_destroy_plan(forward_);
  if (inverse_) fftwf_destroy_plan(inverse_);
}

void RealFft::Forward(float* in, std::complex<float>* out) const {
  fftwf_execute_dft_r2c(forward_, in, reinterpret_cast<fftwf_complex*>(out));
}

void RealFft::Inverse(std::complex<float>* in, float* out) const {
  fftwf_execute_dft_c2r(inverse_, reinterpret_cast<fftwf_complex*>(in), out);
}

}  // namespace sonavik::dsp
