#include "effects/dsp/Fft.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace sonavik::dsp {

namespace {

// The planner's state, made once and never destroyed: a background measuring may still run
// while the process ends.
struct Planner {
  std::mutex mutex;
  // --- guarded by mutex
  std::string wisdomFile;
  bool wisdomRead = false;
  std::vector<std::function<void()>> pending;  // measurements of estimated problems
  std::atomic<bool> measuring{false};          // a background measuring runs
};

Planner& ThePlanner() {
  static Planner* planner = [] {
    fftwf_make_planner_thread_safe();
    return new Planner;
  }();
  return *planner;
}

void ReadWisdomLocked(Planner& planner) {
  if (planner.wisdomRead) return;
  planner.wisdomRead = true;
  // A damaged or foreign file is simply not used: FFTW refuses it as a whole.
  if (!planner.wisdomFile.empty()) fftwf_import_wisdom_from_filename(planner.wisdomFile.c_str());
}

// Writes the wisdom beside the file and renames it over, so a reader never sees half of it.
void WriteWisdom(const std::string& path) {
  if (path.empty()) return;
  const std::string temporary = path + ".part" + std::to_string(getpid());
  if (fftwf_export_wisdom_to_filename(temporary.c_str()) && std::rename(temporary.c_str(), path.c_str()) == 0) return;
  std::remove(temporary.c_str());
}

}  // namespace

void SetFftWisdomFile(std::string path) {
  Planner& planner = ThePlanner();
  std::lock_guard<std::mutex> lock(planner.mutex);
  planner.wisdomRead = planner.wisdomRead && path == planner.wisdomFile;
  planner.wisdomFile = std::move(path);
}

fftwf_plan PlanFft(const std::function<fftwf_plan(unsigned flags)>& plan, std::function<void()> measure) {
  Planner& planner = ThePlanner();
  {
    std::lock_guard<std::mutex> lock(planner.mutex);
    ReadWisdomLocked(planner);
  }
  if (fftwf_plan known = plan(FFTW_MEASURE | FFTW_WISDOM_ONLY)) return known;
  fftwf_plan estimated = plan(FFTW_ESTIMATE);
  if (estimated && measure) {
    std::lock_guard<std::mutex> lock(planner.mutex);
    if (!planner.wisdomFile.empty()) planner.pending.push_back(std::move(measure));
  }
  return estimated;
}

bool FftMeasurementsPending() {
  Planner& planner = ThePlanner();
  std::lock_guard<std::mutex> lock(planner.mutex);
  return !planner.pending.empty();
}

void MeasurePendingFfts() {
  Planner& planner = ThePlanner();
  std::vector<std::function<void()>> work;
  std::string path;
  {
    std::lock_guard<std::mutex> lock(planner.mutex);
    ReadWisdomLocked(planner);
    work.swap(planner.pending);
    path = planner.wisdomFile;
  }
  // Without a file the measuring would be lost with the run (tests, a machine without a
  // cache folder): the estimated plans serve.
  if (work.empty() || path.empty()) return;
  for (const std::function<void()>& measure : work) measure();  // the planner has a lock of its own
  WriteWisdom(path);
}

void MeasurePendingFftsInBackground() {
  Planner& planner = ThePlanner();
  if (!FftMeasurementsPending() || planner.measuring.exchange(true)) return;
  std::thread([&planner] {
    setpriority(PRIO_PROCESS, 0, 19);  // this thread only (Linux): the sound comes first
    MeasurePendingFfts();
    planner.measuring = false;
  }).detach();
}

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

namespace {

// Larger sizes are only estimated: measuring them takes tens of seconds, and they run
// rarely (once per 64 k frames and more).
constexpr int kLargestMeasuredSize = 131072;

// Plans one direction of size n on the arrays given, or (for the measuring) on arrays of its own.
fftwf_plan PlanRealFft(int n, bool forward, float* real, std::complex<float>* bins) {
  auto* c = reinterpret_cast<fftwf_complex*>(bins);
  const auto plan = [=](unsigned flags) {
    return forward ? fftwf_plan_dft_r2c_1d(n, real, c, flags) : fftwf_plan_dft_c2r_1d(n, c, real, flags);
  };
  const auto measure = [n, forward] {
    FftFloats ownReal = AllocFloats(n);
    FftComplexes ownBins = AllocComplexes(n / 2 + 1);
    if (!ownReal || !ownBins) return;
    auto* ownC = reinterpret_cast<fftwf_complex*>(ownBins.get());
    fftwf_plan measured = forward ? fftwf_plan_dft_r2c_1d(n, ownReal.get(), ownC, FFTW_MEASURE)
                                  : fftwf_plan_dft_c2r_1d(n, ownC, ownReal.get(), FFTW_MEASURE);
    if (measured) fftwf_destroy_plan(measured);
  };
  if (n > kLargestMeasuredSize) return plan(FFTW_ESTIMATE);
  return PlanFft(plan, measure);
}

}  // namespace

RealFft::RealFft(int n) : n_(n) {
  FftFloats real = AllocFloats(n);
  FftComplexes bins = AllocComplexes(n / 2 + 1);
  if (!real || !bins) return;
  forward_ = PlanRealFft(n, true, real.get(), bins.get());
  inverse_ = PlanRealFft(n, false, real.get(), bins.get());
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
