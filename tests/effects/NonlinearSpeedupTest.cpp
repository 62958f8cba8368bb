// The nonlinear speedup of engine 1: on speech-like input, pauses are compressed more than
// bursts at the same average speed; on continuous music-like input the speed stays even.
#include <gtest/gtest.h>

#include <cmath>

#include "effects/tempo/SpeedyCore.h"
#include "tests/effects/SignalUtil.h"

namespace sonavik {
namespace {

using test::kRate;

std::vector<float> RenderAll(SpeedyCore& core, const std::vector<float>& in) {
  std::vector<float> out;
  std::vector<float> chunk(4096 * 2);
  auto drain = [&] {
    while (std::size_t got = core.Receive(chunk.data(), 4096)) out.insert(out.end(), chunk.begin(), chunk.begin() + got * 2);
  };
  for (std::size_t pos = 0; pos < in.size(); pos += 2048 * 2) {
    core.Put(in.data() + pos, std::min<std::size_t>(2048, (in.size() - pos) / 2));
    drain();
  }
  core.Finish();
  drain();
  return out;
}

// Frames in 10 ms windows louder than the pause noise, and the others.
struct Split {
  double loud = 0;
  double quiet = 0;
};
Split Measure(const std::vector<float>& out) {
  Split split;
  const std::size_t window = kRate / 100;
  for (std::size_t start = 0; start + window <= out.size() / 2; start += window)
    (test::Rms(out, 2, start, window) > 0.02 ? split.loud : split.quiet) += window;
  return split;
}

struct Compression {
  double bursts;  // input duration / output duration of the bursts
  double pauses;
  double total;
};
Compression RenderSpeech(bool nonlinear, double speed, const test::SpeechLike& speech) {
  SpeedyCore core;
  EXPECT_TRUE(core.Configure(kRate, 2, nonlinear));
  core.SetSpeed(speed);
  auto out = RenderAll(core, speech.samples);
  Split in = Measure(speech.samples);
  Split got = Measure(out);
  return {in.loud / got.loud, in.quiet / got.quiet, (in.loud + in.quiet) / (got.loud + got.quiet)};
}

TEST(NonlinearSpeedup, PausesAreCompressedMoreThanBurstsAtTheSameAverage) {
  auto speech = test::MakeSpeechLike(20.0);
  for (double speed : {1.5, 2.0, 3.0}) {
    SCOPED_TRACE(speed);
    Compression plain = RenderSpeech(false, speed, speech);
    Compression shaped = RenderSpeech(true, speed, speech);
    // Plain sonic treats both alike.
    EXPECT_NEAR(plain.pauses / plain.bursts, 1.0, 0.15);
    // The nonlinear speedup keeps more of the bursts and less of the pauses...
    EXPECT_GT(shaped.pauses, shaped.bursts * 1.4);
    EXPECT_GT(shaped.pauses, plain.pauses * 1.15);
    EXPECT_LT(shaped.bursts, plain.bursts * 0.95);
    // ...while the whole lasts what the average speed says.
    EXPECT_NEAR(shaped.total, speed, 0.03 * speed);
  }
}

TEST(NonlinearSpeedup, ContinuousMusicKeepsAnEvenSpeed) {
  // A chord whose notes change every half second, without pauses.
  const double roots[] = {220.0, 261.6, 196.0, 246.9};
  std::vector<float> music;
  for (std::size_t i = 0; i < 12u * kRate; ++i) {
    double root = roots[(i / (kRate / 2)) % 4];
    float v = 0.3f * (test::Voiced(root, i) + test::Voiced(root * 1.26, i) + test::Voiced(root * 1.5, i));
    music.push_back(v);
    music.push_back(v);
  }
  SpeedyCore core;
  ASSERT_TRUE(core.Configure(kRate, 2, true));
  core.SetSpeed(1.5);
  core.KeepSpeedTrace(true);
  auto out = RenderAll(core, music);
  ASSERT_FALSE(core.SpeedTrace().empty());
  for (double s : core.SpeedTrace()) ASSERT_NEAR(s, 1.5, 0.1);
  EXPECT_NEAR(static_cast<double>(out.size() / 2), music.size() / 2 / 1.5, 0.02 * music.size() / 2 / 1.5);
}

}  // namespace
}  // namespace sonavik
