// The player on the real libmpv (no window, null outputs) behind the transport: opening a video
// from the audio side and back, the end of a video tagged with its load, the time keys, the video
// commands and what they say, and freeing the player while its event thread waits.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "bookmarks/Bookmarks.h"
#include "engine/video/VideoPlayer.h"
#include "playback/Seeking.h"
#include "playback/VideoOpen.h"
#include "playlist/Playlist.h"
#include "storage/Database.h"
#include "tests/PlayerHarness.h"
#include "tests/WaitUntil.h"
#include "video/VideoCommands.h"

namespace sonavik {
namespace {

using test::WaitUntil;

// Made once for the suite with the ffmpeg tool: two short videos, the first with two titled audio
// tracks, a subtitle file, and a tone for the audio side.
struct Media {
  test::TempDir dir;
  std::string video;       // 3 s, two audio tracks
  std::string shortVideo;  // 1 s
  std::string subtitles;
  std::string tone;
};

Media* media = nullptr;

bool RunCommandLine(const std::string& command) { return std::system(command.c_str()) == 0; }

class VideoPlayerTest : public test::PlayerHarness {
 protected:
  static void SetUpTestSuite() {
    PlayerHarness::SetUpTestSuite();
    media = new Media;
    const std::string d = media->dir.path();
    media->video = d + "/clip.mkv";
    media->shortVideo = d + "/short.mkv";
    media->subtitles = d + "/extra-subs.srt";
    media->tone = d + "/tone.wav";
    ASSERT_TRUE(RunCommandLine("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=3 "
                    "-f lavfi -i sine=frequency=440:duration=3 -f lavfi -i sine=frequency=880:duration=3 "
                    "-map 0 -map 1 -map 2 -c:v mpeg4 -c:a flac "
                    "-metadata:s:a:0 title='Main mix' -metadata:s:a:0 language=eng "
                    "-metadata:s:a:1 language=fra '" + media->video + "'"));
    ASSERT_TRUE(RunCommandLine("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=1 "
                    "-f lavfi -i sine=frequency=440:duration=1 -c:v mpeg4 -c:a flac '" + media->shortVideo + "'"));
    test::WriteFile(media->subtitles, "1\n00:00:00,000 --> 00:00:03,000\nHello there\n\n");
    ASSERT_TRUE(RunCommandLine("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=500:duration=5 -ac 2 '" + media->tone + "'"));
  }
  static void TearDownTestSuite() {
    ShutdownVideo();
    delete media;
    media = nullptr;
    PlayerHarness::TearDownTestSuite();
  }

  void SetUp() override {
    PlayerHarness::SetUp();
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    video::VideoPlayerOptions options;
    options.videoOutput = "null";
    options.audioOutput = "null";
    SetVideoPlayerOptions(options);
    SetGuiHandler(video::WM_VIDEO_END, [this](const GuiMessage& message) {
      ends_.push_back(video::IsCurrentVideoLoad(message.wParam));
    });
  }
  void TearDown() override {
    StopPlayback();
    PlayerHarness::TearDown();
  }

  // Delivers what was posted until `condition` holds.
  template <typename Condition>
  bool Deliver(Condition condition) {
    return WaitUntil([&] {
      dispatch_.RunPending();
      return condition();
    }, 60.0);
  }

  test::TempDir home_;
  std::vector<bool> ends_;  // one entry per end delivered: whether it was current
};

TEST_F(VideoPlayerTest, AVideoOpensFromTheAudioSideAndAudioTakesOverAgain) {
  ASSERT_TRUE(VideoEngineAvailable());
  EXPECT_TRUE(video::IsVideoFile("/x/Film.MKV"));
  EXPECT_FALSE(video::IsVideoFile("/x/film.mp4"));  // stays with the audio engine
  EXPECT_FALSE(video::IsVideoFile("/x.mkv/film"));

  ASSERT_TRUE(OpenMedia(media->tone));
  EXPECT_EQ(Playback().mediaMode, 1);
  ASSERT_TRUE(OpenMedia(media->video));
  EXPECT_EQ(Playback().mediaMode, 2);
  EXPECT_TRUE(Playback().videoVisible);
  EXPECT_EQ(Playback().outputChannel, 0u) << "the audio stream is closed";
  EXPECT_FALSE(Playback().isOpening);
  ASSERT_TRUE(WaitUntil([] { return video::GetDuration() > 2.5; }, 60.0));
  EXPECT_NEAR(video::GetDuration(), 3.0, 0.2);

  ASSERT_TRUE(OpenMedia(media->tone));
  EXPECT_EQ(Playback().mediaMode, 1);
  EXPECT_FALSE(Playback().videoVisible);
  EXPECT_TRUE(HasOutputChannel());
  EXPECT_TRUE(video::HasPlayer()) << "the player is kept for the next video";
  EXPECT_FALSE(video::IsPlayingVideo());
}

TEST_F(VideoPlayerTest, TheEndOfAVideoIsPostedOnceForItsOwnLoad) {
  ReplacePlaylist({media->shortVideo});
  ASSERT_TRUE(OpenMedia(media->shortVideo));
  ASSERT_TRUE(Deliver([&] { return !ends_.empty(); }));
  EXPECT_TRUE(ends_[0]);
  EXPECT_TRUE(video::IsEofReached());
  // With the player kept on its last frame, nothing else ends; a fresh load of the same file
  // ends once more, for that load.
  ASSERT_TRUE(OpenMedia(media->shortVideo));
  ASSERT_TRUE(Deliver([&] { return ends_.size() >= 2; }));
  EXPECT_EQ(ends_, (std::vector<bool>{true, true}));
}

TEST_F(VideoPlayerTest, AnEndThatArrivesAfterTheNextOpenOrAStopIsStale) {
  for (const bool stop : {false, true}) {
    ends_.clear();
    ASSERT_TRUE(OpenMedia(media->shortVideo));
    // The end is posted but not yet delivered when the user moves on.
    ASSERT_TRUE(WaitUntil([&] { return dispatch_.PendingCount() > 0 && video::IsEofReached(); }, 60.0));
    if (stop) {
      StopPlayback();
      EXPECT_EQ(Playback().mediaMode, 0);
    } else {
      ASSERT_TRUE(OpenMedia(media->video));
    }
    dispatch_.RunPending();
    ASSERT_FALSE(ends_.empty()) << "stop " << stop;
    EXPECT_FALSE(ends_.back()) << "stop " << stop;
  }
}

TEST_F(VideoPlayerTest, TimeKeysSeekingAndPauseActOnTheVideo) {
  ASSERT_TRUE(OpenMedia(media->video));
  ASSERT_TRUE(WaitUntil([] { return video::GetDuration() > 2.5 && video::IsPlayingVideo(); }, 60.0));
  Pause();
  ASSERT_TRUE(WaitUntil([] { return video::IsPausedVideo(); }, 60.0));
  SeekTo(2.0);
  ASSERT_TRUE(WaitUntil([] { return std::abs(video::GetTimePos() - 2.0) < 0.15; }, 60.0)) << video::GetTimePos();
  SeekBy(-1.0);
  ASSERT_TRUE(WaitUntil([] { return std::abs(video::GetTimePos() - 1.0) < 0.15; }, 60.0)) << video::GetTimePos();
  EXPECT_EQ(ShownPositionSeconds(), video::GetTimePos());
  Spoken();
  SpeakElapsed();
  SpeakRemaining();
  SpeakTotal();
  EXPECT_EQ(Spoken(), (std::vector<std::string>{"0:01, 0:02, 0:03"}));
  PlayPause();
  EXPECT_TRUE(WaitUntil([] { return video::IsPlayingVideo(); }, 60.0));
}

// M during a video keeps the place the user hears, and the jump seeks the video there.
TEST_F(VideoPlayerTest, BookmarksKeepAndSeekTheVideoPosition) {
  SetDatabasePathForTesting(dir_ / "Sonavik.db");
  ASSERT_TRUE(OpenDatabase());
  ReplacePlaylist({media->video});
  PlayIndex(0, true);
  ASSERT_TRUE(WaitUntil([] { return video::GetDuration() > 2.5 && video::IsPlayingVideo(); }, 60.0));
  Pause();
  ASSERT_TRUE(WaitUntil([] { return video::IsPausedVideo(); }, 60.0));
  SeekTo(2.0);
  ASSERT_TRUE(WaitUntil([] { return std::abs(video::GetTimePos() - 2.0) < 0.15; }, 60.0)) << video::GetTimePos();
  AddBookmarkHere();
  const std::vector<Bookmark> marks = ListBookmarks();
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_NEAR(marks[0].position, 2.0, 0.15);
  SeekTo(0.5);
  ASSERT_TRUE(WaitUntil([] { return std::abs(video::GetTimePos() - 0.5) < 0.15; }, 60.0)) << video::GetTimePos();
  JumpToBookmark(marks[0]);
  EXPECT_TRUE(WaitUntil([] { return std::abs(video::GetTimePos() - 2.0) < 0.15; }, 60.0)) << video::GetTimePos();
  CloseDatabase();
  SetDatabasePathForTesting("");
}

TEST_F(VideoPlayerTest, TrackAndAspectCommandsSayTheirResult) {
  ASSERT_TRUE(OpenMedia(media->video));
  ASSERT_TRUE(WaitUntil([] { return video::GetDuration() > 2.5; }, 60.0));
  Spoken();
  CycleSubtitles();  // the film has none of its own
  EXPECT_EQ(Spoken(), (std::vector<std::string>{"Subtitles off"}));
  LoadSubtitleFile(media->subtitles);
  EXPECT_EQ(Spoken(), (std::vector<std::string>{"Subtitle loaded"}));
  LoadSubtitleFile(media->dir / "missing.srt");
  EXPECT_EQ(Spoken(), (std::vector<std::string>{"Failed to load subtitle"}));
  CycleSubtitles();  // the loaded file was selected; cycling goes past it to none
  EXPECT_EQ(Spoken(), (std::vector<std::string>{"Subtitles off"}));
  CycleSubtitles();
  const std::vector<std::string> said = Spoken();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].rfind("Subtitle: ", 0), 0u) << said[0];
  SubtitlesOff();
  EXPECT_EQ(Spoken(), (std::vector<std::string>{"Subtitles off"}));

  CycleAudioTrack();  // the second track has a language only
  EXPECT_EQ(Spoken(), (std::vector<std::string>{"Audio: fra"}));
  CycleAudioTrack();  // back to the first, which has a title, never through "no sound"
  EXPECT_EQ(Spoken(), (std::vector<std::string>{"Audio: Main mix"}));

  const char* const names[] = {"4:3", "16:9", "16:10", "2.35:1", "Auto"};
  const int start = AspectIndex();
  for (int i = 0; i < 5; ++i) {
    CycleAspectRatio();
    const std::vector<std::string> aspect = Spoken();
    ASSERT_EQ(aspect.size(), 1u);
    EXPECT_EQ(aspect[0], std::string("Aspect: ") + names[(start + i) % 5]);
  }
  EXPECT_EQ(AspectIndex(), start);
}

TEST_F(VideoPlayerTest, AScreenshotIsSavedOnlyWhenItsFileIsWritten) {
  ASSERT_TRUE(OpenMedia(media->video));
  // This file's own pictures are playing: until it is open the mirrored position may still be
  // the previous file's.
  ASSERT_TRUE(WaitUntil([] { return !video::GetMediaTitle().empty() && video::ReadTimePosNow() > 0.2; }, 60.0));
  Spoken();
  TakeScreenshot();
  EXPECT_EQ(Spoken(), (std::vector<std::string>{"Screenshot saved"}));
  TakeScreenshot();  // a second one never replaces the first
  EXPECT_EQ(Spoken(), (std::vector<std::string>{"Screenshot saved"}));
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(home_ / "Pictures")) {
    EXPECT_GT(entry.file_size(), 0u);
    ++files;
  }
  EXPECT_EQ(files, 2);

  // The Pictures folder cannot be made: the user hears the failure.
  std::filesystem::remove_all(home_ / "Pictures");
  test::WriteFile(home_ / "Pictures", "not a folder");
  TakeScreenshot();
  EXPECT_EQ(Spoken(), (std::vector<std::string>{"Screenshot failed"}));
}

TEST(VideoScreenshotName, ATakenNameGetsANumber) {
  test::TempDir dir;
  EXPECT_EQ(ScreenshotPath(dir.path(), "2026-01-02 03-04-05"), dir / "Sonavik 2026-01-02 03-04-05.png");
  test::WriteFile(dir / "Sonavik 2026-01-02 03-04-05.png", "x");
  test::WriteFile(dir / "Sonavik 2026-01-02 03-04-05 (2).png", "x");
  EXPECT_EQ(ScreenshotPath(dir.path(), "2026-01-02 03-04-05"), dir / "Sonavik 2026-01-02 03-04-05 (3).png");
}

TEST(VideoSeekText, OneDecimalWithAPointWhateverTheLocale) {
  struct Case {
    double seconds;
    const char* text;
  };
  for (const Case& c : {Case{5, "5.0"}, Case{-30, "-30.0"}, Case{1.26, "1.3"}, Case{3600.04, "3600.0"}}) {
    EXPECT_EQ(video::FormatSeekSeconds(c.seconds), c.text);
  }
}

// The player goes while its event thread sits in mpv_wait_event, with and without a video
// playing: the thread is woken and joined, and the player can be made again.
TEST(VideoPlayerLifetime, FreeingThePlayerWhileItsEventThreadWaitsNeverHangs) {
  test::TempDir dir;
  const std::string clip = dir / "clip.mkv";
  ASSERT_TRUE(RunCommandLine("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=30 -c:v mpeg4 '" +
                  clip + "'"));
  video::VideoPlayerOptions options;
  options.videoOutput = "null";
  options.audioOutput = "null";
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(video::CreatePlayer(options));
    EXPECT_TRUE(video::HasPlayer());
    if (round > 0) {
      ASSERT_TRUE(video::LoadMedia(clip));
      ASSERT_TRUE(WaitUntil([] { return video::GetTimePos() > 0.1; }, 60.0));
    }
    video::ShutdownPlayer();
    EXPECT_FALSE(video::HasPlayer());
    EXPECT_EQ(video::GetDuration(), 0.0);
    EXPECT_FALSE(video::IsPlayingVideo());
  }
  video::ShutdownPlayer();  // twice is harmless
}

}  // namespace
}  // namespace sonavik
