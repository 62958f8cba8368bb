// Bookmarks on the real player core ("No sound" device) and a real database file.
#include <cmath>

#include "../PlayerHarness.h"
#include "../playback/Fixtures.h"
#include "bookmarks/Bookmarks.h"
#include "storage/Database.h"

namespace sonavik {
namespace {

class BookmarksTest : public test::PlayerHarness {
 protected:
  void SetUp() override {
    test::PlayerHarness::SetUp();
    SetDatabasePathForTesting(dir_ / "Sonavik.db");
    ASSERT_TRUE(OpenDatabase());
    one = test::ToneFile("bm-one.wav", "", 440.0, 44100, 2, 20.0);
    two = test::ToneFile("bm-two.wav", "", 550.0, 44100, 2, 20.0);
  }
  void TearDown() override {
    CloseDatabase();
    SetDatabasePathForTesting("");
    test::PlayerHarness::TearDown();
  }
  std::vector<std::string> Labels(const std::vector<Bookmark>& list) {
    std::vector<std::string> labels;
    for (const Bookmark& b : list) labels.push_back(b.label);
    return labels;
  }
  std::string one, two;
};

TEST_F(BookmarksTest, MAddsAtThePositionNewestFirst) {
  AddBookmarkHere();  // nothing chosen: nothing stored, nothing said
  EXPECT_TRUE(ListBookmarks().empty());
  EXPECT_TRUE(Spoken().empty());

  OpenPausedAt(one, 5.0);
  AddBookmarkHere();
  EXPECT_EQ(Spoken(), std::vector<std::string>{"Bookmark added"});
  SeekToSeconds(12.0);
  AddBookmarkHere();
  EXPECT_EQ(Spoken(), std::vector<std::string>{"Bookmark added"});
  OpenPausedAt(two, 3.0);
  AddBookmarkHere();

  // All three within one second: the order they were made in still decides.
  const std::vector<Bookmark> all = ListBookmarksNewestFirst();
  EXPECT_EQ(Labels(all), (std::vector<std::string>{"bm-two.wav @ 0:03", "bm-one.wav @ 0:12", "bm-one.wav @ 0:05"}));
  EXPECT_NEAR(all[1].position, 12.0, 0.05);
  std::string upper = one;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(Labels(BookmarksToShow(all, upper, false)),
            (std::vector<std::string>{"bm-one.wav @ 0:12", "bm-one.wav @ 0:05"}));
  EXPECT_EQ(BookmarksToShow(all, "", true).size(), 3u);
  EXPECT_TRUE(BookmarksToShow(all, "", false).empty());
}

TEST_F(BookmarksTest, JumpSwitchesItemWhenNeededThenSeeks) {
  ReplacePlaylist({one, two});
  PlayIndex(0, true);
  Bookmark inOther{1, two, 7.0, "", 0};
  JumpToBookmark(inOther);
  EXPECT_EQ(Playlist().currentIndex, 1);
  EXPECT_NEAR(CurrentPositionSeconds(), 7.0, 0.5);

  Bookmark inCurrent{2, two, 15.0, "", 0};
  JumpToBookmark(inCurrent);
  EXPECT_EQ(Playlist().currentIndex, 1);
  EXPECT_NEAR(CurrentPositionSeconds(), 15.0, 0.5);

  const std::string three = test::ToneFile("bm-three.wav", "", 660.0, 44100, 2, 20.0);
  JumpToBookmark(Bookmark{3, three, 4.0, "", 0});
  EXPECT_EQ(Playlist().items, std::vector<std::string>{three});
  EXPECT_EQ(Playlist().currentIndex, 0);
  EXPECT_NEAR(CurrentPositionSeconds(), 4.0, 0.5);
}

// A bookmark whose file no longer opens: the player moves on to the next playable item, which
// must not be sent to the bookmark's position.
TEST_F(BookmarksTest, NoSeekWhenAnotherFileOpened) {
  const std::string gone = dir_ / "gone.wav";
  ReplacePlaylist({one, gone, two});
  PlayIndex(0, true);
  JumpToBookmark(Bookmark{1, gone, 9.0, "", 0});
  EXPECT_EQ(Playback().openPath, two);
  EXPECT_LT(CurrentPositionSeconds(), 2.0);
}

}  // namespace
}  // namespace sonavik
