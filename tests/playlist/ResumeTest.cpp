// Position memory through the real player core: generated files on the engine's "No sound"
// device, a real database file, and the playlist moving between items. The threshold is
// 1 minute, so the long file is 70 s of 8 kHz mono audio (small and quick to make).
#include <gtest/gtest.h>

#include "../PlayerHarness.h"
#include "../TestUtil.h"
#include "../playback/Fixtures.h"
#include "engine/AudioEngine.h"
#include "i18n/Translate.h"
#include "platform/GuiDispatch.h"
#include "platform/UiFacade.h"
#include "playback/PositionMemory.h"
#include "playback/Transport.h"
#include "playlist/Playlist.h"
#include "speech/Speech.h"
#include "storage/Database.h"
#include "storage/Settings.h"

namespace sonavik {
namespace {

class ResumeTest : public test::PlayerHarness {
 protected:
  void SetUp() override {
    SetDatabasePathForTesting(dir_ / "Sonavik.db");
    ASSERT_TRUE(OpenDatabase());
    PlayerHarness::SetUp();
  }
  void PrepareSettings() override { Settings().rememberPosMinutes = 1; }
  void TearDown() override {
    PlayerHarness::TearDown();
    CloseDatabase();
    SetDatabasePathForTesting("");
  }

  static std::string LongFile() { return test::ToneFile("resume-long.wav", "", 440.0, 8000, 1, kLongSeconds); }
  static std::string ShortFile(const std::string& name) { return test::ToneFile(name, "", 440.0, 8000, 1, 3.0); }

  // The heard position runs on in real time and the engine reads a little ahead.
  static void ExpectNear(double actual, double expected) {
    EXPECT_GE(actual, expected - 0.1);
    EXPECT_LT(actual, expected + 2.0);
  }

  static constexpr double kLongSeconds = 70.0;
};

TEST_F(ResumeTest, LeavingALongItemAndComingBackResumesIt) {
  const std::string book = LongFile(), song = ShortFile("resume-song.wav");
  ReplacePlaylist({book, song});
  PlayIndex(0, true);
  ASSERT_NEAR(CurrentLengthSeconds(), kLongSeconds, 0.1);
  SeekToSeconds(30.0);
  PlayIndex(1, true);
  ExpectNear(LoadPosition(book), 30.0);
  SeekToSeconds(2.0);
  PlayIndex(0, true);
  EXPECT_EQ(Playlist().currentIndex, 0);
  ExpectNear(CurrentPositionSeconds(), 30.0);
  EXPECT_EQ(LoadPosition(song), 0.0) << "a song shorter than the threshold is not remembered";

  // At exit the item playing is stored as well.
  SeekToSeconds(45.0);
  SaveResumePositionOfCurrentItem();
  ExpectNear(LoadPosition(book), 45.0);
}

// The end of the playlist stops and goes back to the start; the place reached is kept.
TEST_F(ResumeTest, TheEndOfThePlaylistKeepsThePlaceReached) {
  const std::string book = LongFile();
  ReplacePlaylist({book});
  PlayIndex(0, true);
  SeekToSeconds(65.0);
  NextTrack(true);
  ExpectNear(LoadPosition(book), 65.0);
}

// Replacing the playlist (the index becomes -1) and opening another item keeps the position
// of the item that was playing, under its own path.
TEST_F(ResumeTest, ReplacingThePlaylistKeepsThePositionOfTheItemPlaying) {
  const std::string book = LongFile(), other = ShortFile("resume-other.wav");
  ReplacePlaylist({book});
  PlayIndex(0, true);
  SeekToSeconds(40.0);
  ReplacePlaylist({other});
  EXPECT_EQ(Playlist().currentIndex, -1);
  ExpectNear(LoadPosition(book), 40.0);
  SavePosition(book, 20.0);  // so the save at the next open shows too
  PlayIndex(0, true);
  ExpectNear(LoadPosition(book), 40.0);
  EXPECT_EQ(LoadPosition(other), 0.0);

  ReplacePlaylist({book});
  PlayIndex(0, true);
  ExpectNear(CurrentPositionSeconds(), 40.0);
}

TEST_F(ResumeTest, WhereAnOpenedFileStarts) {
  const std::string book = LongFile();
  struct Case {
    const char* what;
    int minutes;
    double stored;
    double start;
  };
  const Case cases[] = {
      {"stored position", 1, 30.0, 30.0},
      {"left at the very end", 1, kLongSeconds, 0.0},
      {"beyond the end", 1, kLongSeconds + 5, 0.0},
      {"stored at the start", 1, 0.0, 0.0},
      {"feature off", 0, 30.0, 0.0},
      {"file shorter than the threshold", 2, 30.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CloseAudio();
    Settings().rememberPosMinutes = c.minutes;
    SavePosition(book, c.stored);
    ASSERT_TRUE(OpenMedia(book));
    ExpectNear(CurrentPositionSeconds(), c.start);
    EXPECT_EQ(LookupResumePosition(book), c.start);
  }

  // Nothing open, or the feature off: nothing is stored.
  CloseAudio();
  Settings().rememberPosMinutes = 1;
  SavePosition(book, 0.0);
  SaveCurrentPosition(book);
  ASSERT_TRUE(OpenMedia(book));
  SeekToSeconds(10.0);
  Settings().rememberPosMinutes = 0;
  SaveCurrentPosition(book);
  Settings().rememberPosMinutes = 1;
  EXPECT_EQ(LookupResumePosition(book), 0.0);
  EXPECT_EQ(LookupResumePosition("/elsewhere/" + book), 0.0) << "another path is another entry";
}

}  // namespace
}  // namespace sonavik
