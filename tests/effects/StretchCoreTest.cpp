// Property tests run against every time-stretch core on generated signals: output length
// follows the speed, an octave up doubles the frequency, the tail is played, short input
// ends, a reset drops the old stream, parameter changes during rendering are safe.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "effects/tempo/RubberBandCore.h"
#include "effects/tempo/SoundTouchCore.h"
#include "effects/tempo/SpeedyCore.h"
#include "tests/effects/SignalUtil.h"

namespace sonavik {
namespace {

using test::kRate;

// One configured core per case, behind the common push/pull calls.
struct SoundTouchCase {
  SoundTouchCore core;
  bool Configure(int channels) { return core.Configure(kRate, channels); }
};
struct SpeedyConstantCase {
  SpeedyCore core;
  bool Configure(int channels) { return core.Configure(kRate, channels, false); }
};
struct SpeedyNonlinearCase {
  SpeedyCore core;
  bool Configure(int channels) { return core.Configure(kRate, channels, true); }
};
struct RubberBandFinerCase {
  RubberBandCore core;
  bool Configure(int channels) { return core.Configure(kRate, channels, {0, 0}); }
};
struct RubberBandFasterCase {
  RubberBandCore core;
  bool Configure(int channels) { return core.Configure(kRate, channels, {1, 0}); }
};

// Pushes `in` in blocks of 1024 frames, pulling what is ready after each, then finishes
// and drains. `beforeBlock` may change parameters between blocks.
template <class Core>
std::vector<float> Render(Core& core, const std::vector<float>& in, int channels,
                          const std::function<void(std::size_t)>& beforeBlock = {}) {
  std::vector<float> out;
  std::vector<float> chunk(4096 * channels);
  auto drain = [&] {
    while (std::size_t got = core.Receive(chunk.data(), 4096))
      out.insert(out.end(), chunk.begin(), chunk.begin() + got * channels);
  };
  std::size_t frames = in.size() / channels;
  for (std::size_t pos = 0, block = 0; pos < frames; pos += 1024, ++block) {
    if (beforeBlock) beforeBlock(block);
    core.Put(in.data() + pos * channels, std::min<std::size_t>(1024, frames - pos));
    drain();
  }
  core.Finish();
  drain();
  EXPECT_EQ(core.Available(), 0u);
  return out;
}

template <class Case>
class StretchCoreTest : public ::testing::Test {
 protected:
  Case c;
};

using Cases = ::testing::Types<SoundTouchCase, SpeedyConstantCase, SpeedyNonlinearCase, RubberBandFinerCase,
                               RubberBandFasterCase>;
TYPED_TEST_SUITE(StretchCoreTest, Cases);

TYPED_TEST(StretchCoreTest, LengthAndLevelFollowTheSpeed) {
  // Tempo -75 %, 0, +50 % and +200 % as speed factors.
  auto speech = test::MakeSpeechLike(4.0);
  std::size_t n = speech.inBurst.size();
  double inRms = test::Rms(speech.samples, 2, 0, n);
  for (double speed : {0.25, 1.0, 1.5, 3.0}) {
    SCOPED_TRACE(speed);
    TypeParam fresh;
    ASSERT_TRUE(fresh.Configure(2));
    fresh.core.SetSpeed(speed);
    auto out = Render(fresh.core, speech.samples, 2);
    double expected = n / speed;
    double frames = static_cast<double>(out.size() / 2);
    EXPECT_NEAR(frames, expected, std::max(0.02 * expected, 0.03 * kRate));
    // Neither silence nor a gain change: the level stays within 4 dB (phase-vocoder
    // smearing costs some level at high speeds).
    double outRms = test::Rms(out, 2, 0, out.size() / 2);
    EXPECT_NEAR(20 * std::log10(outRms / inRms), 0.0, 4.0);
  }
}

TYPED_TEST(StretchCoreTest, OctaveUpDoublesFrequencyAndKeepsLength) {
  ASSERT_TRUE(this->c.Configure(2));
  this->c.core.SetPitch(12.0);
  std::size_t n = 3 * kRate;
  auto out = Render(this->c.core, test::Tone(440.0, n, 2), 2);
  ASSERT_GT(out.size() / 2, static_cast<std::size_t>(kRate + 32768));
  EXPECT_NEAR(test::PeakFrequency(out, 2, kRate / 2), 880.0, 8.8);
  EXPECT_NEAR(static_cast<double>(out.size() / 2), static_cast<double>(n), 0.02 * n);
}

TYPED_TEST(StretchCoreTest, SamplesBeyondFullScaleNeverWrapRound) {
  // A boosted source reaches the stretcher above full scale. A 16-bit stretcher may clip it,
  // but a sample must never come out with the other sign (a crack): a 220 Hz tone moves by
  // under 0.05 from one sample to the next, a wrapped one by about 2.
  ASSERT_TRUE(this->c.Configure(2));
  this->c.core.SetSpeed(1.5);
  auto out = Render(this->c.core, test::Tone(220.0, 2 * kRate, 2, 1.5f), 2);
  ASSERT_GT(out.size(), static_cast<std::size_t>(kRate));
  float largestStep = 0.0f;
  for (std::size_t i = 2; i < out.size(); ++i) largestStep = std::max(largestStep, std::fabs(out[i] - out[i - 2]));
  EXPECT_LT(largestStep, 0.5f);
}

TYPED_TEST(StretchCoreTest, TailIsPlayedToTheEnd) {
  // One second of silence, then a tone that lasts to the last frame: the last 50 ms of
  // output must still carry the tone.
  ASSERT_TRUE(this->c.Configure(2));
  this->c.core.SetSpeed(1.5);
  std::vector<float> in(kRate * 2, 0.0f);
  auto tone = test::Tone(300.0, kRate, 2);
  in.insert(in.end(), tone.begin(), tone.end());
  auto out = Render(this->c.core, in, 2);
  std::size_t frames = out.size() / 2;
  ASSERT_GT(frames, static_cast<std::size_t>(kRate));
  EXPECT_GT(test::Rms(out, 2, frames - kRate / 20, kRate / 20), 0.2);
}

TYPED_TEST(StretchCoreTest, ShortInputEndsAtOnce) {
  // Shorter than any stretcher's window or latency.
  ASSERT_TRUE(this->c.Configure(2));
  this->c.core.SetSpeed(1.5);
  auto out = Render(this->c.core, test::Tone(440.0, 100, 2), 2);
  EXPECT_LE(out.size() / 2, 1000u);
  // Nothing more arrives after the end.
  this->c.core.Finish();
  std::vector<float> buffer(2048);
  EXPECT_EQ(this->c.core.Receive(buffer.data(), 1024), 0u);
}

TYPED_TEST(StretchCoreTest, ResetDropsEverythingBefore) {
  // A seek: loud audio pushed before the reset must not be heard after it.
  ASSERT_TRUE(this->c.Configure(2));
  this->c.core.SetSpeed(1.5);
  auto loud = test::Tone(440.0, kRate, 2, 0.9f);
  this->c.core.Put(loud.data(), kRate);
  this->c.core.Reset();
  std::vector<float> quiet(kRate * 2, 0.0f);
  auto out = Render(this->c.core, quiet, 2);
  EXPECT_NEAR(static_cast<double>(out.size() / 2), kRate / 1.5, 0.03 * kRate);
  EXPECT_LT(test::Rms(out, 2, 0, out.size() / 2), 1e-3);
}

TYPED_TEST(StretchCoreTest, ParameterChangesWhileRenderingAreSafe) {
  ASSERT_TRUE(this->c.Configure(1));
  auto speech = test::MakeSpeechLike(3.0);
  std::vector<float> mono(speech.inBurst.size());
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = speech.samples[2 * i];
  const double speeds[] = {0.25, 3.0, 1.0, 1.75};
  const double pitches[] = {-12.0, 12.0, 0.0, 5.0};
  auto out = Render(this->c.core, mono, 1, [&](std::size_t block) {
    this->c.core.SetSpeed(speeds[block % 4]);
    this->c.core.SetPitch(pitches[(block / 3) % 4]);
  });
  EXPECT_GT(out.size(), mono.size() / 4);
  EXPECT_LT(out.size(), mono.size() * 4);
  for (float v : out) ASSERT_TRUE(std::isfinite(v));
}

TEST(SoundTouchCore, PreventClickFadesInAfterASeek) {
  for (bool preventClick : {false, true}) {
    SCOPED_TRACE(preventClick);
    SoundTouchOptions options;
    options.preventClick = preventClick;
    SoundTouchCore core;
    ASSERT_TRUE(core.Configure(kRate, 1, options));
    std::vector<float> level(kRate, 0.8f);  // a constant level shows the gain directly
    core.Put(level.data(), level.size());
    core.Reset();
    core.Put(level.data(), level.size());
    std::vector<float> out(64);
    ASSERT_EQ(core.Receive(out.data(), out.size()), out.size());
    if (preventClick) {
      EXPECT_LT(std::fabs(out[0]), 0.05f);
      EXPECT_LT(std::fabs(out[32]), 0.4f);
    } else {
      EXPECT_NEAR(out[32], 0.8f, 0.05f);
    }
  }
}

TEST(StretchCoreConfigure, RejectsFormatsItCannotTake) {
  SoundTouchCore st;
  SpeedyCore sp;
  RubberBandCore rb;
  EXPECT_FALSE(st.Configure(0, 2));
  EXPECT_FALSE(sp.Configure(kRate, 0, true));
  EXPECT_FALSE(rb.Configure(-1, 2));
}

}  // namespace
}  // namespace sonavik
