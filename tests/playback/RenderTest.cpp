// The command-line render and a ten-hour file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>

#include "../TestUtil.h"
#include "Fixtures.h"
#include "engine/AudioEngine.h"
#include "engine/SampleConvert.h"
#include "playback/RenderCommand.h"

namespace sonavik {
namespace {

using namespace audio;

int RenderCommand(std::vector<std::string> args) {
  args.insert(args.begin(), {"sonavik", "--render"});
  if (std::find(args.begin(), args.end(), "--settings") == args.end()) {
    // Not the build tree's own settings file: an empty one (no effects, no tempo).
    static test::TempDir settingsDir;
    test::WriteFile(settingsDir / "empty.ini", "");
    args.insert(args.end(), {"--settings", settingsDir / "empty.ini"});
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return RunRenderCommand(int(argv.size()), argv.data());
}

std::uint32_t Le32(const std::string& s, size_t at) {
  std::uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

TEST(Render, WritesTheDecodedFileAsWav) {
  test::TempDir dir;
  std::string in = test::ToneFile("tone.flac", "-c:a flac");
  ASSERT_EQ(RenderCommand({in, dir / "out.wav"}), 0);
  std::string wav = test::ReadFile(dir / "out.wav");
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(Le32(wav, 24), 44100u);
  EXPECT_EQ(Le32(wav, 40), 44100u * 2 * 2 * 4);  // two seconds of stereo float
  EXPECT_EQ(wav.size(), 44u + 44100u * 2 * 2 * 4);

  // Read back, it is the same tone at the same level (through the tempo stream at tempo 0).
  ChannelInfo info;
  Handle b = StreamCreateFile(dir / "out.wav", kStreamDecode);
  ASSERT_NE(b, 0u) << LastError();
  std::vector<float> y(44100 * 2);
  ASSERT_EQ(ChannelGetData(b, y.data(), std::uint32_t(y.size() * sizeof(float))), std::int64_t(y.size() * sizeof(float)));
  ChannelGetInfo(b, &info);
  StreamFree(b);
  EXPECT_NEAR(test::Rms(y, 2, 0, 4410, 44100), 0.5 / std::sqrt(2.0), 0.01);
  EXPECT_NEAR(test::ZeroCrossingHz(y, 2, 1, 4410, 44100, 44100), 440.0, 2.0);

  ASSERT_EQ(RenderCommand({in, dir / "part.wav", "--s16", "--start", "0.5", "--seconds", "1", "--tempo", "0"}), 0);
  std::string part = test::ReadFile(dir / "part.wav");
  EXPECT_EQ(Le32(part, 40), 44100u * 2 * 2);
  EXPECT_EQ(RenderCommand({in, "-"}), 0);
}

// 16-bit samples: full scale clipped, halves rounded to even as lrint does, NaN to the top;
// the vector steps and the scalar tail agree, at any alignment.
TEST(Render, SixteenBitSamplesAreRoundedAndClippedAsLrint) {
  const float cases[] = {0.0f, 0.5f, -0.5f, 0.25f, -0.75f, 1.0f, -1.0f, 1.5f, -3.0f, 1e-9f, -1e-9f,
                         std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN(), 16383.5f / 32767.0f, 0.999999f, -0.999999f};
  std::vector<float> in(1 + 3 * std::size(cases));
  for (size_t i = 1; i < in.size(); ++i) in[i] = cases[(i - 1) % std::size(cases)];
  std::vector<std::int16_t> out(in.size() + 1, 7);
  audio::FloatToS16(in.data() + 1, out.data() + 1, in.size() - 1);  // neither aligned to 16 bytes
  for (size_t i = 1; i < in.size(); ++i) {
    const float v = in[i];
    const long want = std::isnan(v) ? 32767 : std::lrint(std::clamp(v, -1.0f, 1.0f) * 32767.0f);
    EXPECT_EQ(out[i], want) << "sample " << i << ": " << v;
  }
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 16384);   // 16383.5 to even
  EXPECT_EQ(out[3], -16384);
}

// The 16-bit render is the float render of the same file, sample for sample.
TEST(Render, SixteenBitRenderIsTheFloatRenderConverted) {
  test::TempDir dir;
  const std::string in = test::ToneFile("tone.flac", "-c:a flac");
  ASSERT_EQ(RenderCommand({in, dir / "float.wav"}), 0);
  ASSERT_EQ(RenderCommand({in, dir / "pcm.wav", "--s16"}), 0);
  const std::string f = test::ReadFile(dir / "float.wav");
  const std::string p = test::ReadFile(dir / "pcm.wav");
  ASSERT_GT(f.size(), 44u);
  const size_t samples = (f.size() - 44) / 4;
  ASSERT_EQ(p.size(), 44 + samples * 2);
  EXPECT_EQ(Le32(p, 40), samples * 2);
  std::vector<float> floats(samples);
  std::memcpy(floats.data(), f.data() + 44, samples * 4);
  std::vector<std::int16_t> pcm(samples);
  std::memcpy(pcm.data(), p.data() + 44, samples * 2);
  size_t differing = 0;
  for (size_t i = 0; i < samples; ++i) {
    if (pcm[i] != std::lrint(std::clamp(floats[i], -1.0f, 1.0f) * 32767.0f)) ++differing;
  }
  EXPECT_EQ(differing, 0u);
}

TEST(Render, ReportsFailures) {
  test::TempDir dir;
  test::WriteFile(dir / "text.mp3", "not audio at all");
  EXPECT_EQ(RenderCommand({dir / "text.mp3", dir / "out.wav"}), 1);
  EXPECT_EQ(RenderCommand({dir / "missing.mp3", dir / "out.wav"}), 1);
  EXPECT_EQ(RenderCommand({test::ToneFile("tone.flac", "-c:a flac"), dir / "no-such-folder/out.wav"}), 1);
  EXPECT_EQ(RenderCommand({"only-one"}), 2);
  EXPECT_EQ(RenderCommand({"a", "b", "--bogus"}), 2);
  for (std::vector<std::string> usage : std::vector<std::vector<std::string>>{
           {"a", "b", "--tempo"}, {"a", "b", "--tempo", "fast"}, {"a", "b", "--pitch", "2x"},
           {"a", "b", "--engine", "3"}, {"a", "b", "c"}, {"--tempo", "50", "a"}}) {
    EXPECT_EQ(RenderCommand(usage), 2) << usage.back();
  }
  EXPECT_EQ(RenderCommand({dir / "missing.mp3", "-", "--settings", dir / "no-such.ini"}), 1);
}

// The output naming the input (itself, through a link or a hard link) is refused before
// anything is written; a render that fails leaves an existing output as it was; no part file
// stays behind.
TEST(Render, NeverWritesOverItsInputOrLeavesABrokenOutput) {
  test::TempDir dir;
  const std::string in = dir / "in.flac";
  test::WriteFile(in, test::ReadFile(test::ToneFile("tone.flac", "-c:a flac")));
  const std::string original = test::ReadFile(in);
  ASSERT_EQ(symlink(in.c_str(), (dir / "link.wav").c_str()), 0);
  ASSERT_EQ(link(in.c_str(), (dir / "hard.wav").c_str()), 0);
  for (const std::string& out : {in, dir / "link.wav", dir / "hard.wav", dir / "./in.flac"}) {
    EXPECT_EQ(RenderCommand({in, out}), 1) << out;
    EXPECT_EQ(test::ReadFile(in), original) << out;
  }

  test::WriteFile(dir / "text.mp3", "not audio at all");
  test::WriteFile(dir / "kept.wav", "an earlier render");
  EXPECT_EQ(RenderCommand({dir / "text.mp3", dir / "kept.wav"}), 1);
  EXPECT_EQ(test::ReadFile(dir / "kept.wav"), "an earlier render");

  ASSERT_EQ(RenderCommand({in, dir / "kept.wav", "--seconds", "0.5"}), 0);
  EXPECT_EQ(test::ReadFile(dir / "kept.wav").size(), 44u + 22050u * 2 * 4);
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
    ++entries;
  }
  EXPECT_EQ(entries, 5);  // in, link, hard link, text, kept
}

// A whole file through the engine as float samples.
std::vector<float> Decode(const std::string& path, ChannelInfo* info) {
  Handle h = StreamCreateFile(path, kStreamDecode | kSampleFloat);
  std::vector<float> all;
  if (!h) return all;
  ChannelGetInfo(h, info);
  float block[8192];
  for (std::int64_t got; (got = ChannelGetData(h, block, sizeof block)) > 0;) {
    all.insert(all.end(), block, block + got / sizeof(float));
  }
  StreamFree(h);
  return all;
}

// The player's output chain: each tempo engine changes the length and keeps the pitch,
// pitch shifts alone, and the rate from the settings plays the samples faster.
TEST(Render, EachTempoEngineFollowsTempoPitchAndRate) {
  test::TempDir dir;
  const std::string in = test::ToneFile("tone4.flac", "-c:a flac", 440.0, 44100, 2, 4.0);
  test::WriteFile(dir / "plain.ini", "[Playback]\nTempo=25\n");
  test::WriteFile(dir / "rate.ini", "[Playback]\nRate=2.00\n");
  const struct {
    std::vector<std::string> options;
    double seconds;  // of output at the file's own rate
    double hz;       // heard at the header's rate
    std::uint32_t headerRate;
  } cases[] = {
      {{"--engine", "0", "--tempo", "50"}, 4.0 / 1.5, 440.0, 44100},
      {{"--engine", "1", "--tempo", "50"}, 4.0 / 1.5, 440.0, 44100},
      {{"--engine", "2", "--tempo", "50"}, 4.0 / 1.5, 440.0, 44100},
      {{"--engine", "2", "--tempo", "-50"}, 8.0, 440.0, 44100},
      {{"--engine", "0", "--pitch", "12"}, 4.0, 880.0, 44100},
      {{"--engine", "1", "--pitch", "-12"}, 4.0, 220.0, 44100},
      {{"--settings", dir / "plain.ini"}, 4.0 / 1.25, 440.0, 44100},
      {{"--settings", dir / "rate.ini"}, 2.0, 880.0, 88200},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {in, dir / "out.wav"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(args[2] + " " + args[3] + " " + (args.size() > 5 ? args[4] + " " + args[5] : ""));
    ASSERT_EQ(RenderCommand(args), 0);
    ChannelInfo info;
    const std::vector<float> out = Decode(dir / "out.wav", &info);
    ASSERT_EQ(info.freq, c.headerRate);
    const double frames = double(out.size()) / 2.0;
    EXPECT_NEAR(frames / info.freq, c.seconds, 0.03 * c.seconds + 0.05);
    const double hz = test::ZeroCrossingHz(out, 2, 0, size_t(frames * 0.25), size_t(frames * 0.75), int(info.freq));
    EXPECT_NEAR(hz, c.hz, c.hz * 0.02);
  }
}

// Effects switched on in the settings file are in the chain.
TEST(Render, EffectsOfTheSettingsFileAreApplied) {
  test::TempDir dir;
  const std::string in = dir / "wide.wav";
  ASSERT_TRUE(test::Ffmpeg("-f lavfi -i \"aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*660*t):s=44100:d=2\" \"" + in + "\""));
  ChannelInfo info;
  ASSERT_EQ(RenderCommand({in, dir / "dry.wav"}), 0);
  const std::vector<float> dry = Decode(dir / "dry.wav", &info);
  ASSERT_GT(dry.size(), 44100u);

  test::WriteFile(dir / "mono.ini", "[DSPEffects]\nStereoWidth=1\n[DSPParams]\nStereoWidth=0\n");
  ASSERT_EQ(RenderCommand({in, dir / "mono.wav", "--settings", dir / "mono.ini"}), 0);
  const std::vector<float> mono = Decode(dir / "mono.wav", &info);
  ASSERT_EQ(mono.size(), dry.size());
  double side = 0.0;
  for (size_t i = 8192; i + 1 < mono.size(); i += 2) side = std::max(side, double(std::fabs(mono[i] - mono[i + 1])));
  EXPECT_LT(side, 1e-4) << "stereo width 0 gives mono";

  test::WriteFile(dir / "preamp.ini", "[DSPEffects]\nEQ=1\n[DSPParams]\nEQPreamp=-6\n");
  ASSERT_EQ(RenderCommand({in, dir / "quiet.wav", "--settings", dir / "preamp.ini"}), 0);
  const std::vector<float> quiet = Decode(dir / "quiet.wav", &info);
  ASSERT_EQ(quiet.size(), dry.size());
  const size_t frames = dry.size() / 2;
  const double ratio = test::Rms(quiet, 2, 0, frames / 4, frames * 3 / 4) / test::Rms(dry, 2, 0, frames / 4, frames * 3 / 4);
  EXPECT_NEAR(20.0 * std::log10(ratio), -6.0, 0.2) << "EQ preamp -6 dB";
}

// Ten hours of 8 kHz mono 8-bit PCM as a sparse file: length, a seek near the end, the end.
TEST(Render, TenHourFileSeeksToItsEnd) {
  test::TempDir dir;
  const std::uint32_t rate = 8000, seconds = 36000, bytes = rate * seconds;
  std::string header = "RIFF";
  auto put32 = [&](std::uint32_t v) { header.append(reinterpret_cast<const char*>(&v), 4); };
  auto put16 = [&](std::uint16_t v) { header.append(reinterpret_cast<const char*>(&v), 2); };
  put32(36 + bytes);
  header += "WAVEfmt ";
  put32(16);
  put16(1);
  put16(1);
  put32(rate);
  put32(rate);
  put16(1);
  put16(8);
  header += "data";
  put32(bytes);
  std::string path = dir / "ten-hours.wav";
  test::WriteFile(path, header);
  ASSERT_EQ(truncate(path.c_str(), off_t(header.size() + bytes)), 0);
  Handle h = StreamCreateFile(path, kStreamDecode);
  ASSERT_NE(h, 0u) << LastError();
  EXPECT_NEAR(ChannelBytes2Seconds(h, ChannelGetLength(h)), 36000.0, 0.001);
  ASSERT_TRUE(ChannelSetPosition(h, ChannelSeconds2Bytes(h, 35999.0), kPosByte | kPosFlush));
  EXPECT_NEAR(ChannelBytes2Seconds(h, ChannelGetPosition(h)), 35999.0, 0.001);
  std::vector<float> out(rate * 2);
  std::int64_t total = 0, got;
  while ((got = ChannelGetData(h, out.data(), std::uint32_t(out.size() * 4))) > 0) total += got;
  EXPECT_EQ(total, std::int64_t(rate) * 4);
  EXPECT_NEAR(out[0], -1.0f, 0.01f);  // 8-bit zero bytes are the most negative value
  StreamFree(h);
}

}  // namespace
}  // namespace sonavik
