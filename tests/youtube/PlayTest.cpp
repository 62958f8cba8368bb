// Playing YouTube videos: the sound of a local media server streamed first through the real
// libmpv (null outputs, picture off), the switch to the cached file in the audio engine ("No
// sound" device) at the same position, replays from the cache, a refresh of an old entry, a
// second video while the first downloads, the stream going on when the download fails, the
// switch given up when something else plays, the audio engine streaming when libmpv is
// missing, and video mode with libmpv running the fake yt-dlp itself.
#include "youtube/Playback.h"

#include <filesystem>
#include <mutex>

#include "engine/video/MpvLibrary.h"
#include "engine/video/VideoPlayer.h"
#include "playback/Chapters.h"
#include "playback/Seeking.h"
#include "playback/VideoOpen.h"
#include "tests/PlayerHarness.h"
#include "tests/WaitUntil.h"
#include "tests/playback/Fixtures.h"
#include "tests/podcasts/FeedServer.h"
#include "tests/youtube/YouTubeHarness.h"
#include "youtube/Cache.h"

namespace sonavik::test {
namespace {

// Serves one file at every path, with byte ranges.
class MediaServer {
 public:
  explicit MediaServer(std::string body)
      : body_(std::move(body)), server_([this](TestServer&, int fd, const TestServer::Request& request) {
          size_t from = 0;
          const std::string range = request.Header("Range");
          if (range.rfind("bytes=", 0) == 0) from = std::min(body_.size(), std::stoul(range.substr(6)));
          const std::string part = body_.substr(from);
          std::string head = from ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) +
                                        "-" + std::to_string(body_.size() - 1) + "/" + std::to_string(body_.size()) +
                                        "\r\n"
                                  : "HTTP/1.1 200 OK\r\n";
          head += "Content-Type: audio/mpeg\r\nAccept-Ranges: bytes\r\nContent-Length: " +
                  std::to_string(part.size()) + "\r\n\r\n";
          TestServer::Send(fd, head + part);
        }) {}
  std::string Url(const std::string& path) const { return server_.Url(path); }

 private:
  std::string body_;
  TestServer server_;
};

class YouTubePlay : public PlayerHarness {
 protected:
  static void TearDownTestSuite() {
    ShutdownVideo();
    PlayerHarness::TearDownTestSuite();
  }
  void SetUp() override {
    PlayerHarness::SetUp();
    // The player is made once for the suite, with no window and libmpv's silent outputs (the
    // null audio output plays in real time); the yt-dlp path is set by the environment below.
    video::VideoPlayerOptions options;
    options.videoOutput = "null";
    options.audioOutput = "null";
    SetVideoPlayerOptions(options);
    env_ = std::make_unique<YouTubeEnvironment>(dir_);
    media_ = ToneFile("yt-tone.mp3", "-c:a libmp3lame -b:a 128k", 440.0, 44100, 2, 8.0);
    server_ = std::make_unique<MediaServer>(ReadFile(media_));
    setenv("FAKE_YTDLP_STREAM", server_->Url("/stream.mp3").c_str(), 1);
    setenv("FAKE_YTDLP_MEDIA", media_.c_str(), 1);
    setenv("FAKE_YTDLP_EXT", "mp3", 1);
    setenv("FAKE_YTDLP_DOWNLOAD_WAIT", (dir_ / "go").c_str(), 1);
    SetYouTubePlayObserver([this](const std::string& event, const std::string& id) {
      std::lock_guard lock(mutex_);
      events_.push_back(event + " " + id);
    });
  }
  void TearDown() override {
    WriteFile(dir_ / "go", "");
    SetYouTubePlayObserver(nullptr);
    StopPlayback();
    CancelHybridSwitch();
    server_.reset();
    env_.reset();
    dispatch_.RunPending();
    PlayerHarness::TearDown();
  }
  bool SawEvent(const std::string& event) {
    return WaitUntil([&] {
      dispatch_.RunPending();
      std::lock_guard lock(mutex_);
      return std::find(events_.begin(), events_.end(), event) != events_.end();
    }, 60.0);
  }
  bool Said(std::vector<std::string>& heard, const std::string& text) {
    return WaitUntil([&] {
      for (const std::string& line : Spoken()) heard.push_back(line);
      for (const std::string& line : heard) {
        if (line.find(text) != std::string::npos) return true;
      }
      return false;
    }, 60.0);
  }

  // Seeks (through the transport) until `reached` holds, asking again every second: a seek
  // made while the stream is still starting can be dropped by the player.
  static bool SeekStreamUntil(double seconds, const std::function<bool()>& reached) {
    auto asked = std::chrono::steady_clock::now() - std::chrono::seconds(2);
    return WaitUntil([&] {
      if (reached()) return true;
      if (std::chrono::steady_clock::now() - asked > std::chrono::seconds(1)) {
        SeekTo(seconds);
        asked = std::chrono::steady_clock::now();
      }
      return false;
    }, 60.0);
  }

  std::unique_ptr<YouTubeEnvironment> env_;
  std::unique_ptr<MediaServer> server_;
  std::string media_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST_F(YouTubePlay, StreamsThroughTheVideoEngineThenSwitchesToTheCacheAtTheSamePlace) {
  ASSERT_TRUE(VideoEngineAvailable());
  PlayYouTubeVideo("vidA");
  ASSERT_TRUE(SawEvent("stream-open vidA"));
  EXPECT_EQ(Playback().openPath, server_->Url("/stream.mp3") + "?v=vidA");
  EXPECT_EQ(Playback().mediaMode, 2);
  EXPECT_FALSE(Playback().videoVisible) << "sound only";
  EXPECT_EQ(Playback().outputChannel, 0u);
  std::vector<std::string> heard;
  EXPECT_TRUE(Said(heard, "Streaming, effects will activate shortly"));
  EXPECT_NE(heard.front().find("Loading"), std::string::npos);
  for (const std::string& call : env_->Calls()) {
    EXPECT_EQ(call.find("\"-J\""), std::string::npos) << "the address came from our own lookup: " << call;
  }

  // The transport keys reach the stream: time, seek, pause.
  ASSERT_TRUE(WaitUntil([] { return ShownPositionSeconds() > 1.0; }, 60.0));
  EXPECT_NEAR(video::GetDuration(), 8.0, 0.5);
  ASSERT_TRUE(SeekStreamUntil(4.0, [] { return ShownPositionSeconds() >= 4.0; }));
  Pause();
  ASSERT_TRUE(WaitUntil([] { return video::IsPausedVideo(); }, 60.0));
  const double before = video::ReadTimePosNow();

  // Paused when the download ends: the cached file waits paused at the same place.
  WriteFile(dir_ / "go", "");
  ASSERT_TRUE(SawEvent("switched vidA"));
  const std::string cached = FindCachedFile("vidA");
  EXPECT_EQ(Playback().openPath, cached);
  EXPECT_EQ(Playback().mediaMode, 1);
  EXPECT_FALSE(Playback().videoVisible);
  EXPECT_FALSE(video::IsPlayingVideo()) << "the stream stopped";
  EXPECT_EQ(audio::ChannelIsActive(Playback().outputChannel), audio::ActiveState::Paused);
  EXPECT_NEAR(CurrentPositionSeconds(), before, 1.0);
  EXPECT_TRUE(Said(heard, "Effects activated"));
  EXPECT_TRUE(HasChapterMarker("vidA"));
  EXPECT_FALSE(HybridSwitchPending());
  PlayPause();
  EXPECT_EQ(audio::ChannelIsActive(Playback().outputChannel), audio::ActiveState::Playing);

  // Played again: straight from the cache, yt-dlp not asked.
  const size_t calls = env_->Calls().size();
  PlayYouTubeVideo("vidA");
  EXPECT_EQ(Playback().openPath, cached);
  std::vector<std::string> again;
  EXPECT_TRUE(Said(again, "Playing from cache"));
  EXPECT_EQ(env_->Calls().size(), calls);
}

TEST_F(YouTubePlay, AStreamWithinItsFirstSecondSwitchesToTheStartOfTheFile) {
  PlayYouTubeVideo("early");
  ASSERT_TRUE(SawEvent("stream-open early"));
  ASSERT_TRUE(WaitUntil([] { return video::GetDuration() > 0.0; }, 60.0));  // seekable once open
  Pause();
  ASSERT_TRUE(SeekStreamUntil(0.8, [] { return video::IsPausedVideo() && std::fabs(video::ReadTimePosNow() - 0.8) < 0.1; }));
  WriteFile(dir_ / "go", "");
  ASSERT_TRUE(SawEvent("switched early"));
  EXPECT_EQ(Playback().mediaMode, 1);
  EXPECT_LT(CurrentPositionSeconds(), 0.05);
}

// Seeks made while the stream is paused land where they were asked to: libmpv reads a
// paused position early after a seek (by what its audio output holds) and would step on from
// that early reading. The place sought is what the player says, steps from and hands over to
// the cached file.
TEST_F(YouTubePlay, SeeksWhilePausedLandWhereAskedAndTheFileTakesOverThere) {
  PlayYouTubeVideo("pausedSeek");
  ASSERT_TRUE(SawEvent("stream-open pausedSeek"));
  ASSERT_TRUE(WaitUntil([] { return ShownPositionSeconds() > 0.5; }, 60.0));  // its audio output runs
  Pause();
  ASSERT_TRUE(WaitUntil([] { return video::IsPausedVideo(); }, 60.0));
  SeekTo(4.0);
  EXPECT_NEAR(video::ReadTimePosNow(), 4.0, 0.05);
  SeekBy(1.0);
  SeekBy(1.0);
  // Once libmpv has done seeking, its own reading is near the place (early by its buffer).
  ASSERT_TRUE(WaitUntil([] {
    const std::string raw = video::GetPlayerString("time-pos");
    return video::GetPlayerString("seeking") == "no" && !raw.empty() && std::fabs(std::stod(raw) - 6.0) < 0.4;
  }, 60.0));
  EXPECT_NEAR(video::ReadTimePosNow(), 6.0, 0.05);
  EXPECT_NEAR(ShownPositionSeconds(), 6.0, 0.05);

  WriteFile(dir_ / "go", "");
  ASSERT_TRUE(SawEvent("switched pausedSeek"));
  EXPECT_EQ(Playback().mediaMode, 1);
  EXPECT_EQ(audio::ChannelIsActive(Playback().outputChannel), audio::ActiveState::Paused);
  EXPECT_NEAR(CurrentPositionSeconds(), 6.0, 0.05);
}

// A stream heard to its end is not resumed from the cached file (that would end at once and
// advance the playlist a second time).
TEST_F(YouTubePlay, AStreamHeardToItsEndIsNotResumed) {
  PlayYouTubeVideo("ended");
  ASSERT_TRUE(SawEvent("stream-open ended"));
  ASSERT_TRUE(WaitUntil([] { return video::GetDuration() > 0.0; }, 60.0));
  ASSERT_TRUE(SeekStreamUntil(7.5, [] { return video::IsEofReached(); }));
  WriteFile(dir_ / "go", "");
  ASSERT_TRUE(WaitUntil([] { return !FindCachedFile("ended").empty() && RunningYouTubeWorkers() == 0; }, 60.0));
  dispatch_.RunPending();
  std::lock_guard lock(mutex_);
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "switched ended"), 0);
  EXPECT_EQ(Playback().mediaMode, 2);
  EXPECT_EQ(Playback().outputChannel, 0u);
}

// The download fails after the stream started, or before its address came back.
TEST_F(YouTubePlay, TheStreamGoesOnWhenTheDownloadFails) {
  setenv("FAKE_YTDLP_MODE", "fail-download", 1);
  const std::string streamGo = dir_ / "stream-go";
  setenv("FAKE_YTDLP_STREAM_WAIT", streamGo.c_str(), 1);
  for (const bool downloadFirst : {false, true}) {
    SCOPED_TRACE(downloadFirst ? "download fails first" : "stream first");
    const std::string id = downloadFirst ? "vidF2" : "vidF1";
    std::filesystem::remove(dir_ / "go");
    std::filesystem::remove(streamGo);
    PlayYouTubeVideo(id);
    if (downloadFirst) {
      WriteFile(dir_ / "go", "");
      // Only the address lookup is left; its failure report is delivered before the address.
      ASSERT_TRUE(WaitUntil([] { return RunningYouTubeWorkers() == 1; }, 60.0));
      dispatch_.RunPending();
      WriteFile(streamGo, "");
      ASSERT_TRUE(SawEvent("stream-open " + id));
    } else {
      WriteFile(streamGo, "");
      ASSERT_TRUE(SawEvent("stream-open " + id));
      WriteFile(dir_ / "go", "");
    }
    ASSERT_TRUE(WaitUntil([] { return RunningYouTubeWorkers() == 0; }, 60.0));
    dispatch_.RunPending();
    EXPECT_FALSE(HybridSwitchPending());
    EXPECT_TRUE(FindCachedFile(id).empty());
    EXPECT_EQ(Playback().mediaMode, 2);
    const double now = ShownPositionSeconds();
    EXPECT_TRUE(WaitUntil([&] { return ShownPositionSeconds() > now + 0.5; }, 60.0)) << "still playing";
    std::vector<std::string> heard;
    Said(heard, "Streaming, effects will activate shortly");
    for (const std::string& line : heard) EXPECT_EQ(line.find("Failed"), std::string::npos) << line;
  }
}

// Whatever the user does meanwhile wins over the switch; the download still fills the cache.
TEST_F(YouTubePlay, StoppingOrOpeningSomethingElseGivesUpTheSwitch) {
  const std::string other = ToneFile("other.wav", "", 330.0, 44100, 2, 5.0);
  struct Case {
    const char* what;
    std::function<void()> act;
    int modeAfter;
    std::string pathAfter;
  };
  const Case cases[] = {
      {"stop", [] { StopPlayback(); }, 0, ""},
      {"open", [&] { OpenMedia(other); }, 1, other},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "cancel" + std::to_string(n++);
    std::filesystem::remove(dir_ / "go");
    PlayYouTubeVideo(id);
    ASSERT_TRUE(SawEvent("stream-open " + id));
    c.act();
    EXPECT_FALSE(HybridSwitchPending());
    WriteFile(dir_ / "go", "");
    ASSERT_TRUE(WaitUntil([&] { return !FindCachedFile(id).empty(); }, 60.0));
    ASSERT_TRUE(WaitUntil([] { return RunningYouTubeWorkers() == 0; }, 60.0));
    dispatch_.RunPending();
    std::lock_guard lock(mutex_);
    EXPECT_EQ(std::count(events_.begin(), events_.end(), "switched " + id), 0);
    EXPECT_EQ(Playback().mediaMode, c.modeAfter);
    EXPECT_EQ(Playback().openPath, c.pathAfter);
  }
}

TEST_F(YouTubePlay, WithoutLibmpvTheAudioEngineStreams) {
  ShutdownVideo();
  setenv("SONAVIK_MPV_LIBRARY", (dir_ / "missing/libmpv.so.2").c_str(), 1);
  ResetLibmpvForTest();
  ASSERT_FALSE(VideoEngineAvailable());
  PlayYouTubeVideo("noMpv");
  ASSERT_TRUE(SawEvent("stream-open noMpv"));
  EXPECT_EQ(Playback().mediaMode, 1);
  EXPECT_EQ(Playback().openPath, server_->Url("/stream.mp3") + "?v=noMpv");
  ASSERT_TRUE(WaitUntil([] { return CurrentPositionSeconds() > 2.0; }, 60.0));
  const double before = CurrentPositionSeconds();
  WriteFile(dir_ / "go", "");
  ASSERT_TRUE(SawEvent("switched noMpv"));
  EXPECT_EQ(Playback().openPath, FindCachedFile("noMpv"));
  EXPECT_NEAR(CurrentPositionSeconds(), before, 2.0);
  EXPECT_GT(CurrentPositionSeconds(), 1.5) << "not from the beginning";
  unsetenv("SONAVIK_MPV_LIBRARY");
  ResetLibmpvForTest();
}

// Video mode hands the watch address to libmpv, whose YouTube support runs our yt-dlp (the
// watch page itself is a 404 here, so libmpv turns to the tool).
TEST_F(YouTubePlay, VideoModePlaysTheWatchAddressThroughTheVideoEngine) {
  TestServer web([](TestServer&, int fd, const TestServer::Request&) {
    TestServer::Send(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  });
  YouTubeEnvironment::PointServices({{Service::YouTubeWeb, web.Url("")}});
  Settings().videoMode = 1;
  WriteFile(dir_ / "go", "");
  PlayYouTubeVideo("vidM");
  std::vector<std::string> heard;
  EXPECT_TRUE(Said(heard, "Playing video"));
  EXPECT_EQ(Playback().mediaMode, 2);
  EXPECT_TRUE(Playback().videoVisible);
  EXPECT_EQ(Playback().openPath, YouTubeWatchUrl("vidM"));
  ASSERT_TRUE(WaitUntil([] { return ShownPositionSeconds() > 0.5; }, 60.0)) << "libmpv played what yt-dlp gave it";
  ASSERT_FALSE(env_->Calls().empty());
  EXPECT_NE(env_->Calls().front().find("\"-J\""), std::string::npos) << env_->Calls().front();
  EXPECT_NE(env_->Calls().front().find("vidM"), std::string::npos);
  EXPECT_FALSE(HybridSwitchPending());
  EXPECT_TRUE(FindCachedFile("vidM").empty()) << "nothing downloaded for the cache";
}

TEST_F(YouTubePlay, AnotherVideoWhileTheFirstDownloadsGetsNoSwitchOfTheFirst) {
  PlayYouTubeVideo("first");
  ASSERT_TRUE(SawEvent("stream-open first"));
  PlayYouTubeVideo("second");
  ASSERT_TRUE(SawEvent("stream-open second"));
  WriteFile(dir_ / "go", "");
  ASSERT_TRUE(SawEvent("switched second"));
  ASSERT_TRUE(WaitUntil([] { return !FindCachedFile("first").empty(); }, 60.0)) << "the first still fills the cache";
  ASSERT_TRUE(WaitUntil([] { return RunningYouTubeWorkers() == 0; }, 60.0));
  dispatch_.RunPending();
  std::lock_guard lock(mutex_);
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "switched first"), 0);
  EXPECT_EQ(Playback().openPath, FindCachedFile("second"));
}

TEST_F(YouTubePlay, AnOldEntryIsRefreshedOnceAndReplacedOnTheNextPlay) {
  WriteFile(dir_ / "go", "");
  const std::string folder = YouTubeCacheFolder();
  std::filesystem::copy_file(media_, folder + "/yt-old1.mp3");  // no marker, no chapters
  PlayYouTubeVideo("old1");
  std::vector<std::string> heard;
  EXPECT_TRUE(Said(heard, "Playing from cache"));
  EXPECT_FALSE(HasChapters());
  ASSERT_TRUE(WaitUntil([&] { return !FindRefreshFile("old1").empty(); }, 60.0));
  ASSERT_TRUE(WaitUntil([] { return RunningYouTubeWorkers() == 0; }, 60.0));
  dispatch_.RunPending();
  PlayYouTubeVideo("old1");  // a refresh file exists: no second refresh
  EXPECT_EQ(env_->Calls().size(), 1u);
  EXPECT_EQ(FindRefreshFile("old1"), "") << "promoted on this play";
  EXPECT_TRUE(HasChapterMarker("old1"));
  EXPECT_EQ(Playback().openPath, folder + "/yt-old1.mp3");
}

TEST_F(YouTubePlay, FailuresAreSaid) {
  setenv("FAKE_YTDLP_MODE", "fail", 1);
  WriteFile(dir_ / "go", "");
  PlayYouTubeVideo("broken");
  std::vector<std::string> heard;
  EXPECT_TRUE(Said(heard, "Failed to play this video"));
  EXPECT_FALSE(HybridSwitchPending());
  SetYtdlpPath("");
  PlayYouTubeVideo("other");
  std::vector<std::string> again;
  EXPECT_TRUE(Said(again, "Failed to play this video"));
}

}  // namespace
}  // namespace sonavik::test
