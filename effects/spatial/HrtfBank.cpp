/*
 * Turns an HRTF file into a grid of ready-made filter spectra and blends them for a requested
 * direction. Build lays rings of directions from straight down to straight up, fetches both ears'
 * responses for each, puts the onset delay in front as zeros, cuts the result into blocks and
 * stores the transform of every block. FilterFor then finds the neighbouring grid points and
 * writes their weighted sum, without any transform of its own. SpatialFft supplies the split real
 * and imaginary transforms through buffers that its plans are bound to.
 */
#include "effects/spatial/HrtfBank.h"

#include <fftw3.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <numbers>

#include "effects/dsp/Fft.h"

namespace sonavik {
namespace {

constexpr double kRingStepDeg = 10.0;    // elevation between rings
constexpr double kAzimuthStepDeg = 5.0;  // around the horizontal ring; wider rings keep the arc length
// Both poles count, so 10 degree steps give 19 rings.
constexpr int kRingCount = static_cast<int>(180.0 / kRingStepDeg) + 1;
constexpr int kMaxDelayFrames = 4096;    // onset delays beyond this are taken as nonsense
constexpr double kDeg = std::numbers::pi / 180.0;

// One direction of the split transform on the arrays given; measured on arrays of its own
// once the planner asks (dsp/Fft.h: measured once per machine, estimated until then).
fftwf_plan PlanSplit(bool forward, float* time, float* re, float* im) {
  const auto plan = [=](unsigned flags) {
    fftw_iodim dim{kSpatialFft, 1, 1};
    return forward ? fftwf_plan_guru_split_dft_r2c(1, &dim, 0, nullptr, time, re, im, flags)
                   : fftwf_plan_guru_split_dft_c2r(1, &dim, 0, nullptr, re, im, time, flags);
  };
  // Measuring overwrites the arrays it is given, hence the separate ones. The plan itself can be
  // destroyed at once because FFTW keeps what it learned as wisdom.
  const auto measure = [forward] {
    float* ownTime = fftwf_alloc_real(kSpatialFft);
    float* ownRe = fftwf_alloc_real(kSpatialBins);
    float* ownIm = fftwf_alloc_real(kSpatialBins);
    if (ownTime && ownRe && ownIm) {
      fftw_iodim dim{kSpatialFft, 1, 1};
      fftwf_plan measured =
          forward ? fftwf_plan_guru_split_dft_r2c(1, &dim, 0, nullptr, ownTime, ownRe, ownIm, FFTW_MEASURE)
                  : fftwf_plan_guru_split_dft_c2r(1, &dim, 0, nullptr, ownRe, ownIm, ownTime, FFTW_MEASURE);
      if (measured) fftwf_destroy_plan(measured);
    }
    fftwf_free(ownTime);
    fftwf_free(ownRe);
    fftwf_free(ownIm);
  };
  return dsp::PlanFft(plan, measure);
}

}  // namespace

SpatialFft::SpatialFft() {
  time_ = fftwf_alloc_real(kSpatialFft);
  re_ = fftwf_alloc_real(kSpatialBins);
  im_ = fftwf_alloc_real(kSpatialBins);
  if (!time_ || !re_ || !im_) return;
  forward_ = PlanSplit(true, time_, re_, im_);
  inverse_ = PlanSplit(false, time_, re_, im_);
}

SpatialFft::~SpatialFft() {
  if (forward_) fftwf_destroy_plan(forward_);
  if (inverse_) fftwf_destroy_plan(inverse_);
  fftwf_free(time_);
  fftwf_free(re_);
  fftwf_free(im_);
}

void SpatialFft::Forward(const float* time, float* re, float* im) {
  // The plan works on the object's own arrays, so data is copied in and out. One object therefore
  // must not be used by two threads at the same time.
  std::memcpy(time_, time, sizeof(float) * kSpatialFft);
  fftwf_execute(forward_);
  std::memcpy(re, re_, sizeof(float) * kSpatialBins);
  std::memcpy(im, im_, sizeof(float) * kSpatialBins);
}

void SpatialFft::Inverse(const float* re, const float* im, float* time) {
  // FFTW's complex-to-real transform may destroy its input; the copies keep the caller's spectrum
  // intact. The result is not divided by the transform length.
  std::memcpy(re_, re, sizeof(float) * kSpatialBins);
  std::memcpy(im_, im, sizeof(float) * kSpatialBins);
  fftwf_execute(inverse_);
  std::memcpy(time, time_, sizeof(float) * kSpatialFft);
}

std::unique_ptr<HrtfBank> HrtfBank::Build(const SofaLibrary& library, const std::string& file, int rate,
                                          BuildError& error) {
  error = {};
  // Opened once beforehand to get the system's own reason for a failure, which the library's code
  // would not give in this form.
  if (FILE* probe = std::fopen(file.c_str(), "rb")) {
    std::fclose(probe);
  } else {
    error.code = errno;
    error.detail = "cannot open " + file + " (" + std::strerror(errno) + ")";
    return nullptr;
  }
  if (rate <= 0) {
    error.code = -1;
    return nullptr;
  }
  int length = 0, code = 0;
  SofaHrtfPtr hrtf(library.open(file.c_str(), static_cast<float>(rate), &length, &code), SofaHrtfCloser{&library});
  if (!hrtf || length <= 0) {
    error.code = hrtf ? -1 : code;
    // A file the library cannot make sense of is named; anything else is put down to the rate.
    if (code >= 10000 && code != 10002) error.detail = file + " is not a usable HRTF file";
    return nullptr;
  }

  std::unique_ptr<HrtfBank> bank(new HrtfBank());
  bank->rate_ = rate;
  int directions = 0;
  for (int r = 0; r < kRingCount; ++r) {
    double elevation = -90.0 + r * kRingStepDeg;
    // The count shrinks with the cosine of the elevation: 72 at the horizon, 36 at 60 degrees, and
    // at least 1 at the poles.
    int count = std::max(1, static_cast<int>(std::lround(360.0 / kAzimuthStepDeg * std::cos(elevation * kDeg))));
    // `first` is the ring's index in one flat list of directions, which both responses and spectra
    // are addressed by.
    bank->rings_.push_back({directions, count});
    directions += count;
  }

  // Impulse responses of every grid direction, each ear shifted by its onset delay.
  std::vector<float> left(length), right(length);
  // Two entries per direction, left at the even index and right at the odd one.
  std::vector<std::vector<float>> responses(static_cast<std::size_t>(directions) * 2);
  std::size_t longest = 0;
  for (int r = 0; r < kRingCount; ++r) {
    double elevation = (-90.0 + r * kRingStepDeg) * kDeg;
    const Ring& ring = bank->rings_[r];
    for (int i = 0; i < ring.count; ++i) {
      double azimuth = 360.0 * i / ring.count * kDeg;  // counter-clockwise: positive to the left
      float delayLeft = 0.0f, delayRight = 0.0f;
      library.getFilter(hrtf.get(), static_cast<float>(std::cos(elevation) * std::cos(azimuth)),
                        static_cast<float>(std::cos(elevation) * std::sin(azimuth)),
                        static_cast<float>(std::sin(elevation)), left.data(), right.data(), &delayLeft,
                        &delayRight);
      const float* ears[2] = {left.data(), right.data()};
      float delays[2] = {delayLeft, delayRight};
      for (int ear = 0; ear < 2; ++ear) {
        // Delays are seconds: 0.001 at 48000 Hz is 48 frames. A non-finite one counts as 0.
        double frames = std::isfinite(delays[ear]) ? std::lround(delays[ear] * rate) : 0.0;
        auto shift = static_cast<std::size_t>(std::clamp(frames, 0.0, static_cast<double>(kMaxDelayFrames)));
        std::vector<float>& response = responses[(static_cast<std::size_t>(ring.first) + i) * 2 + ear];
        // The delay becomes leading zeros, so the filter itself carries the time difference
        // between the ears and responses differ in length.
        response.assign(shift, 0.0f);
        response.insert(response.end(), ears[ear], ears[ear] + length);
        for (float& v : response)
          if (!std::isfinite(v)) v = 0.0f;
        longest = std::max(longest, response.size());
      }
    }
  }

  // Rounded up, so one sample past two full blocks makes a third partition. All directions use the
  // count of the longest response, which lets FilterFor add them float by float.
  bank->partitions_ = static_cast<int>((longest + kSpatialBlock - 1) / kSpatialBlock);
  const std::size_t filterFloats = bank->FilterFloats();
  bank->spectra_.assign(filterFloats * directions, 0.0f);
  SpatialFft fft;
  if (!fft.Valid()) {
    error.code = -1;
    return nullptr;
  }
  std::vector<float> time(kSpatialFft);
  // FFTW does not normalise, so the division by the transform length is built into the filters.
  const float scale = 1.0f / kSpatialFft;
  for (int d = 0; d < directions; ++d) {
    float* filter = bank->spectra_.data() + filterFloats * d;
    for (int ear = 0; ear < 2; ++ear) {
      const std::vector<float>& response = responses[static_cast<std::size_t>(d) * 2 + ear];
      for (int p = 0; p < bank->partitions_; ++p) {
        // The array is reused, and samples past the block or past the end of the response must be
        // zero.
        std::fill(time.begin(), time.end(), 0.0f);
        std::size_t start = static_cast<std::size_t>(p) * kSpatialBlock;
        for (std::size_t k = 0; k < kSpatialBlock && start + k < response.size(); ++k) time[k] = response[start + k] * scale;
        // Partitions come first, then ears, then real before imaginary bins: the right ear of
        // partition 1 starts at 6 x kSpatialBins.
        float* re = filter + (static_cast<std::size_t>(p) * 2 + ear) * 2 * kSpatialBins;
        fft.Forward(time.data(), re, re + kSpatialBins);
      }
    }
  }
  return bank;
}

// Expects a unit vector with x to the right, y up and z backwards. `out` must hold FilterFloats()
// values.
void HrtfBank::FilterFor(const float direction[3], float* out) const {
  // The library's frame: ahead, left, up.
  double ahead = -direction[2], leftward = -direction[0], up = direction[1];
  // Rounding can push a unit vector's component just past 1, where asin has no result.
  double elevation = std::asin(std::clamp(up, -1.0, 1.0)) / kDeg;
  double azimuth = std::atan2(leftward, ahead) / kDeg;
  if (azimuth < 0.0) azimuth += 360.0;

  // An elevation of 25 degrees gives 11.5: rings 11 and 12, half each. Straight up gives 18, both
  // rings are then the last one, and the second gets weight 0.
  double ringPos = std::clamp((elevation + 90.0) / kRingStepDeg, 0.0, kRingCount - 1.0);
  int ring0 = std::min(static_cast<int>(ringPos), kRingCount - 1);
  int ring1 = std::min(ring0 + 1, kRingCount - 1);
  double ringFrac = ringPos - ring0;

  // Two rings with two neighbours each, so four is the most that can be used.
  int points[4];
  float weights[4];
  int used = 0;
  auto addRing = [&](int r, double ringWeight) {
    if (ringWeight <= 1e-6) return;
    const Ring& ring = rings_[r];
    double pos = azimuth / 360.0 * ring.count;
    double whole = std::floor(pos);
    double frac = pos - whole;
    // The remainder guards against an azimuth that rounds to 360, and below it joins the last
    // point to the first. On a 72-point ring, 7.5 degrees is position 1.5, half of points 1 and 2.
    int i0 = static_cast<int>(whole) % ring.count;
    int i1 = (i0 + 1) % ring.count;
    // Points with almost no weight are left out to save a pass over the whole filter. For a finite
    // direction at least one remains, because each pair of fractions adds up to 1.
    if (1.0 - frac > 1e-6) points[used] = ring.first + i0, weights[used++] = static_cast<float>(ringWeight * (1.0 - frac));
    if (frac > 1e-6) points[used] = ring.first + i1, weights[used++] = static_cast<float>(ringWeight * frac);
  };
  addRing(ring0, 1.0 - ringFrac);
  addRing(ring1, ringFrac);

  const std::size_t n = FilterFloats();
  const float* first = spectra_.data() + n * points[0];
  const float w0 = weights[0];
  // The first point overwrites `out`, so the caller need not clear it. Adding spectra equals
  // adding the impulse responses, since the transform is linear.
  for (std::size_t k = 0; k < n; ++k) out[k] = w0 * first[k];
  for (int j = 1; j < used; ++j) {
    const float* filter = spectra_.data() + n * points[j];
    const float w = weights[j];
    for (std::size_t k = 0; k < n; ++k) out[k] += w * filter[k];
  }
}

}  // namespace sonavik
