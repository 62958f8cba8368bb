// The recorder through its real parts: the engine's channels and DSP chain, the tap's ring
// and thread, the four encoders, files decoded back by the engine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>

#include "../net/TestServer.h"
#include "RecorderHarness.h"
#include "effects/EffectChain.h"
#include "player/WindowStatus.h"

namespace sonavik {
namespace {

using test::DecodeFile;
using test::Decoded;

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class RecorderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(audio::Init(0, 44100)); }
  static void TearDownTestSuite() { audio::Free(); }
  test::RecorderHarness h;
};

// Three seconds of a 440 Hz tone in each format, with the player muted: the file has the
// tone's length, level and pitch, because the tap sits before the volume stage.
TEST_F(RecorderTest, RecordsTheToneInEveryFormatBeforeTheVolumeStage) {
  struct Case {
    int format;
    const char* extension;
    double lengthTolerance;  // seconds
    double levelTolerance;
  };
  const Case cases[] = {
      {0, ".wav", 0.0, 0.002}, {1, ".mp3", 0.03, 0.02}, {2, ".ogg", 0.03, 0.02}, {3, ".flac", 0.0, 0.002}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    Settings().recordingFormat = c.format;
    Settings().recordingBitrate = 192;
    const std::uint32_t channel = h.OpenTone(3.0);
    ASSERT_NE(channel, 0u);
    ApplyEffects(channel);
    SetVolumeStage(1.0f, true);  // muted

    ToggleRecording();
    EXPECT_TRUE(IsRecording());
    EXPECT_EQ(h.Spoken(), std::vector<std::string>{"Recording started"});
    test::RecorderHarness::Pull(channel);
    ToggleRecording();
    EXPECT_FALSE(IsRecording());
    EXPECT_EQ(h.Spoken(), std::vector<std::string>{"Recording stopped"});
    RemoveAllEffects(channel);
    SetVolumeStage(1.0f, false);
    h.CloseTone(channel);

    const std::string path = LastRecordingPath();
    EXPECT_EQ(std::filesystem::path(path).extension(), c.extension);
    EXPECT_EQ(std::filesystem::path(path).parent_path(), h.out.path());
    const Decoded d = DecodeFile(path);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.rate, 44100);
    EXPECT_EQ(d.channels, 2);
    EXPECT_NEAR(d.Seconds(), 3.0, c.lengthTolerance + 1e-9);
    const auto frames = d.samples.size() / 2;
    EXPECT_NEAR(test::Rms(d.samples, 2, 0, frames / 4, frames * 3 / 4), 0.5 / std::sqrt(2.0), c.levelTolerance);
    EXPECT_NEAR(test::Rms(d.samples, 2, 1, frames / 4, frames * 3 / 4), 0.5 / std::sqrt(2.0), c.levelTolerance);
    EXPECT_NEAR(test::ZeroCrossingHz(d.samples, 2, 0, frames / 4, frames * 3 / 4, 44100), 440.0, 1.0);
    if (c.format == 0 || c.format == 3) {
      EXPECT_EQ(d.bits, 16);
    }
    EXPECT_TRUE(h.ui.shown.empty());
  }
}

TEST_F(RecorderTest, SaysWhyNothingStarts) {
  ToggleRecording();  // nothing open
  EXPECT_EQ(h.Spoken(), std::vector<std::string>{"Nothing to record"});
  EXPECT_FALSE(IsRecording());

  Playback().outputChannel = 0x7FFFFFF0;  // a channel that no longer exists
  ToggleRecording();
  EXPECT_EQ(h.Spoken(), std::vector<std::string>{"Cannot get stream info"});
  EXPECT_FALSE(IsRecording());
  Playback().outputChannel = 0;
  EXPECT_TRUE(FilesIn(h.out.path()).empty());
  StopRecording();  // does nothing, says nothing
  EXPECT_TRUE(h.Spoken().empty());
}

// Never replaces a file: the same name again (or a file put there by the user) gets " (2)",
// " (3)"; the earlier files keep their contents.
TEST_F(RecorderTest, NeverOverwritesAnExistingFile) {
  Settings().recordingTemplate = "take";
  test::WriteFile(h.out / "take.wav", "the user's own file");
  for (int i = 0; i < 2; ++i) {
    const std::uint32_t channel = h.OpenTone(1.0);
    ToggleRecording();
    test::RecorderHarness::Pull(channel);
    ToggleRecording();
    h.CloseTone(channel);
  }
  EXPECT_EQ(FilesIn(h.out.path()), (std::vector<std::string>{"take (2).wav", "take (3).wav", "take.wav"}));
  EXPECT_EQ(test::ReadFile(h.out / "take.wav"), "the user's own file");
  EXPECT_NEAR(DecodeFile(h.out / "take (2).wav").Seconds(), 1.0, 1e-9);
  EXPECT_NEAR(DecodeFile(h.out / "take (3).wav").Seconds(), 1.0, 1e-9);
}

// An encoder that cannot take the settings warns and records WAV instead; a WAV file that
// cannot be created is an error box, and the flag stays clear.
TEST_F(RecorderTest, FallsBackToWavAndReportsAFileThatCannotBeCreated) {
  struct Case {
    int format;
    int bitrate;
    int channels;
    const char* text;
  };
  const Case cases[] = {
      {1, 192, 6, "MP3 encoding failed.\nFalling back to WAV format."},    // MP3 holds two channels
      {2, 5000, 2, "OGG encoding failed.\nFalling back to WAV format."},   // beyond Vorbis' bitrates
      {3, 192, 12, "FLAC encoding failed.\nFalling back to WAV format."},  // FLAC holds eight channels
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Settings().recordingFormat = c.format;
    Settings().recordingBitrate = c.bitrate;
    h.ui.shown.clear();
    const std::uint32_t channel = h.OpenTone(1.0, c.channels);
    ASSERT_NE(channel, 0u);
    ToggleRecording();
    ASSERT_EQ(h.ui.shown.size(), 1u);
    EXPECT_EQ(h.ui.shown[0].text, c.text);
    EXPECT_EQ(h.ui.shown[0].caption, "Sonavik");
    EXPECT_EQ(h.ui.shown[0].icon, MessageIcon::Warning);
    EXPECT_TRUE(IsRecording());
    test::RecorderHarness::Pull(channel);
    ToggleRecording();
    h.CloseTone(channel);
    const std::string path = LastRecordingPath();
    EXPECT_EQ(std::filesystem::path(path).extension(), ".wav");
    const Decoded d = DecodeFile(path);
    EXPECT_EQ(d.channels, c.channels);
    EXPECT_NEAR(d.Seconds(), 1.0, 1e-9);
  }
  // Only the WAV files are left: the encoders that failed removed their files.
  for (const std::string& name : FilesIn(h.out.path())) EXPECT_EQ(std::filesystem::path(name).extension(), ".wav");

  h.Spoken();
  Settings().recordingFormat = 2;
  Settings().recordingPath = "/dev/null/recordings";  // cannot be a folder
  h.ui.shown.clear();
  const std::uint32_t channel = h.OpenTone(1.0);
  ToggleRecording();
  ASSERT_EQ(h.ui.shown.size(), 2u);
  EXPECT_EQ(h.ui.shown[0].icon, MessageIcon::Warning);
  EXPECT_EQ(h.ui.shown[1].text, "Failed to start recording (error 33)");
  EXPECT_EQ(h.ui.shown[1].icon, MessageIcon::Error);
  EXPECT_FALSE(IsRecording());
  EXPECT_TRUE(h.Spoken().empty());
  h.CloseTone(channel);
}

// When the channel goes (the next item, a stopped stream), the file is completed and the
// flag and the status mark clear by themselves; the next R starts a new recording.
TEST_F(RecorderTest, FreeingTheChannelEndsTheRecording) {
  auto marked = [] {
    const std::string state = StatusBarTexts().parts[2];
    return state.size() >= 3 && state.compare(state.size() - 3, 3, "REC") == 0;
  };
  const std::uint32_t channel = h.OpenTone(3.0);
  EXPECT_FALSE(marked());
  ToggleRecording();
  EXPECT_TRUE(marked());
  h.Spoken();
  test::RecorderHarness::Pull(channel, 1.5);
  h.CloseTone(channel);
  ASSERT_TRUE(h.RunUntil([] { return !IsRecording(); }));
  EXPECT_FALSE(marked());
  EXPECT_EQ(h.Spoken(), std::vector<std::string>{"Recording stopped"});
  const Decoded d = DecodeFile(LastRecordingPath());
  EXPECT_NEAR(d.Seconds(), 1.5, 0.05);

  const std::uint32_t next = h.OpenTone(1.0);
  ToggleRecording();
  EXPECT_TRUE(IsRecording());
  EXPECT_EQ(h.Spoken(), std::vector<std::string>{"Recording started"});
  ToggleRecording();
  h.CloseTone(next);
}

// Real playback on the "No sound" device: the tap runs on the playback thread, and moving to
// the next item ends the recording with a complete file.
TEST_F(RecorderTest, RecordsWhatPlaysAndStopsAtTheNextItem) {
  InitPlaybackStateFromSettings();
  const std::string first = test::ToneFile("play-first.wav", "", 440.0, 44100, 2, 3.0);
  const std::string second = test::ToneFile("play-second.wav", "", 660.0, 44100, 2, 3.0);
  ASSERT_TRUE(OpenMedia(first));
  ToggleRecording();
  ASSERT_TRUE(IsRecording());
  const std::uint32_t output = Playback().outputChannel;
  ASSERT_TRUE(h.RunUntil([&] { return audio::ChannelBytes2Seconds(output, audio::ChannelGetPosition(output)) > 1.0; }));
  ASSERT_TRUE(OpenMedia(second));  // frees the first item's channel
  ASSERT_TRUE(h.RunUntil([] { return !IsRecording(); }));
  const std::string firstRecording = LastRecordingPath();

  // The next R records the new item.
  ToggleRecording();
  ASSERT_TRUE(IsRecording());
  EXPECT_NE(LastRecordingPath(), firstRecording);
  ASSERT_TRUE(h.RunUntil([] { return std::filesystem::file_size(LastRecordingPath()) > 44100 * 4; }));
  ToggleRecording();
  CloseAudio();
  const Decoded next = DecodeFile(LastRecordingPath());
  ASSERT_TRUE(next.ok);
  EXPECT_NEAR(test::ZeroCrossingHz(next.samples, 2, 0, 0, next.samples.size() / 2, 44100), 660.0, 1.0);

  const Decoded d = DecodeFile(firstRecording);
  ASSERT_TRUE(d.ok);
  // From where production was at R (up to a playback buffer ahead of what was heard) to
  // the change of item, after more than one second had been heard.
  EXPECT_GT(d.Seconds(), 0.5);
  EXPECT_LE(d.Seconds(), 3.0);
  const auto frames = d.samples.size() / 2;
  EXPECT_NEAR(test::ZeroCrossingHz(d.samples, 2, 0, frames / 4, frames * 3 / 4, 44100), 440.0, 1.0);
}

// A station's title changes do not end the recording: it goes on until R.
TEST_F(RecorderTest, LiveStreamRecordingGoesOnAcrossTitleChanges) {
  InitPlaybackStateFromSettings();
  const std::string audio =
      test::ReadFile(test::ToneFile("station.mp3", "-c:a libmp3lame -b:a 128k", 440.0, 44100, 2, 20.0));
  auto metaBlock = [](const std::string& text) {
    const size_t padded = (text.size() + 15) / 16 * 16;
    std::string block(1, static_cast<char>(padded / 16));
    block += text;
    block.resize(1 + padded, '\0');
    return block;
  };
  test::TestServer server([&](test::TestServer& s, int fd, const test::TestServer::Request&) {
    if (!test::TestServer::Send(fd, "ICY 200 OK\r\nicy-name: Test Radio\r\nicy-br: 128\r\n"
                                    "icy-metaint: 16000\r\nContent-Type: audio/mpeg\r\n\r\n")) {
      return;
    }
    // The title changes after the intervals the download buffer holds, so while playing.
    for (size_t at = 0, block = 0; at < audio.size() && !s.stopping(); at += 16000, ++block) {
      std::string bytes = audio.substr(at, 16000);
      bytes.resize(16000, '\0');
      const std::string title = block < 13 ? "One" : block < 15 ? "Two" : "Three";
      bytes += metaBlock("StreamTitle='" + title + "';");
      if (!test::TestServer::Send(fd, bytes)) return;
      s.Pause(100);  // about ten times real time
    }
  });
  ASSERT_TRUE(OpenUrl("http://127.0.0.1:" + std::to_string(server.port()) + "/live", false));
  ASSERT_EQ(CurrentStreamTitle(), "One");
  ToggleRecording();
  ASSERT_TRUE(IsRecording());
  ASSERT_TRUE(h.RunUntil([] { return CurrentStreamTitle() == "Three" || !IsRecording(); }));
  EXPECT_TRUE(IsRecording());
  ToggleRecording();
  EXPECT_EQ(h.Spoken().back(), "Recording stopped");
  CloseAudio();
  const Decoded d = DecodeFile(LastRecordingPath());
  ASSERT_TRUE(d.ok);
  EXPECT_GT(d.Seconds(), 0.5);
  const auto frames = d.samples.size() / 2;
  EXPECT_NEAR(test::ZeroCrossingHz(d.samples, 2, 0, frames / 4, frames * 3 / 4, 44100), 440.0, 2.0);
}

}  // namespace
}  // namespace sonavik
