// Speeds remembered per item and per podcast feed, through the real player core: generated
// files on the engine's "No sound" device, a real database file and the playlist moving
// between items. The position threshold is 1 minute, so the book is 70 s of 8 kHz mono.
#include <gtest/gtest.h>

#include "../PlayerHarness.h"
#include "../TestUtil.h"
#include "../playback/Fixtures.h"
#include "effects/EffectParams.h"
#include "effects/tempo/TempoProcessor.h"
#include "playback/SpeedMemory.h"
#include "playback/Transport.h"
#include "playlist/Playlist.h"
#include "storage/Database.h"
#include "storage/Settings.h"

namespace sonavik {
namespace {

constexpr int kTempo = 2;

class SpeedMemoryTest : public test::PlayerHarness {
 protected:
  void SetUp() override {
    SetDatabasePathForTesting(dir_ / "Sonavik.db");
    ASSERT_TRUE(OpenDatabase());
    ResetSpeedMemory();
    PlayerHarness::SetUp();
  }
  void PrepareSettings() override { Settings().rememberPosMinutes = 1; }
  void TearDown() override {
    PlayerHarness::TearDown();
    ResetSpeedMemory();
    CloseDatabase();
    SetDatabasePathForTesting("");
  }

  static std::string Book() { return test::ToneFile("speed-book.wav", "", 440.0, 8000, 1, 70.0); }
  static std::string Short(const std::string& name) { return test::ToneFile(name, "", 440.0, 8000, 1, 3.0); }

  // How many of the utterances since the last call mention `text`.
  int SaidCount(const std::string& text) {
    int count = 0;
    for (const std::string& line : Spoken()) {
      for (size_t at = line.find(text); at != std::string::npos; at = line.find(text, at + 1)) ++count;
    }
    return count;
  }

  static float PlayingTempo() { return CurrentTempoProcessor()->GetTempo(); }
  static int PlayingEngine() { return CurrentTempoProcessor()->GetEngineType(); }
};

TEST_F(SpeedMemoryTest, ABookKeepsItsTempoAndEngineWhileOtherItemsKeepTheGeneralTempo) {
  const std::string book = Book(), song = Short("speed-song.wav");
  Settings().tempoAlgorithm = kTempoEngineSpeedy;
  ReplacePlaylist({book, song});
  PlayIndex(0, true);
  ASSERT_EQ(PlayingEngine(), kTempoEngineSpeedy);
  SetEffectParam(kTempo, 30.0f);
  Spoken();

  PlayIndex(1, true);  // leaving the book stores its speed
  StoredSpeed stored;
  ASSERT_TRUE(LoadSpeed(book, &stored));
  EXPECT_EQ(stored.tempo, 30.0);
  EXPECT_EQ(stored.engine, kTempoEngineSpeedy);
  EXPECT_FALSE(LoadSpeed(song, &stored)) << "a short song is not remembered";
  EXPECT_EQ(PlayingTempo(), 30.0f) << "nothing remembered yet: the tempo in use goes on";

  // The engine of the settings changes; the book still gets its own back.
  Settings().tempoAlgorithm = kTempoEngineSoundTouch;
  SetEffectParam(kTempo, 0.0f);
  PlayIndex(0, true);
  EXPECT_EQ(PlayingTempo(), 30.0f);
  EXPECT_EQ(PlayingEngine(), kTempoEngineSpeedy);
  EXPECT_EQ(SaidCount("Tempo 30%"), 1);

  // Opened again without being left (a device switch): the tempo chosen since stays.
  SetEffectParam(kTempo, 40.0f);
  ASSERT_TRUE(OpenMedia(book));
  EXPECT_EQ(PlayingTempo(), 40.0f);
  EXPECT_EQ(PlayingEngine(), kTempoEngineSpeedy);

  // At exit the settings keep the general tempo, and the book keeps its own.
  SaveResumePositionOfCurrentItem();
  ASSERT_TRUE(LoadSpeed(book, &stored));
  EXPECT_EQ(stored.tempo, 40.0);
  EXPECT_EQ(Settings().tempo, 40.0);
  KeepGeneralTempoInSettings();
  EXPECT_EQ(Settings().tempo, 0.0);

  // The song goes back to the general tempo and says so.
  Spoken();
  PlayIndex(1, true);
  EXPECT_EQ(PlayingTempo(), 0.0f);
  EXPECT_EQ(PlayingEngine(), kTempoEngineSoundTouch);
  EXPECT_EQ(SaidCount("Tempo 0%"), 1);
}

TEST_F(SpeedMemoryTest, AnEpisodeSetsItsFeedsDefaultForNewEpisodes) {
  const std::string first = Short("speed-ep1.wav"), second = Short("speed-ep2.wav"),
                    other = Short("speed-other-feed.wav");
  const std::string feed = "https://talk.test/feed.xml";
  MarkPodcastEpisode(first, feed);
  MarkPodcastEpisode(second, feed);
  MarkPodcastEpisode(other, "https://music.test/feed.xml");
  ReplacePlaylist({first, second, other});
  PlayIndex(0, true);
  SetEffectParam(kTempo, 50.0f);

  PlayIndex(2, true);  // an episode is remembered however short it is
  StoredSpeed stored;
  ASSERT_TRUE(LoadFeedSpeed(feed, &stored));
  EXPECT_EQ(stored.tempo, 50.0);
  ASSERT_TRUE(LoadSpeed(first, &stored));
  SetEffectParam(kTempo, 10.0f);
  Spoken();

  PlayIndex(1, true);  // new episode of the same feed: the feed's default
  EXPECT_EQ(PlayingTempo(), 50.0f);
  EXPECT_EQ(SaidCount("Tempo 50%"), 1);
  SetEffectParam(kTempo, 60.0f);
  PlayIndex(0, true);  // the first episode has its own
  EXPECT_EQ(PlayingTempo(), 50.0f);
  ASSERT_TRUE(LoadFeedSpeed(feed, &stored));
  EXPECT_EQ(stored.tempo, 60.0) << "the episode left last sets the default";
}

TEST_F(SpeedMemoryTest, TheOptionOffStoresAndRestoresNothing) {
  const std::string book = Book(), song = Short("speed-off-song.wav");
  Settings().rememberSpeed = false;
  SaveSpeed(song, {80.0, 0});
  ReplacePlaylist({book, song});
  PlayIndex(0, true);
  SetEffectParam(kTempo, 30.0f);
  PlayIndex(1, true);
  StoredSpeed stored;
  EXPECT_FALSE(LoadSpeed(book, &stored));
  EXPECT_EQ(PlayingTempo(), 30.0f) << "a stored speed is not applied";
  EXPECT_EQ(SaidCount("Tempo"), 0);
}

}  // namespace
}  // namespace sonavik
