// A full disk during a recording: each recording runs in a child process whose file-size
// limit (with SIGXFSZ ignored, so writes fail with EFBIG as on a full disk) stops it part
// way. The recorder must say so, clear its flag, and leave a file that plays up to there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "RecorderHarness.h"

namespace sonavik {
namespace {

// In the child: records the tone until the limit stops it. Exit code 0 when the recorder
// behaved; other codes name the first thing that went wrong.
int RecordIntoLimit(int format, rlim_t limitBytes, const std::string& folder) {
  test::RecorderHarness h;
  Settings().recordingPath = folder;
  Settings().recordingFormat = format;
  Settings().recordingTemplate = "full";
  const std::uint32_t channel = h.OpenTone(3.0);
  if (!channel) return 10;
  // The limit only now: the speech log and the test media were written before.
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit{limitBytes, limitBytes};
  setrlimit(RLIMIT_FSIZE, &limit);
  ToggleRecording();
  if (!IsRecording()) return 11;
  test::RecorderHarness::Pull(channel);
  if (!h.RunUntil([] { return !IsRecording(); })) return 12;
  const std::vector<std::string> spoken = h.Spoken();
  if (std::find(spoken.begin(), spoken.end(), "Recording stopped: the disk is full") == spoken.end()) return 13;
  if (!h.ui.shown.empty()) return 14;
  h.CloseTone(channel);
  return 0;
}

TEST(RecorderDiskFull, StopsWithAMessageAndLeavesAPlayableFile) {
  // Limits that stop each format near one second into the three (a whole recording takes
  // about 520 KB as WAV, 72 KB as MP3, 12 KB as Ogg and 39 KB as FLAC).
  struct Case {
    int format;
    const char* extension;
    rlim_t limitBytes;
  };
  const Case cases[] = {{0, ".wav", 96 * 1024}, {1, ".mp3", 32 * 1024}, {2, ".ogg", 7 * 1024}, {3, ".flac", 16 * 1024}};
  test::TempDir dir;
  // Every child first; decoding here starts the engine's threads, which a fork must not copy.
  for (const Case& c : cases) {
    EXPECT_EQ(test::ExitCodeOfChild([&] { return RecordIntoLimit(c.format, c.limitBytes, dir.path()); }), 0) << c.extension;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    const std::string path = dir / (std::string("full") + c.extension);
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_LE(std::filesystem::file_size(path), c.limitBytes);
    const test::Decoded d = test::DecodeFile(path);
    ASSERT_TRUE(d.ok);
    // Part of the three seconds, all of it sound: no garbage at the end.
    EXPECT_GT(d.Seconds(), 0.2);
    EXPECT_LT(d.Seconds(), 2.9);
    const auto frames = d.samples.size() / 2;
    EXPECT_NEAR(test::Rms(d.samples, 2, 0, frames / 4, frames * 3 / 4), 0.5 / std::sqrt(2.0), 0.03);
    EXPECT_NEAR(test::ZeroCrossingHz(d.samples, 2, 0, frames / 10, frames * 9 / 10, 44100), 440.0, 2.0);
    if (c.format == 0 || c.format == 3) {
      // The header gives the length of what is there.
      const std::uint32_t channel = audio::StreamCreateFile(path, audio::kStreamDecode);
      ASSERT_NE(channel, 0u);
      EXPECT_NEAR(audio::ChannelBytes2Seconds(channel, audio::ChannelGetLength(channel)), d.Seconds(), 0.001);
      audio::StreamFree(channel);
    }
  }
}

}  // namespace
}  // namespace sonavik
