// The command-line render and a ten-hour file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "../TestUtil.h"
#include "Fixtures.h"
#include "playback/engine/AudioEngine.h"
#include "playback/engine/RenderTool.h"

namespace sonavik {
namespace {

using namespace audio;

int RenderCommand(std::vector<std::string> args) {
  args.insert(args.begin(), {"sonavik", "--render"});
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

  // The same file read back through the engine gives the same samples.
  Handle a = StreamCreateFile(in, kStreamDecode);
  Handle b = StreamCreateFile(dir / "out.wav", kStreamDecode);
  ASSERT_NE(b, 0u) << LastError();
  float x[2048], y[2048];
  ASSERT_EQ(ChannelGetData(a, x, sizeof x), std::int64_t(sizeof x));
  ASSERT_EQ(ChannelGetData(b, y, sizeof y), std::int64_t(sizeof y));
  EXPECT_EQ(std::memcmp(x, y, sizeof x), 0);
  StreamFree(a);
  StreamFree(b);

  ASSERT_EQ(RenderCommand({in, dir / "part.wav", "--s16", "--start", "0.5", "--seconds", "1", "--tempo"}), 0);
  std::string part = test::ReadFile(dir / "part.wav");
  EXPECT_EQ(Le32(part, 40), 44100u * 2 * 2);
  EXPECT_EQ(RenderCommand({in, "-"}), 0);
}

TEST(Render, ReportsFailures) {
  test::TempDir dir;
  test::WriteFile(dir / "text.mp3", "not audio at all");
  EXPECT_EQ(RenderCommand({dir / "text.mp3", dir / "out.wav"}), 1);
  EXPECT_EQ(RenderCommand({dir / "missing.mp3", dir / "out.wav"}), 1);
  EXPECT_EQ(RenderCommand({test::ToneFile("tone.flac", "-c:a flac"), dir / "no-such-folder/out.wav"}), 1);
  EXPECT_EQ(RenderCommand({"only-one"}), 2);
  EXPECT_EQ(RenderCommand({"a", "b", "--bogus"}), 2);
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
