// Position memory of podcast episodes through the real player core: a downloaded copy and
// its enclosure URL share one place, the length goes beside it, and leaving an episode near
// its end marks it heard. A generated 70 s file stands for the download; the threshold is
// 1 minute.
#include <gtest/gtest.h>

#include "../PlayerHarness.h"
#include "../TestUtil.h"
#include "Fixtures.h"
#include "playback/PositionMemory.h"
#include "playback/SpeedMemory.h"
#include "playback/Transport.h"
#include "playlist/Playlist.h"
#include "storage/Database.h"
#include "storage/Settings.h"

namespace sonavik {
namespace {

constexpr double kLongSeconds = 70.0;
const std::string kFeed = "http://127.0.0.1:9/feed.xml";
const std::string kUrl = "http://127.0.0.1:9/episode-1.wav";

class EpisodeMemoryTest : public test::PlayerHarness {
 protected:
  void SetUp() override {
    SetDatabasePathForTesting(dir_ / "Sonavik.db");
    ASSERT_TRUE(OpenDatabase());
    PlayerHarness::SetUp();
    RecordFeedEpisodes(kFeed, {});
    RecordFeedEpisodes(kFeed, {{"ep-1", kUrl, "Episode one", 70}});
    download_ = test::ToneFile("episode-1.wav", "", 440.0, 8000, 1, kLongSeconds);
    ASSERT_TRUE(SetEpisodeDownload(kUrl, download_));
  }
  void PrepareSettings() override { Settings().rememberPosMinutes = 1; }
  void TearDown() override {
    PlayerHarness::TearDown();
    CloseDatabase();
    SetDatabasePathForTesting("");
  }

  static void ExpectNear(double actual, double expected) {
    EXPECT_GE(actual, expected - 0.1);
    EXPECT_LT(actual, expected + 2.0);
  }

  EpisodeState State() {
    StoredEpisode episode;
    EXPECT_TRUE(FindEpisode(kUrl, &episode));
    return episode.state;
  }

  std::string download_;
};

TEST_F(EpisodeMemoryTest, TheDownloadKeepsItsPlaceUnderTheEpisodeAddress) {
  const std::string song = test::ToneFile("episode-song.wav", "", 440.0, 8000, 1, 3.0);
  EXPECT_EQ(PositionKey(download_), kUrl);
  EXPECT_EQ(PositionKey(song), song);
  // After a restart nothing is marked for the run: the feed (and with it its speed) comes
  // from the database, for the address and the copy alike.
  EXPECT_EQ(EpisodeFeed(kUrl), kFeed);
  EXPECT_EQ(EpisodeFeed(download_), kFeed);
  EXPECT_EQ(EpisodeFeed(song), "");
  ReplacePlaylist({download_, song});
  PlayIndex(0, true);
  SeekToSeconds(30.0);
  PlayIndex(1, true);
  ExpectNear(LoadPosition(kUrl), 30.0);
  EXPECT_EQ(LoadPosition(download_), 0.0) << "one place per episode, under its address";
  EXPECT_EQ(State(), EpisodeState::InProgress);
  const auto items = ListInProgress();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, "Episode one");
  EXPECT_NEAR(items[0].length, kLongSeconds, 0.5);

  PlayIndex(0, true);
  ExpectNear(CurrentPositionSeconds(), 30.0);
  // A stream resumes only when it is an episode; other addresses start at 0 as before.
  ExpectNear(LookupStreamResumePosition(kUrl), 30.0);
  SavePosition("http://127.0.0.1:9/other.wav", 30.0, kLongSeconds);
  EXPECT_EQ(LookupStreamResumePosition("http://127.0.0.1:9/other.wav"), 0.0);
  StoredEpisode episode;
  ASSERT_TRUE(FindEpisode(kUrl, &episode));
  EXPECT_GT(episode.last_played, 0);
}

TEST_F(EpisodeMemoryTest, LeavingPastNinetyPercentMarksItHeard) {
  struct Case {
    const char* what;
    int minutes;
    double leftAt;
    EpisodeState state;
  };
  const Case cases[] = {
      {"just below 90 %", 1, 60.0, EpisodeState::InProgress},
      {"past 90 %", 1, 64.0, EpisodeState::Heard},
      {"at the end", 1, kLongSeconds, EpisodeState::Heard},
      {"position memory off: still heard", 0, 66.0, EpisodeState::Heard},
      {"position memory off: nothing stored", 0, 30.0, EpisodeState::New},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(SetEpisodeState(kFeed, "ep-1", EpisodeState::New));
    Settings().rememberPosMinutes = c.minutes;
    CloseAudio();
    ASSERT_TRUE(OpenMedia(download_));
    SeekToSeconds(c.leftAt);
    SaveCurrentPosition(download_);
    EXPECT_EQ(State(), c.state);
    if (c.state == EpisodeState::Heard) {
      EXPECT_EQ(LoadPosition(kUrl), 0.0) << "a heard episode starts again from the beginning";
      EXPECT_TRUE(ListInProgress().empty());
    }
  }
}

// A gapless join leaves the item before it at its end without it being the open one.
TEST_F(EpisodeMemoryTest, AnItemLeftAtAGaplessJoinIsHeardOrKeepsItsEnd) {
  ASSERT_TRUE(SetEpisodeState(kFeed, "ep-1", EpisodeState::New));
  EXPECT_TRUE(SavePlayedToEnd(download_, kLongSeconds));
  EXPECT_EQ(State(), EpisodeState::Heard);
  EXPECT_EQ(LoadPosition(download_), 0.0);
  EXPECT_EQ(LoadPosition(kUrl), 0.0);

  const std::string book = test::ToneFile("join-book.wav", "", 440.0, 8000, 1, kLongSeconds);
  EXPECT_TRUE(SavePlayedToEnd(book, kLongSeconds));
  ExpectNear(LoadPosition(book), kLongSeconds);
  EXPECT_FALSE(SavePlayedToEnd("short.wav", 30.0)) << "shorter than the threshold";
  EXPECT_EQ(LoadPosition("short.wav"), 0.0);
}

}  // namespace
}  // namespace sonavik
