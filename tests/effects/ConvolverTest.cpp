// The partitioned convolver against plain time-domain convolution, for responses short enough
// for the first level alone, long enough for two levels, and long enough for three, fed in
// blocks that do not line up with its own.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "../TestUtil.h"
#include "../WaitUntil.h"
#include "effects/dsp/Convolver.h"
#include "effects/dsp/Fft.h"

namespace sonavik::dsp {
namespace {

std::vector<float> DecayingNoise(std::size_t frames, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<float> out(frames);
  const double perFrame = std::log(1000.0) / static_cast<double>(frames);  // 60 dB over the length
  for (std::size_t i = 0; i < frames; ++i) out[i] = noise(random) * static_cast<float>(std::exp(-perFrame * i)) * 0.01f;
  return out;
}

TEST(ConvolverTest, MatchesDirectConvolutionAtEveryLevel) {
  for (std::size_t length : {3000u, 100000u, 600000u}) {
    SCOPED_TRACE(length);
    const std::vector<float> left = DecayingNoise(length, 1), right = DecayingNoise(length, 2);
    auto kernel = ConvolutionKernel::Build(left, right, 44100);
    ASSERT_TRUE(kernel);
    Convolver convolver(kernel);
    ASSERT_TRUE(convolver.Valid());

    const std::size_t frames = length + 20000;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> input(2 * frames), wet(2 * frames);
    for (float& v : input) v = d(random);
    for (std::size_t done = 0; done < frames;) {
      const int n = static_cast<int>(std::min<std::size_t>(700, frames - done));
      convolver.Process(input.data() + 2 * done, wet.data() + 2 * done, n);
      done += n;
    }
    // Check frames spread over the whole output, the later ones with the full response behind them.
    double worst = 0.0, peak = 0.0;
    for (std::size_t t = 0; t + Convolver::kLatency < frames; t += 1 + (frames / 150)) {
      for (int c = 0; c < 2; ++c) {
        const std::vector<float>& h = c == 0 ? left : right;
        double expected = 0.0;
        for (std::size_t k = 0; k < length && k <= t; ++k) expected += double(h[k]) * input[2 * (t - k) + c];
        const double got = wet[2 * (t + Convolver::kLatency) + c];
        worst = std::max(worst, std::fabs(got - expected));
        peak = std::max(peak, std::fabs(expected));
      }
    }
    EXPECT_GT(peak, 0.01);
    EXPECT_LT(worst, 1e-4 * std::max(1.0, peak)) << "peak " << peak;
  }
}

// A transform of size n, forward then back: n times the input when the plan is right.
bool RoundTrips(RealFft& fft) {
  const int n = fft.size();
  FftFloats in = AllocFloats(n), out = AllocFloats(n);
  FftComplexes bins = AllocComplexes(n / 2 + 1);
  std::vector<float> signal(n);
  for (int i = 0; i < n; ++i) signal[i] = in[i] = static_cast<float>(std::sin(0.1 * i) + 0.01 * (i % 7));
  fft.Forward(in.get(), bins.get());
  fft.Inverse(bins.get(), out.get());
  for (int i = 0; i < n; ++i) {
    if (std::fabs(out[i] / n - signal[i]) > 1e-4f) return false;
  }
  return true;
}

// A size is planned at once by estimate, measured once, and the measuring kept in the wisdom
// file serves every later plan of that size (another run reads the file); a damaged file is
// not used, and the plans stay right in every case.
TEST(FftPlanning, MeasuredOnceAndKeptInTheWisdomFile) {
  test::TempDir dir;
  const std::string wisdom = dir / "fftw-wisdom";
  fftwf_forget_wisdom();
  SetFftWisdomFile(wisdom);
  {
    RealFft estimated(2048);
    ASSERT_TRUE(estimated.Valid());
    EXPECT_TRUE(FftMeasurementsPending());
    EXPECT_TRUE(RoundTrips(estimated));
  }
  MeasurePendingFfts();
  EXPECT_FALSE(FftMeasurementsPending());
  EXPECT_FALSE(test::ReadFile(wisdom).empty());

  fftwf_forget_wisdom();  // as in a new run
  SetFftWisdomFile("");
  SetFftWisdomFile(wisdom);
  {
    RealFft measured(2048);
    EXPECT_FALSE(FftMeasurementsPending()) << "the file knew the size";
    EXPECT_TRUE(RoundTrips(measured));
  }

  // In the background (the player): the file gains the new size.
  const std::string before = test::ReadFile(wisdom);
  RealFft larger(4096);
  EXPECT_TRUE(FftMeasurementsPending());
  MeasurePendingFftsInBackground();
  EXPECT_TRUE(test::WaitUntil([&] { return test::ReadFile(wisdom) != before && !FftMeasurementsPending(); }, 120.0));

  test::WriteFile(dir / "damaged", "(fftw-3.3.10 fftwf_wisdom #x0 garbage");
  fftwf_forget_wisdom();
  SetFftWisdomFile(dir / "damaged");
  RealFft fromDamaged(2048);
  EXPECT_TRUE(fromDamaged.Valid());
  EXPECT_TRUE(RoundTrips(fromDamaged));
  MeasurePendingFfts();  // writes a good file over the damaged one
  SetFftWisdomFile("");
}

}  // namespace
}  // namespace sonavik::dsp
