// The sleep timer on the real player core ("No sound" device) and a real database file, driven
// by the clock the window would pass in: no waiting for minutes.
#include <cmath>

#include "../PlayerHarness.h"
#include "../playback/Fixtures.h"
#include "effects/EffectChain.h"
#include "engine/AudioEngine.h"
#include "player/SleepTimer.h"
#include "storage/Database.h"

namespace sonavik {
namespace {

class SleepTimerTest : public test::PlayerHarness {
 protected:
  void PrepareSettings() override { Settings().rememberPosMinutes = 1; }
  void SetUp() override {
    test::PlayerHarness::SetUp();
    SetDatabasePathForTesting(dir_ / "Sonavik.db");
    ASSERT_TRUE(OpenDatabase());
    SetSleepMinuteMs(100);
    book = test::ToneFile("sleep-book.wav", "", 440.0, 8000, 1, 90.0);
  }
  void TearDown() override {
    if (SleepTimerRunning()) CancelSleepTimer();
    SetSleepMinuteMs(60000);
    CloseDatabase();
    SetDatabasePathForTesting("");
    test::PlayerHarness::TearDown();
  }
  bool Playing() {
    return Playback().outputChannel &&
           audio::ChannelIsActive(Playback().outputChannel) == audio::ActiveState::Playing;
  }
  std::string book;
};

// 15 minutes of 100 ms: the warning at 1.4 s, the fade from 1.5 s to 11.5 s, then the pause
// with the volume back and the position stored.
TEST_F(SleepTimerTest, WarnsFadesPausesAndKeepsThePosition) {
  ReplacePlaylist({book});
  PlayIndex(0, true);
  SeekToSeconds(20.0);
  Spoken();
  const float full = VolumeStageGain();
  ASSERT_GT(full, 0.0f);

  StartSleepTimer(15, 0);
  EXPECT_EQ(Spoken(), std::vector<std::string>{"Sleep timer set for 15 minutes"});
  EXPECT_EQ(SleepTimerStatusText(0), "Sleep timer: 15 minutes left");
  EXPECT_EQ(SleepTimerStatusText(1350), "Sleep timer: 2 minutes left");
  SleepTimerTick(1300);
  EXPECT_TRUE(Spoken().empty());
  SleepTimerTick(1400);
  SleepTimerTick(1450);
  EXPECT_EQ(Spoken(), std::vector<std::string>{"Sleep timer: one minute left"});
  EXPECT_EQ(VolumeStageGain(), full);

  SleepTimerTick(1500);  // the fade starts
  SleepTimerTick(6500);
  const float half = VolumeStageGain();
  EXPECT_NEAR(half, full * 0.25f, full * 0.02f);  // half the volume: a quarter of the gain
  SleepTimerTick(9000);
  EXPECT_LT(VolumeStageGain(), half);
  EXPECT_TRUE(Playing());

  SleepTimerTick(11500);
  EXPECT_FALSE(SleepTimerRunning());
  EXPECT_FALSE(Playing());
  EXPECT_TRUE(HasOutputChannel());  // paused, not stopped
  EXPECT_EQ(VolumeStageGain(), full);
  const double position = CurrentPositionSeconds();
  EXPECT_GT(position, 19.0);
  EXPECT_NEAR(LoadPosition(book), position, 0.5);
  EXPECT_TRUE(Spoken().empty());  // asleep by now: nothing more is said
}

TEST_F(SleepTimerTest, CancelDuringTheFadeGivesTheVolumeBack) {
  ReplacePlaylist({book});
  PlayIndex(0, true);
  const float full = VolumeStageGain();
  StartSleepTimer(30, 0);
  SleepTimerTick(3000);
  SleepTimerTick(8000);
  EXPECT_LT(VolumeStageGain(), full);
  Spoken();
  CancelSleepTimer();
  EXPECT_EQ(Spoken(), std::vector<std::string>{"Sleep timer cancelled"});
  EXPECT_EQ(VolumeStageGain(), full);
  EXPECT_FALSE(SleepTimerRunning());
  SleepTimerTick(20000);
  EXPECT_TRUE(Playing());
}

// End of the current item: the last ten seconds fade, and the end loads the next item paused
// instead of playing it.
TEST_F(SleepTimerTest, EndOfItemFadesTheTailAndHoldsTheNextItem) {
  const std::string next = test::ToneFile("sleep-next.wav", "", 550.0, 8000, 1, 30.0);
  ReplacePlaylist({book, next});
  PlayIndex(0, true);
  const float full = VolumeStageGain();
  Spoken();
  StartSleepTimer(0, 0);
  EXPECT_EQ(Spoken(), std::vector<std::string>{"Sleep timer set for the end of the current item"});
  EXPECT_EQ(SleepTimerStatusText(0), "Sleep timer: pauses at the end of the current item");
  SeekToSeconds(60.0);  // 30 s left: inside the warning minute
  SleepTimerTick(100);
  EXPECT_EQ(Spoken(), std::vector<std::string>{"Sleep timer: one minute left"});
  SeekToSeconds(85.0);  // 5 s left: half way through the fade
  SleepTimerTick(200);
  EXPECT_NEAR(VolumeStageGain(), full * 0.25f, full * 0.05f);

  EXPECT_TRUE(SleepTimerTakesTrackEnd());
  EXPECT_EQ(Playlist().currentIndex, 1);
  EXPECT_FALSE(Playing());
  EXPECT_EQ(VolumeStageGain(), full);
  EXPECT_FALSE(SleepTimerRunning());
  EXPECT_FALSE(SleepTimerTakesTrackEnd());  // the next end goes on as usual
}

}  // namespace
}  // namespace sonavik
