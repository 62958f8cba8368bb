// 3D audio rendered through Process3dBlock on generated signals, checked against the HRTF
// read directly from the library: where each virtual source sits, gains and signs of both
// modes, the 128-frame latency, blend, smooth changes while playing, and the errors.
#include <gtest/gtest.h>
#include <mysofa.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "effects/EffectParams.h"
#include "effects/spatial/Spatial3d.h"

namespace sonavik {
namespace {

constexpr int kRate = 44100;
constexpr int kLatency = 128;
constexpr double kDeg = std::numbers::pi / 180.0;

// The library's own response for a source at `azimuth` degrees (positive to the right).
struct Hrir {
  std::vector<float> left, right;
};
// Opens the HRTF on the first call and reuses it afterwards, resampled to kRate, so the result is
// comparable only with renders at that rate.
Hrir Reference(double azimuth) {
  static int length = 0, error = 0;
  static MYSOFA_EASY* hrtf = mysofa_open(kDefaultHrtfFile, static_cast<float>(kRate), &length, &error);
  EXPECT_NE(hrtf, nullptr) << error;
  Hrir ir{std::vector<float>(length), std::vector<float>(length)};
  float delayLeft = 0, delayRight = 0;
  // The library's x axis points ahead and its y axis to the left, so the sine is negated to make
  // positive azimuths lie on the right: 90 degrees gives x = 0, y = -1.
  mysofa_getfilter_float(hrtf, static_cast<float>(std::cos(azimuth * kDeg)), static_cast<float>(-std::sin(azimuth * kDeg)),
                         0.0f, ir.left.data(), ir.right.data(), &delayLeft, &delayRight);
  return ir;
}

// Cases fill this by position, so the field order matters: {1, true, 45, 30, 2, 1, -3} is mode 1
// (5.1) with the rear speaker on, width 45, rotation 30 and the listener at (2, 1, -3). Mode 0 is
// binaural.
struct Params {
  int mode = 0;
  bool rear = true;
  float width = 45, rotation = 0, x = 0, y = 0, z = 0;
};

// A fresh engine at `rate` with the given parameters.
void Start(const Params& p, int rate = kRate) {
  // Drops the previous engine first, so sound still held in its delay cannot leak into the next
  // render. The parameter reset has to precede the setters below, or it would undo them.
  Reset3dEngineForTest("", "");
  ResetEffectParamValues();
  SetEffectParam(31, p.width);
  SetEffectParam(32, p.rotation);
  SetEffectParam(35, p.x);
  SetEffectParam(36, p.y);
  SetEffectParam(37, p.z);
  Set3dMode(p.mode);
  Set3dRearSpeaker(p.rear);
  // A fatal assertion leaves only this helper, not the calling test, which carries on and fails in
  // its own checks.
  ASSERT_TRUE(Init3dEngine(rate)) << Last3dError();
}

// Works in place on its own copy, so callers can compare the result with their input. The last
// call gets the remainder: 4096 frames in chunks of 333 make twelve full calls and one of 100.
std::vector<float> Render(std::vector<float> samples, int chunk = 1024, float blend = 1.0f) {
  int frames = static_cast<int>(samples.size() / 2);
  for (int done = 0; done < frames; done += chunk)
    EXPECT_TRUE(Process3dBlock(samples.data() + 2 * done, std::min(chunk, frames - done), blend)) << Last3dError();
  return samples;
}

// The fixed seed gives the same samples for the same length, which lets separate renders be
// compared sample by sample.
std::vector<float> Noise(int frames, unsigned seed = 3) {
  std::mt19937 random(seed);
  std::normal_distribution<float> n(0.0f, 0.2f);
  std::vector<float> out(2 * frames);
  for (float& v : out) v = n(random);
  return out;
}

// Here from counts frames, not samples: from 128 on channel 1 starts at index 257.
double Energy(const std::vector<float>& s, int channel, int from = 0) {
  double sum = 0;
  for (std::size_t i = 2 * from + channel; i < s.size(); i += 2) sum += double(s[i]) * s[i];
  return sum;
}

// The expected output for an impulse: a weighted sum of library responses.
struct Term {
  double gain, azimuth;
};

TEST(Spatial3d, SourcesSitWhereTheModeAndParametersPutThem) {
  struct Case {
    const char* what;
    // Virtual sources lie at distance 1. With width 90 the right one is at x = 1, so a listener at
    // z = 1, one unit behind the centre, hears it at 45 degrees.
    Params params;
    int channel;  // the input channel carrying the impulse
    std::vector<Term> expected;
    // The case with the rear speaker off is the only one with directions that are not whole
    // degrees, and it gets the wider limit of 0.05.
    double tolerance;  // relative RMS error of both ears
  };
  // Common scale of the 5.1 gains, s with the rear speaker and t without. A left input feeds the
  // surround on its own side at 1.0 and the opposite one at -0.5, so the sign is checked too.
  const double s = 0.33, t = 0.38;
  const double behind = 90 + 0.33 * 45;  // surround speakers with no rear speaker: 104.85
  // Rotation runs opposite ways in the two modes: at 90 degrees the binaural right source moves
  // from 45 to -45, while the 5.1 front right moves from 40 to 130.
  const Case cases[] = {
      {"binaural left at -width", {0, true, 45}, 0, {{0.707, -45}}, 1e-4},
      {"binaural right at +width", {0, true, 45}, 1, {{0.707, 45}}, 1e-4},
      {"binaural rotation turns left", {0, true, 45, 90}, 1, {{0.707, -45}}, 1e-4},
      {"binaural wide right", {0, true, 90}, 1, {{0.707, 90}}, 1e-4},
      {"listener on the source hears it ahead", {0, true, 90, 0, 1, 0, 0}, 1, {{0.707, 0}}, 1e-4},
      {"listener behind the centre", {0, true, 90, 0, 0, 0, 1}, 1, {{0.707, 45}}, 1e-4},
      {"5.1 left input, rear on",
       {1, true, 40},
       0,
       {{s * 0.9, -40}, {s * 0.21, 0}, {s * 1.0, -160}, {s * -0.5, 160}, {s * 0.45, 180}},
       1e-4},
      {"5.1 rotation turns right",
       {1, true, 40, 90},
       1,
       {{s * 0.9, 130}, {s * 0.21, 90}, {s * -0.5, -70}, {s * 1.0, -110}, {s * 0.45, -90}},
       1e-4},
      {"5.1 left input, rear off",
       {1, false, 45},
       0,
       {{t * 0.9, -45}, {t * 0.21, 0}, {t * 1.0, -behind}, {t * -0.5, behind}},
       0.05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start(c.params);
    const int frames = 4096;
    std::vector<float> in(2 * frames, 0.0f);
    in[c.channel] = 1.0f;
    // 333 is not a multiple of 128, so calls end in the middle of the latency period and the
    // carry-over between them is exercised.
    std::vector<float> out = Render(in, 333);
    for (int i = 0; i < kLatency; ++i) ASSERT_EQ(out[2 * i], 0.0f) << i;
    std::vector<double> want(2 * frames, 0.0);
    for (const Term& term : c.expected) {
      Hrir ir = Reference(term.azimuth);
      for (std::size_t k = 0; k < ir.left.size() && kLatency + k < std::size_t(frames); ++k) {
        // An impulse of height 1 returns each response unchanged, so the expected output is their
        // weighted sum, moved back by the latency.
        want[2 * (kLatency + k)] += term.gain * ir.left[k];
        want[2 * (kLatency + k) + 1] += term.gain * ir.right[k];
      }
    }
    for (int ear = 0; ear < 2; ++ear) {
      double error = 0, energy = 0;
      for (int i = 0; i < frames; ++i) {
        double d = out[2 * i + ear] - want[2 * i + ear];
        error += d * d;
        energy += want[2 * i + ear] * want[2 * i + ear];
      }
      // Guards the division below: a silent reference would leave nothing to compare with.
      ASSERT_GT(energy, 0.0);
      EXPECT_LT(std::sqrt(error / energy), c.tolerance) << "ear " << ear;
    }
  }
}

TEST(Spatial3d, SoundPlacedRightIsLouderInTheRightEar) {
  struct Case {
    const char* what;
    Params params;
    bool leftInput, rightInput;
    int rate;
    bool rightLouder;
    double marginDb;  // the 5.1 up-mix feeds every channel to both sides, so it separates less
  };
  const Case cases[] = {
      {"binaural right channel at +90", {0, true, 90}, false, true, kRate, true, 6},
      {"binaural left channel at -90", {0, true, 90}, true, false, kRate, false, 6},
      {"binaural at 48 kHz", {0, true, 90}, false, true, 48000, true, 6},
      {"binaural mono turned left", {0, true, 15, 90}, true, true, kRate, false, 6},
      {"5.1 right channel", {1, true, 45}, false, true, kRate, true, 3},
      {"5.1 left channel, no rear", {1, false, 45}, true, false, kRate, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start(c.params, c.rate);
    std::vector<float> in = Noise(c.rate);
    for (std::size_t i = 0; i < in.size(); i += 2) {
      // Mono input uses both sources. With width 15 and rotation 90 they sit at -105 and -75
      // degrees, both on the left.
      if (c.leftInput && c.rightInput) in[i + 1] = in[i];
      if (!c.leftInput) in[i] = 0;
      if (!c.rightInput) in[i + 1] = 0;
    }
    std::vector<float> out = Render(in);
    // This is an energy ratio, hence the factor 10: 6 dB means about four times the energy, 3 dB
    // about twice.
    double ratioDb = 10 * std::log10(Energy(out, 1) / Energy(out, 0));
    if (c.rightLouder)
      EXPECT_GT(ratioDb, c.marginDb);
    else
      EXPECT_LT(ratioDb, -c.marginDb);
  }
}

TEST(Spatial3d, OutputLagsBy128FramesWhateverTheCallSizes) {
  const std::vector<float> in = Noise(kRate);
  Start({1, true, 45, 30, 2, 1, -3});
  const std::vector<float> reference = Render(in, 128);
  for (int i = 0; i < kLatency; ++i) ASSERT_EQ(reference[2 * i + 1], 0.0f);
  for (int chunk : {1, 37, 1000, 20000, kRate}) {
    SCOPED_TRACE(chunk);
    // Each size needs a fresh engine, because the delay and filter history of the previous run
    // would change the first frames.
    Start({1, true, 45, 30, 2, 1, -3});
    std::vector<float> out = Render(in, chunk);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], reference[i], 1e-6) << i;
  }
}

TEST(Spatial3d, BlendMixesRenderedAndDrySound) {
  const std::vector<float> in = Noise(kRate / 4);
  Start({});
  const std::vector<float> wet = Render(in);
  for (float blend : {0.0f, 0.5f, 0.25f}) {
    SCOPED_TRACE(blend);
    Start({});
    std::vector<float> out = Render(in, 1024, blend);
    // Only the rendered part lags. The dry part is taken from the same frame i, so at blend 0 the
    // output equals the input exactly, with no delay.
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (blend == 0.0f)
        ASSERT_EQ(out[i], in[i]) << i;
      else
        ASSERT_NEAR(out[i], blend * wet[i] + (1 - blend) * in[i], 1e-6) << i;
    }
  }
}

// Largest jump between neighbouring samples of either ear in [from, to).
double LargestStep(const std::vector<float>& s, int from, int to) {
  double largest = 0;
  // Starts at 1 at the earliest, since each frame is compared with the one before it.
  for (int i = std::max(from, 1); i < to; ++i)
    for (int c = 0; c < 2; ++c) largest = std::max(largest, double(std::fabs(s[2 * i + c] - s[2 * (i - 1) + c])));
  return largest;
}

TEST(Spatial3d, ChangesWhilePlayingAreSmooth) {
  // A low tone, different in each channel, so a cut or a jump would stand out.
  const int frames = kRate * 2;
  std::vector<float> in(2 * frames);
  for (int i = 0; i < frames; ++i) {
    in[2 * i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 150 * i / kRate));
    in[2 * i + 1] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 220 * i / kRate + 1));
  }
  struct Change {
    const char* what;
    void (*apply)();
  };
  // Applied in this order, each on top of the ones before: rotation, listener and width change in
  // 5.1 with the rear speaker off.
  const Change changes[] = {
      {"to 5.1", [] { Set3dMode(1); }},
      {"rear speaker off", [] { Set3dRearSpeaker(false); }},
      {"rotation", [] { SetEffectParam(32, 60); }},
      {"listener moves", [] { SetEffectParam(35, -2); }},
      {"width", [] { SetEffectParam(31, 90); }},
      {"back to binaural", [] { Set3dMode(0); }},
  };
  Start({});
  const int period = 512, segment = frames / 8;
  std::vector<float> out = in;
  int changeAt[std::size(changes)];
  for (int done = 0, next = 0; done < frames; done += period) {
    // Changes fall on the first call at or after each eighth of the signal: the first is due at
    // frame 11025 and happens at 11264, which is 22 calls of 512.
    if (next < int(std::size(changes)) && done >= segment * (next + 1)) {
      changes[next].apply();
      changeAt[next++] = done;
    }
    ASSERT_TRUE(Process3dBlock(out.data() + 2 * done, std::min(period, frames - done), 1.0f)) << Last3dError();
  }
  // Needed before the step checks, because std::max in LargestStep drops a NaN and would let it
  // pass.
  for (float v : out) ASSERT_TRUE(std::isfinite(v));
  // Sample steps just around each change stay within the largest step of the settled
  // sound before and after it (plus a small margin).
  for (std::size_t n = 0; n < std::size(changes); ++n) {
    SCOPED_TRACE(changes[n].what);
    // A change reaches the output only after the latency, so the first one, made at 11264, is
    // looked for around 11392.
    int at = changeAt[n] + kLatency;
    // The settled windows leave out 512 frames before the change and 1024 after it, the same
    // stretch that is then measured against them.
    double settled = std::max(LargestStep(out, at - segment / 2, at - period),
                              LargestStep(out, at + 2 * period, at + segment / 2));
    EXPECT_LE(LargestStep(out, at - period, at + 2 * period), 1.2 * settled);
  }
}

std::string WriteFile(const std::string& name, const std::string& content) {
  std::string path = (std::filesystem::temp_directory_path() / name).string();
  // The temporary stream closes at the end of this statement, so the file is complete when the
  // path is returned.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TEST(Spatial3d, SetUpFailuresSayWhatIsWrongAtEveryAttempt) {
  const std::string garbage = WriteFile("sonavik-spatial-garbage.sofa", std::string(4096, 'x'));
  struct Case {
    const char* what;
    std::string library, hrtf;
    std::string expected;  // the whole text, or its start when it ends in "..."
  };
  const Case cases[] = {
      {"missing library", "libmysofa-missing.so.1", "",
       "Failed to load libmysofa.so.1 from the lib folder or the system. Install libmysofa1 or place it in the "
       "lib subfolder next to Sonavik."},
      {"missing HRTF", "", "/nonexistent/hrtf.sofa",
       "HRTF creation failed (error 2): cannot open /nonexistent/hrtf.sofa (No such file or directory)"},
      {"damaged HRTF", "", garbage, "HRTF creation failed (error 1..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset once per case, outside the attempts, so the second attempt starts from the state the
    // first failure left and must give the same text.
    Reset3dEngineForTest(c.library, c.hrtf);
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_FALSE(Init3dEngine(kRate));
      std::string text = Last3dError();
      if (c.expected.ends_with("..."))
        EXPECT_TRUE(text.starts_with(c.expected.substr(0, c.expected.size() - 3))) << text;
      else
        EXPECT_EQ(text, c.expected);
    }
    // Off means the signal passes untouched.
    std::vector<float> in = Noise(512), out = in;
    EXPECT_TRUE(Process3dBlock(out.data(), 512, 1.0f));
    EXPECT_EQ(out, in);
  }
  std::filesystem::remove(garbage);
  // A successful set-up clears the error text and takes the engine off the broken paths used
  // above.
  Start({});
  EXPECT_EQ(Last3dError(), "");
}

TEST(Spatial3d, ProcessingFailureSwitchesOffInsteadOfPassingGarbage) {
  Start({1});
  // 3e38 is just below the largest float, about 3.4e38, so adding two such samples overflows to
  // infinity.
  std::vector<float> in(2 * 1024, 3e38f), out = in;
  EXPECT_FALSE(Process3dBlock(out.data(), 1024, 1.0f));
  // Processing is in place, so a failed block must hand back its input unchanged, not a partly
  // rendered buffer.
  EXPECT_EQ(out, in);
  EXPECT_TRUE(Last3dError().starts_with("3D Audio failed at step 150")) << Last3dError();
  // Further blocks pass dry until 3D is set up again, which then renders normally.
  EXPECT_TRUE(Process3dBlock(out.data(), 1024, 1.0f));
  EXPECT_EQ(out, in);
  // Set-up alone is enough to recover, without a reset or setting the parameters again.
  ASSERT_TRUE(Init3dEngine(kRate));
  std::vector<float> rendered = Render(Noise(kRate / 10));
  for (float v : rendered) ASSERT_TRUE(std::isfinite(v));
  // Skips the first 128 frames, which hold only the latency's silence.
  EXPECT_GT(Energy(rendered, 0, kLatency), 0.0);
}

}  // namespace
}  // namespace sonavik
