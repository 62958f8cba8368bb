// Playing YouTube videos through the audio engine ("No sound" device): the stream from a
// local media server first, the switch to the cached file at the same position, replays from
// the cache, a refresh of an old entry, and a second video while the first downloads.
#include "youtube/Playback.h"

#include <filesystem>
#include <mutex>

#include "tests/PlayerHarness.h"
#include "tests/WaitUntil.h"
#include "playback/Chapters.h"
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
  void SetUp() override {
    PlayerHarness::SetUp();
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

  std::unique_ptr<YouTubeEnvironment> env_;
  std::unique_ptr<MediaServer> server_;
  std::string media_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST_F(YouTubePlay, StreamsFirstThenSwitchesToTheCacheAtTheSamePlace) {
  PlayYouTubeVideo("vidA");
  ASSERT_TRUE(SawEvent("stream-open vidA"));
  EXPECT_EQ(Playback().openPath, server_->Url("/stream.mp3") + "?v=vidA");
  std::vector<std::string> heard;
  EXPECT_TRUE(Said(heard, "Streaming, effects will activate shortly"));
  EXPECT_NE(heard.front().find("Loading"), std::string::npos);
  ASSERT_TRUE(WaitUntil([] { return CurrentPositionSeconds() > 2.0; }, 60.0));

  const double before = CurrentPositionSeconds();
  WriteFile(dir_ / "go", "");
  ASSERT_TRUE(SawEvent("switched vidA"));
  const std::string cached = FindCachedFile("vidA");
  EXPECT_EQ(Playback().openPath, cached);
  EXPECT_NEAR(CurrentPositionSeconds(), before, 2.0);
  EXPECT_GT(CurrentPositionSeconds(), 1.5) << "not from the beginning";
  EXPECT_TRUE(Said(heard, "Effects activated"));
  EXPECT_TRUE(HasChapterMarker("vidA"));
  EXPECT_FALSE(HybridSwitchPending());

  // Played again: straight from the cache, yt-dlp not asked.
  const size_t calls = env_->Calls().size();
  PlayYouTubeVideo("vidA");
  EXPECT_EQ(Playback().openPath, cached);
  std::vector<std::string> again;
  EXPECT_TRUE(Said(again, "Playing from cache"));
  EXPECT_EQ(env_->Calls().size(), calls);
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
