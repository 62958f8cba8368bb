// The effect processors on the real engine, each inserted as an FX slot on a generated signal
// and rendered offline: the EQ is transparent at 0 dB and lifts exactly its band, the echo
// comes back after its delay, the compressor settles where threshold and ratio put it, every
// reverb's tail follows its decay setting, and damaged input never poisons a filter.
#include <gtest/gtest.h>

#include <numbers>
#include <random>

#include "effects/dsp/FxFactories.h"
#include "effects/dsp/FxParams.h"
#include "tests/effects/RenderUtil.h"
#include "tests/effects/SignalUtil.h"

namespace sonavik {
namespace {

using test::Db;
using test::kRate;
using test::Rms;
using test::SignalStream;

// Renders generated stereo signals through the effect processors and measures the result as level,
// peak, decay time or sample-to-sample jump. The environment registers the effect types once,
// before the first test, because a slot can be created only for a registered type. A test then
// wraps its input in a stream, adds a slot, passes a parameter struct through the slot's handle
// and renders to the end. Samples are interleaved, so frame f of channel c sits at f * channels +
// c, and output is compared with input at the same position.
class RegisterFx : public ::testing::Environment {
 public:
  void SetUp() override { dsp::RegisterEffectFxTypes(); }
};
// Initialized before main, so the environment is known when the tests start. The framework takes
// ownership of the object and deletes it; the variable exists to make the call happen.
const auto* const registerFx = ::testing::AddGlobalTestEnvironment(new RegisterFx);

// Params must be the struct that belongs to the type: the engine receives an untyped pointer, so
// the compiler cannot catch a mismatch. The checks are EXPECT because ASSERT cannot be used in a
// function that returns a value.
template <typename Params>
audio::DspHandle AddFx(audio::Handle stream, int type, const Params& params, int priority = 0) {
  const audio::DspHandle fx = audio::ChannelSetFx(stream, type, priority);
  EXPECT_NE(fx, 0u) << audio::LastError();
  EXPECT_TRUE(audio::FxSetParameters(fx, &params));
  return fx;
}

// The fixed default seed repeats the same samples on each run, so measured levels don't vary.
// Channels get independent values.
std::vector<float> Noise(size_t frames, int channels, float amplitude = 0.3f, unsigned seed = 3) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> d(-amplitude, amplitude);
  std::vector<float> out(frames * channels);
  for (float& v : out) v = d(random);
  return out;
}

// Puts 1.0 in each channel at frame at, which must be less than frames or the write leaves the
// buffer.
std::vector<float> Impulse(size_t frames, int channels, size_t at = 0) {
  std::vector<float> out(frames * channels, 0.0f);
  for (int c = 0; c < channels; ++c) out[at * channels + c] = 1.0f;
  return out;
}

// Builds the equalizer as four slots, one volume stage and three peak bands, so their gains add up
// in decibels.
void AddEq(audio::Handle stream, float preampDb, float bass, float mid, float treble) {
  dsp::VolumeFxParams preamp;
  // Decibels to an amplitude factor: -6 dB gives 10^(-0.3), about 0.5, and 0 dB gives exactly 1.
  preamp.volume = std::pow(10.0f, preampDb / 20.0f);
  AddFx(stream, audio::kFxVolume, preamp);
  const float centres[3] = {50.0f, 1000.0f, 12000.0f};
  const float gains[3] = {bass, mid, treble};
  for (int i = 0; i < 3; ++i) {
    dsp::PeakEqParams band;
    band.center = centres[i];
    band.gain = gains[i];
    band.bandwidth = 2.5f;
    AddFx(stream, audio::kFxPeakEq, band);
  }
}

TEST(EffectFxTest, EqAtZeroDecibelsIsTransparent) {
  const std::vector<float> input = Noise(kRate, 2);
  SignalStream stream(input, 2);
  AddEq(stream.handle(), 0, 0, 0, 0);
  const std::vector<float> out = stream.RenderAll(2);
  ASSERT_EQ(out.size(), input.size());
  float worst = 0.0f;
  // Keeps the largest deviation over both channels, so one wrong sample is enough to fail.
  for (size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::fabs(out[i] - input[i]));
  EXPECT_LE(worst, 1e-6f);
}

TEST(EffectFxTest, BassBandLiftsItsToneAndLeavesHighTonesAlone) {
  struct Case {
    double hz;
    double expectedDb;
    double tolerance;
  };
  for (const Case& c : {Case{50.0, 12.0, 0.5}, Case{5000.0, 0.0, 0.1}}) {
    const std::vector<float> input = test::Tone(c.hz, 2 * kRate, 2, 0.1f);
    SignalStream stream(input, 2);
    // 12 dB is a factor of about 4, so the 0.1 tone rises to about 0.4 and stays below full scale.
    AddEq(stream.handle(), 0, 12, 0, 0);
    const std::vector<float> out = stream.RenderAll(2);
    // Measures one second starting half a second in, which keeps the filter's onset out of the
    // ratio.
    const double gain = Db(Rms(out, 2, kRate / 2, kRate) / Rms(input, 2, kRate / 2, kRate));
    EXPECT_NEAR(gain, c.expectedDb, c.tolerance) << c.hz << " Hz";
  }
}

TEST(EffectFxTest, PreampScalesAndEveryBandTurnsItsOwnRegion) {
  struct Case {
    double hz;
    float preamp, bass, mid, treble;
    double expectedDb;
  };
  // The last case combines -3 dB of preamp with +3 dB in the middle band and expects 0 dB, so the
  // two stages must cancel.
  for (const Case& c : {Case{1000.0, -6, 0, 0, 0, -6.0}, Case{1000.0, 0, 0, -9, 0, -9.0},
                        Case{12000.0, 0, 0, 0, 6, 6.0}, Case{1000.0, -3, 0, 3, 0, 0.0}}) {
    const std::vector<float> input = test::Tone(c.hz, kRate, 2, 0.1f);
    SignalStream stream(input, 2);
    AddEq(stream.handle(), c.preamp, c.bass, c.mid, c.treble);
    const std::vector<float> out = stream.RenderAll(2);
    EXPECT_NEAR(Db(Rms(out, 2, kRate / 4, kRate / 2) / Rms(input, 2, kRate / 4, kRate / 2)), c.expectedDb, 0.3)
        << c.hz << " Hz";
  }
}

TEST(EffectFxTest, EchoReturnsAfterItsDelayAndFeedsBack) {
  dsp::EchoParams p;
  p.dryMix = 1.0f;
  p.wetMix = 0.5f;
  p.feedback = 0.4f;
  p.delay = 0.3f;
  p.stereo = false;
  // Starting at frame 100 rather than 0 shows that the delay counts from the sound and not from
  // the start of the stream.
  const std::vector<float> input = Impulse(kRate, 2, 100);
  SignalStream stream(input, 2);
  AddFx(stream.handle(), audio::kFxEcho, p);
  const std::vector<float> out = stream.RenderAll(2, 1000);
  const size_t delay = static_cast<size_t>(0.3 * kRate);
  // The dry impulse, then echoes every delay, each the last one times the feedback; nothing else.
  double rest = 0.0;
  // The first echo carries the wet mix alone; feedback applies from the second on: 0.5, 0.2, 0.08.
  float expected = 0.5f;
  for (size_t f = 0; f < out.size() / 2; ++f) {
    if (f == 100) EXPECT_FLOAT_EQ(out[f * 2], 1.0f);
    else if (f > 100 && (f - 100) % delay == 0) {
      EXPECT_FLOAT_EQ(out[f * 2], expected) << "echo at " << f;
      EXPECT_FLOAT_EQ(out[f * 2 + 1], expected);
      expected *= 0.4f;
    } else {
      // Collects what the left channel holds off the echo grid, so a stray or smeared echo shows
      // up here.
      rest += std::fabs(out[f * 2]);
    }
  }
  // Guards against a loop that met too few echoes: after two, expected is 0.08 and the check
  // fails; after three it is 0.032 and passes.
  EXPECT_LT(expected, 0.5f * 0.4f * 0.4f) << "fewer than three echoes";
  EXPECT_LT(rest, 1e-6);
}

TEST(EffectFxTest, StereoEchoAlternatesSides) {
  dsp::EchoParams p;
  p.wetMix = 1.0f;
  p.feedback = 0.5f;
  p.delay = 0.1f;
  p.stereo = true;
  std::vector<float> input(kRate * 2, 0.0f);
  input[0] = 1.0f;  // left only
  SignalStream stream(input, 2);
  AddFx(stream.handle(), audio::kFxEcho, p);
  const std::vector<float> out = stream.RenderAll(2);
  // The 0.1 s delay in frames.
  const size_t d = kRate / 10;
  EXPECT_FLOAT_EQ(out[d * 2], 1.0f);            // first echo left
  EXPECT_FLOAT_EQ(out[d * 2 + 1], 0.0f);
  // Frame 2 * d, right channel. The repeat has crossed sides and lost half its level to the
  // feedback.
  EXPECT_FLOAT_EQ(out[2 * d * 2 + 1], 0.5f);    // second echo right
  EXPECT_FLOAT_EQ(out[2 * d * 2], 0.0f);
}

TEST(EffectFxTest, CompressorSettlesAtThresholdPlusOverRatio) {
  struct Case {
    float threshold, ratio, gain;
    float amplitude;
  };
  // For the first case, 0.5 is -6 dB, 14 dB over the threshold; a ratio of 4 leaves 3.5 dB, so
  // -16.5 dB is expected. The last case, at -26 dB, lies under its threshold and must pass
  // unchanged.
  for (const Case& c : {Case{-20, 4, 0, 0.5f}, Case{-30, 10, 0, 0.5f}, Case{-12, 2, 6, 0.8f}, Case{-20, 4, 0, 0.05f}}) {
    dsp::Compressor2Params p;
    p.threshold = c.threshold;
    p.ratio = c.ratio;
    p.gain = c.gain;
    p.attack = 20.0f;
    p.release = 200.0f;
    const std::vector<float> input = test::Tone(1000.0, 3 * kRate, 2, c.amplitude);
    SignalStream stream(input, 2);
    AddFx(stream.handle(), audio::kFxCompressor2, p);
    const std::vector<float> out = stream.RenderAll(2);
    const double inDb = Db(c.amplitude);
    // The make-up gain is added after the compression, and also to a signal under the threshold.
    const double expected = (inDb > c.threshold ? c.threshold + (inDb - c.threshold) / c.ratio : inDb) + c.gain;
    float peak = 0.0f;
    // Skips the first two of three seconds, so the attack phase with its louder peaks is not
    // measured. Peak is used rather than RMS because inDb comes from the tone's amplitude.
    for (size_t i = 2 * kRate * 2; i < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
    EXPECT_NEAR(Db(peak), expected, 0.3) << "threshold " << c.threshold << " ratio " << c.ratio;
  }
}

// Seconds from the end of a noise burst until the output's 10 ms level is 40 dB under its
// level during the burst.
double TailSeconds(const std::vector<float>& out, size_t burstFrames) {
  const size_t window = kRate / 100;
  // The level over the last 40 ms of the burst, when the reverb has built up. burstFrames must be
  // at least four windows, or the unsigned start would wrap.
  const double reference = Rms(out, 2, burstFrames - 4 * window, 4 * window);
  size_t last = burstFrames;
  // Doesn't stop at the first quiet window: a later one above the limit extends the tail again, so
  // a short dip can't cut it off. The limit 0.01 is -40 dB in amplitude. With no window above it
  // the result is 0, and the resolution is 10 ms.
  for (size_t at = burstFrames; at + window <= out.size() / 2; at += window)
    if (Rms(out, 2, at, window) > reference * 0.01) last = at + window;
  return static_cast<double>(last - burstFrames) / kRate;
}

// One reverb with its own way of setting a short or long decay, since each type takes a different
// parameter struct.
struct ReverbCase {
  const char* name;
  int type;
  std::function<void(audio::DspHandle, bool longer)> set;
  // The long tail must exceed the short one by more than this factor.
  double minRatio;
};

TEST(EffectFxTest, EachReverbTailFollowsItsDecaySetting) {
  const std::vector<ReverbCase> cases = {
      {"Freeverb", audio::kFxFreeverb,
       [](audio::DspHandle fx, bool longer) {
         dsp::FreeverbParams p;
         // Without the dry signal the reference level is the reverb's own; a dry burst would raise
         // it and make the tail seem shorter.
         p.dryMix = 0.0f;
         p.wetMix = 1.0f;
         p.roomSize = longer ? 0.9f : 0.3f;
         p.damp = 0.5f;
         EXPECT_TRUE(audio::FxSetParameters(fx, &p));
       },
       2.0},
      {"DX8", audio::kFxDx8Reverb,
       [](audio::DspHandle fx, bool longer) {
         dsp::Dx8ReverbParams p;
         p.reverbMix = 0.0f;
         // In milliseconds. The settings differ by a factor of 4, and a tail ratio above 3 is
         // required, which leaves room for measuring error.
         p.reverbTime = longer ? 2000.0f : 500.0f;
         p.highFreqRtRatio = 0.5f;
         EXPECT_TRUE(audio::FxSetParameters(fx, &p));
       },
       3.0},
      {"I3DL2", audio::kFxI3dl2Reverb,
       [](audio::DspHandle fx, bool longer) {
         dsp::I3dl2ReverbParams p;
         p.room = 0;
         p.decayTime = longer ? 3.0f : 0.75f;
         EXPECT_TRUE(audio::FxSetParameters(fx, &p));
       },
       3.0},
  };
  const size_t burst = kRate / 2;
  std::vector<float> input = Noise(burst, 2, 0.3f);
  // Five seconds of silence give the tail room to fade, since rendering ends with the input.
  input.resize(input.size() + 5 * kRate * 2, 0.0f);
  for (const ReverbCase& c : cases) {
    double tails[2];
    for (bool longer : {false, true}) {
      // A new stream for each setting, so no reverb from the short run is left in the long one.
      SignalStream stream(input, 2);
      const audio::DspHandle fx = audio::ChannelSetFx(stream.handle(), c.type, 0);
      ASSERT_NE(fx, 0u);
      c.set(fx, longer);
      // The bool serves as the index: 0 holds the short tail, 1 the long one.
      tails[longer] = TailSeconds(stream.RenderAll(2), burst);
    }
    // Without this floor a reverb with almost no short tail could pass the ratio check trivially.
    EXPECT_GT(tails[0], 0.05) << c.name;
    EXPECT_GT(tails[1], tails[0] * c.minRatio) << c.name << ": " << tails[0] << " s and " << tails[1] << " s";
  }
}

TEST(EffectFxTest, DecayTimeSetsTheTailLength) {
  // For the two reverbs with a decay in seconds, 40 dB of fall takes about 2/3 of it.
  dsp::Dx8ReverbParams dx8;
  dx8.reverbMix = 0.0f;
  dx8.reverbTime = 1500.0f;
  // Near 1, so high frequencies fade about as slowly as low ones. The noise burst holds both, and
  // faster fading highs would shorten the measured tail.
  dx8.highFreqRtRatio = 0.999f;
  dsp::I3dl2ReverbParams i3dl2;
  i3dl2.room = 0;
  i3dl2.decayTime = 1.5f;
  i3dl2.decayHfRatio = 1.0f;
  const size_t burst = kRate / 2;
  std::vector<float> input = Noise(burst, 2, 0.3f);
  input.resize(input.size() + 4 * kRate * 2, 0.0f);
  for (int type : {audio::kFxDx8Reverb, audio::kFxI3dl2Reverb}) {
    SignalStream stream(input, 2);
    const audio::DspHandle fx = audio::ChannelSetFx(stream.handle(), type, 0);
    ASSERT_NE(fx, 0u);
    ASSERT_TRUE(type == audio::kFxDx8Reverb ? audio::FxSetParameters(fx, &dx8) : audio::FxSetParameters(fx, &i3dl2));
    // Decay time is the time for a fall of 60 dB, so 40 dB of it takes 1.5 * 40 / 60 = 1.0 s.
    EXPECT_NEAR(TailSeconds(stream.RenderAll(2), burst), 1.5 * 40.0 / 60.0, 0.3) << type;
  }
}

TEST(EffectFxTest, DamagedInputLeavesEveryEffectWorking) {
  // The order must match params below, which is read with the same index.
  const int types[] = {audio::kFxFreeverb, audio::kFxDx8Reverb, audio::kFxI3dl2Reverb, audio::kFxEcho,
                       audio::kFxVolume,   audio::kFxPeakEq,    audio::kFxCompressor2};
  std::vector<float> input = test::Tone(440.0, kRate, 2, 0.3f);
  // Indices count samples, not frames: 2000 and 2001 are left and right of frame 1000, 3000 and
  // 3001 those of frame 1500.
  input[2000] = std::numeric_limits<float>::quiet_NaN();
  input[2001] = std::numeric_limits<float>::infinity();
  input[3000] = -std::numeric_limits<float>::infinity();
  // Finite, but close to the largest float, so a sum or a gain inside an effect can overflow to
  // infinity.
  input[3001] = 3e38f;
  for (size_t index = 0; index < std::size(types); ++index) {
    const int type = types[index];
    SignalStream stream(input, 2);
    const audio::DspHandle fx = audio::ChannelSetFx(stream.handle(), type, 0);
    ASSERT_NE(fx, 0u);
    // Parameters that make each effect do something.
    dsp::FreeverbParams fv;
    dsp::Dx8ReverbParams dx8;
    dsp::I3dl2ReverbParams i3;
    dsp::EchoParams echo;
    dsp::VolumeFxParams volume;
    volume.volume = 0.5f;
    dsp::PeakEqParams eq;
    eq.gain = 12.0f;
    eq.center = 440.0f;
    dsp::Compressor2Params comp;
    const void* params[] = {&fv, &dx8, &i3, &echo, &volume, &eq, &comp};
    ASSERT_TRUE(audio::FxSetParameters(fx, params[index]));
    const std::vector<float> out = stream.RenderAll(2, 1024);
    ASSERT_EQ(out.size(), input.size());
    // Covers the damaged frames too, so the huge value must not come through either: halved by the
    // volume effect it would still be far above 100.
    bool finite = std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v) && std::fabs(v) < 100.0f; });
    EXPECT_TRUE(finite) << type;
    // Finite output could also mean a filter stuck at zero. The window starts half a second in,
    // well after the last damaged frame, where the tone must be heard again.
    EXPECT_GT(Rms(out, 2, kRate / 2, kRate / 4), 0.01) << type << ": silent after the damaged samples";
  }
}

TEST(EffectFxTest, SwitchingOffFadesOutWithoutAJump) {
  // A +15 dB band on a loud low tone: switched off at once the level falls in one sample;
  // with a fade it glides.
  for (float fadeMs : {0.0f, 20.0f}) {
    const std::vector<float> input = test::Tone(60.0, kRate, 2, 0.15f);
    SignalStream stream(input, 2);
    dsp::PeakEqParams eq;
    eq.center = 60.0f;
    // 15 dB is a factor of about 5.6, so the tone runs at about 0.84 and the switch has a large
    // level to drop from.
    eq.gain = 15.0f;
    const audio::DspHandle fx = AddFx(stream.handle(), audio::kFxPeakEq, eq);
    const std::vector<float> out = stream.RenderAll(2, 512, [&](size_t frame) {
      // Matches one frame position, so the parameters change once during the render.
      if (frame == 512 * 40 + 512 * 0) {
        // Copies the band and changes just the switch and the fade, so centre and gain stay put
        // and cannot cause a jump of their own.
        dsp::PeakEqParams off = eq;
        off.active = false;
        off.fadeMs = fadeMs;
        ASSERT_TRUE(audio::FxSetParameters(fx, &off));
      }
    });
    // The largest step of the lifted tone before the switch; it serves as the yardstick, because a
    // loud sine moves from sample to sample even without a switch.
    const float steadyJump = test::MaxJump(std::vector<float>(out.begin(), out.begin() + 512 * 40 * 2), 2, 0);
    const float jump = test::MaxJump(out, 2, 0);
    // The run without a fade is the control: if it showed no clear jump, the smooth result with 20
    // ms would prove nothing.
    if (fadeMs == 0.0f) EXPECT_GT(jump, steadyJump * 3) << "the test should see the hard switch";
    else EXPECT_LT(jump, steadyJump * 1.2f);
  }
}

}  // namespace
}  // namespace sonavik
