// The effect chain on a real engine channel, rendered offline: stereo width and centre cancel
// do what their amounts say, convolution with a unit impulse gives the input back 1024 frames
// late, a damaged response leaves the previous one in force, mono streams pass the stereo
// stages untouched, and switching effects while the stream renders makes no jump.
#include <gtest/gtest.h>

#include <fstream>

#include "effects/EffectChain.h"
#include "effects/EffectParams.h"
#include "storage/Settings.h"
#include "tests/TestUtil.h"
#include "tests/effects/RenderUtil.h"
#include "tests/effects/SignalUtil.h"

namespace sonavik {
namespace {

using test::kRate;
using test::Rms;
using test::SignalStream;

// A 32-bit float WAV file.
void WriteFloatWav(const std::string& path, const std::vector<float>& samples, int channels, int rate) {
  std::ofstream out(path, std::ios::binary);
  // Numbers go out in the machine's own byte order. RIFF is little-endian, so the helper relies on
  // a little-endian machine.
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const std::uint32_t bytes = static_cast<std::uint32_t>(samples.size() * 4);
  out.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
  // for the data header make 36. For 4800 mono samples, 19200 bytes of data give 19236.
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  // Format 3 is IEEE float; with 1, the usual PCM, the sample bits would be read as integers.
  u16(3);
  u16(static_cast<std::uint16_t>(channels));
  u32(rate);
  u32(rate * channels * 4);
  u16(static_cast<std::uint16_t>(channels * 4));
  u16(32);
  out.write("data", 4);
  u32(bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

// Left and right tones of their own.
std::vector<float> StereoTones(double leftHz, float leftAmp, double rightHz, float rightAmp, size_t frames, bool invertRight = false) {
  // Samples are interleaved: frame i has its left sample at 2 * i and its right one at 2 * i + 1.
  std::vector<float> out(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    out[2 * i] = leftAmp * static_cast<float>(std::sin(2 * std::numbers::pi * leftHz * i / kRate));
    const float r = rightAmp * static_cast<float>(std::sin(2 * std::numbers::pi * rightHz * i / kRate));
    // With equal tones on both sides, inverting the right one makes left plus right zero, a pure
    // side signal.
    out[2 * i + 1] = invertRight ? -r : r;
  }
  return out;
}

// Settings and effect parameters are shared by the whole process, so they are reset both before
// and after each test.
class EffectChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings() = AppSettings{};
    ResetEffectParamValues();
  }
  void TearDown() override {
    // Effects come off while the channel still exists; only then is the stream that owns it freed.
    if (stream_) RemoveAllEffects(stream_->handle());
    stream_.reset();
    Settings() = AppSettings{};
    ResetEffectParamValues();
  }
  // Choose settings and parameters before calling this, since ApplyEffects sets up the new channel
  // from them. The returned reference is valid until the next Open, which replaces the stream.
  SignalStream& Open(std::vector<float> input, int channels = 2) {
    if (stream_) RemoveAllEffects(stream_->handle());
    stream_ = std::make_unique<SignalStream>(std::move(input), channels);
    ApplyEffects(stream_->handle());
    return *stream_;
  }
  std::unique_ptr<SignalStream> stream_;
};

TEST_F(EffectChainTest, StereoWidthZeroGivesMonoAndTwoHundredDoublesTheSide) {
  const std::vector<float> input = StereoTones(440, 0.4f, 660, 0.2f, kRate / 2);
  Settings().dspEnabled[kGroupStereoWidth] = true;
  for (float width : {0.0f, 200.0f}) {
    SetEffectParam(26, width);
    const std::vector<float> out = Open(input).RenderAll(2);
    ASSERT_EQ(out.size(), input.size());
    double worst = 0.0;
    for (size_t f = kRate / 20; f < input.size() / 2; ++f) {  // after the width glided there
      const float l = input[2 * f], r = input[2 * f + 1];
      // For samples 0.4 and 0.2, mid is 0.3 and side 0.1. Width 0 gives 0.3 on both sides; width
      // 200 doubles the side to 0.2 and gives 0.5 and 0.1.
      const float mid = (l + r) / 2, side = (l - r) / 2 * width / 100.0f;
      worst = std::max({worst, std::fabs(double(out[2 * f]) - (mid + side)), std::fabs(double(out[2 * f + 1]) - (mid - side))});
    }
    EXPECT_LT(worst, 1e-6) << "width " << width;
  }
}

TEST_F(EffectChainTest, CenterCancelRemovesTheCentreAndKeepsTheSides) {
  Settings().dspEnabled[kGroupCenterCancel] = true;
  SetEffectParam(27, 100.0f);
  const size_t frames = 2 * kRate;
  // A centred tone (same on both sides) and a side tone (opposite phase on the two sides).
  const std::vector<float> centre = StereoTones(440, 0.3f, 440, 0.3f, frames);
  const std::vector<float> side = StereoTones(1000, 0.3f, 1000, 0.3f, frames, true);
  const std::vector<float> outCentre = Open(centre).RenderAll(2);
  const std::vector<float> outSide = Open(side).RenderAll(2);
  // One level serves both comparisons, because the centred and the side tone have the same
  // amplitude. The first half second is skipped so that start-up does not count.
  const double inLevel = Rms(centre, 2, kRate / 2, kRate);
  EXPECT_LT(Rms(outCentre, 2, kRate / 2, kRate), inLevel * 0.01) << "centred tone not removed";
  EXPECT_NEAR(Rms(outSide, 2, kRate / 2, kRate) / inLevel, 1.0, 0.02) << "side tone not kept at its level";
  // The spectral path starts after one frame of silence.
  EXPECT_LT(Rms(outSide, 2, 0, 3000), 1e-4);

  SetEffectParam(27, -100.0f);  // narrowing: mono at once, no delay
  const std::vector<float> input = StereoTones(440, 0.4f, 660, 0.2f, kRate / 4);
  const std::vector<float> mono = Open(input).RenderAll(2);
  for (size_t f = 0; f < input.size() / 2; f += 97) {
    // Output and input are compared at the same frame, so a delay would fail here as well as a
    // wrong mix.
    EXPECT_NEAR(mono[2 * f], (input[2 * f] + input[2 * f + 1]) / 2, 1e-6);
    EXPECT_NEAR(mono[2 * f + 1], mono[2 * f], 1e-6);
  }
}

TEST_F(EffectChainTest, ConvolutionWithAUnitImpulseGivesTheInputBackLate) {
  test::TempDir dir;
  std::vector<float> unit(4800, 0.0f);
  unit[0] = 1.0f;
  // The response has one channel while the stream has two, so both sides must be convolved with
  // it.
  WriteFloatWav(dir / "unit.wav", unit, 1, kRate);
  ASSERT_TRUE(LoadImpulseResponse(dir / "unit.wav")) << ImpulseResponseError();
  Settings().dspEnabled[kGroupConvolution] = true;
  SetEffectParam(28, 100.0f);
  SetEffectParam(29, 0.0f);
  const std::vector<float> input = StereoTones(440, 0.4f, 660, 0.2f, kRate / 2);
  const std::vector<float> out = Open(input).RenderAll(2, 700);
  double worst = 0.0;
  // Output frame f + 1024 belongs to input frame f. The loop stops 1024 frames early because the
  // end of the input would fall past the rendered output.
  for (size_t f = 0; f + 1024 < input.size() / 2; ++f) {
    worst = std::max(worst, std::fabs(double(out[2 * (f + 1024)]) - input[2 * f]));
    worst = std::max(worst, std::fabs(double(out[2 * (f + 1024) + 1]) - input[2 * f + 1]));
  }
  EXPECT_LT(worst, 1e-5);
  // At full mix no dry sound may fill the delay, so the first 1024 frames must be silent.
  EXPECT_LT(Rms(out, 2, 0, 1024), 1e-7);

  // Mix 0: the dry signal without delay.
  SetEffectParam(28, 0.0f);
  // The response is not loaded again: it stays in force when a new stream is opened. The odd step
  // of 101 samples visits left and right in turn.
  const std::vector<float> dry = Open(input).RenderAll(2, 700);
  for (size_t i = 0; i < input.size(); i += 101) EXPECT_FLOAT_EQ(dry[i], input[i]);
}

TEST_F(EffectChainTest, ConvolutionFollowsAStereoResponseAtAnotherRate) {
  // A stereo response at 22050 Hz: left a unit impulse, right the impulse 100 ms later at half
  // level. Resampled to the channel's rate, the right side comes 4410 frames later.
  test::TempDir dir;
  std::vector<float> response(2 * 4410, 0.0f);
  response[0] = 1.0f;
  // Frame 2205 at 22050 Hz is 100 ms, and the + 1 picks the right channel.
  response[2 * 2205 + 1] = 0.5f;
  WriteFloatWav(dir / "stereo.wav", response, 2, 22050);
  ASSERT_TRUE(LoadImpulseResponse(dir / "stereo.wav"));
  Settings().dspEnabled[kGroupConvolution] = true;
  SetEffectParam(28, 100.0f);
  std::vector<float> click(kRate * 2, 0.0f);
  // One click on both sides at frame 1000 makes each output side a copy of its own response, moved
  // by 1000 frames plus the delay of 1024.
  click[2 * 1000] = click[2 * 1000 + 1] = 1.0f;
  const std::vector<float> out = Open(click).RenderAll(2);
  auto peakAt = [&](int channel) {
    size_t best = 0;
    // Looks for the largest absolute value; on a tie the earliest frame wins.
    for (size_t f = 0; f < out.size() / 2; ++f)
      if (std::fabs(out[2 * f + channel]) > std::fabs(out[2 * best + channel])) best = f;
    return best;
  };
  // Expected peaks are frame 2024 on the left and 6434 on the right. Two frames of leeway allow
  // for resampling, which spreads an impulse over its neighbours.
  EXPECT_NEAR(double(peakAt(0)), 1000 + 1024, 2);
  EXPECT_NEAR(double(peakAt(1)), 1000 + 1024 + 4410, 2);
}

TEST_F(EffectChainTest, ADamagedResponseKeepsThePreviousOne) {
  test::TempDir dir;
  std::vector<float> unit(100, 0.0f);
  // Half level makes this response recognisable: output at full level would mean it was bypassed,
  // and silence that it was lost.
  unit[0] = 0.5f;
  WriteFloatWav(dir / "half.wav", unit, 1, kRate);
  test::WriteFile(dir / "broken.wav", "RIFF\x10\x00\x00\x00WAVEfmt garbage that is not audio");
  Settings().dspEnabled[kGroupConvolution] = true;
  SetEffectParam(28, 100.0f);
  const std::vector<float> input = test::Tone(440, kRate / 2, 2, 0.4f);
  ASSERT_TRUE(LoadImpulseResponse(dir / "half.wav"));
  // The stream is opened before the failing loads, so they happen while the good response is in
  // use on a channel.
  Open(input);
  // Covers three ways to fail: unreadable content, no file, and a directory in place of a file.
  // Each must also leave an error text.
  for (const std::string& bad : {dir / "broken.wav", dir / "missing.wav", dir.path()}) {
    EXPECT_FALSE(LoadImpulseResponse(bad)) << bad;
    EXPECT_FALSE(ImpulseResponseError().empty());
  }
  const std::vector<float> out = stream_->RenderAll(2);
  EXPECT_NEAR(Rms(out, 2, kRate / 4, kRate / 8) / Rms(input, 2, kRate / 4, kRate / 8), 0.5, 0.01);
}

TEST_F(EffectChainTest, MonoStreamsPassTheStereoStagesUnchanged) {
  for (int group : {kGroupStereoWidth, kGroupCenterCancel, kGroupConvolution}) Settings().dspEnabled[group] = true;
  SetEffectParam(26, 0.0f);
  SetEffectParam(27, 100.0f);
  const std::vector<float> input = test::Tone(440, kRate / 2, 1, 0.4f);
  const std::vector<float> out = Open(input, 1).RenderAll(1);
  ASSERT_EQ(out.size(), input.size());
  // Exact equality, with no tolerance: the samples must come through without rounding or delay.
  // The assertion stops at the first difference instead of reporting thousands.
  for (size_t i = 0; i < input.size(); ++i) ASSERT_EQ(out[i], input[i]) << i;
}

TEST_F(EffectChainTest, SwitchingEffectsWhileRenderingMakesNoJump) {
  // Each switch happens half-way through a low tone. A click shows as a sample-to-sample step
  // near the switch larger than any step of the steady sound before or after it.
  struct Case {
    const char* name;
    // The first action runs before the stream opens and sets the starting state; the second runs
    // in the middle of rendering and is the switch being tested.
    std::function<void()> before, at;
  };
  // The arguments are captured by value, because the returned function runs long after this call
  // has ended.
  auto enable = [](int group, bool on) { return [group, on] { SetDspEffectEnabled(group, on); }; };
  auto reverb = [](int algorithm) { return [algorithm] { SetReverbAlgorithm(algorithm); }; };
  const std::vector<Case> cases = {
      {"EQ on", [] {}, enable(kGroupEq, true)},
      {"EQ off", enable(kGroupEq, true), enable(kGroupEq, false)},
      {"Freeverb on", [] {}, reverb(1)},
      {"Freeverb to DX8", reverb(1), reverb(2)},
      {"I3DL2 off", reverb(3), reverb(0)},
      {"echo on", [] {}, enable(kGroupEcho, true)},
      {"compressor on", [] {}, enable(kGroupCompressor, true)},
      {"width on", [] {}, enable(kGroupStereoWidth, true)},
      {"width off", enable(kGroupStereoWidth, true), enable(kGroupStereoWidth, false)},
      {"narrowing on", [] {}, enable(kGroupCenterCancel, true)},
  };
  SetEffectParam(18, 15.0f);  // a loud bass band
  SetEffectParam(4, 60.0f);   // plenty of reverb
  SetEffectParam(21, -30.0f); // a compressor that works hard
  SetEffectParam(26, 0.0f);
  SetEffectParam(27, -100.0f);
  Settings().eqBassFreq = 100.0;
  // Left and right differ, so the stereo stages change the sound.
  const std::vector<float> input = StereoTones(100, 0.3f, 150, 0.2f, kRate);
  // The 4096 frames after the switch, about 93 ms, are where a change may still be settling. They
  // are judged against the steady sound and are not part of it.
  const size_t switchAt = kRate / 2, window = 4096;
  for (const Case& c : cases) {
    // Drops what the previous case switched on. It also resets the parameters, so they have to be
    // set again below before the stream opens.
    SetUp();
    Settings().eqBassFreq = 100.0;
    SetEffectParam(18, 15.0f);
    SetEffectParam(4, 60.0f);
    SetEffectParam(21, -30.0f);
    SetEffectParam(26, 0.0f);
    SetEffectParam(27, -100.0f);
    c.before();
    SignalStream& stream = Open(input);
    bool switched = false;
    const std::vector<float> out = stream.RenderAll(2, 512, [&](size_t frame) {
      // The reported position need not land exactly on switchAt, so the first one at or past it
      // triggers the switch, and the flag keeps it from happening twice.
      if (!switched && frame >= switchAt) {
        c.at();
        switched = true;
      }
    });
    ASSERT_EQ(out.size(), input.size()) << c.name;
    for (int channel = 0; channel < 2; ++channel) {
      auto jumps = [&](size_t from, size_t to) {
        float jump = 0.0f;
        // Compares a sample with the one two places earlier, which is the previous frame of the
        // same channel; the neighbour in the array belongs to the other side.
        for (size_t f = from + 1; f < to; ++f) jump = std::max(jump, std::fabs(out[2 * f + channel] - out[2 * f - 2 + channel]));
        return jump;
      };
      // Takes the larger step from before and after, since an effect such as the bass boost makes
      // one side of the switch steeper. The first eighth of a second is left out as start-up.
      const float steady = std::max(jumps(kRate / 8, switchAt), jumps(switchAt + window, out.size() / 2));
      // Starting one frame early includes the step into switchAt itself. The factor 1.3 leaves
      // room for a smooth transition, while a click would exceed it.
      EXPECT_LE(jumps(switchAt - 1, switchAt + window), steady * 1.3f) << c.name << ", channel " << channel;
    }
    RemoveAllEffects(stream.handle());
  }
}

TEST_F(EffectChainTest, EqThroughTheChainFollowsTheParameters) {
  Settings().dspEnabled[kGroupEq] = true;
  const std::vector<float> input = test::Tone(50, 2 * kRate, 2, 0.1f);
  SetEffectParam(18, 12.0f);
  SignalStream& stream = Open(input);
  bool changed = false;
  const std::vector<float> out = stream.RenderAll(2, 4096, [&](size_t frame) {
    if (!changed && frame >= static_cast<size_t>(kRate)) {
      SetEffectParam(18, 0.0f);
      // The value is stored first, because the update gets only the parameter's number and has to
      // find the new value already in place.
      UpdateRunningEffect(18);
      changed = true;
    }
  });
  // 12 dB is a factor of about 4, so the 0.1 tone rises to about 0.4 and stays below full scale.
  EXPECT_NEAR(test::Db(Rms(out, 2, kRate / 2, kRate / 4) / Rms(input, 2, kRate / 2, kRate / 4)), 12.0, 0.5);
  // Measured half a second after the change, so the glide to 0 dB is over. The earlier stretch of
  // input still serves as reference because the tone is steady.
  EXPECT_NEAR(test::Db(Rms(out, 2, kRate + kRate / 2, kRate / 4) / Rms(input, 2, kRate / 2, kRate / 4)), 0.0, 0.1);
}

}  // namespace
}  // namespace sonavik
