// The favourites rules of the radio dialogs, against a real database file.
#include "player/RadioFavorites.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "playlist/Playlist.h"
#include "tests/TestUtil.h"

namespace sonavik {
namespace {

// GoogleTest builds a new fixture object for each test, so favourites stored by one test are not
// in the database of the next.
class RadioFavoritesTest : public ::testing::Test {
 protected:
  // The path must be set before the database is opened. If opening fails, the fatal assertion
  // keeps GoogleTest from running the test body.
  void SetUp() override {
    SetDatabasePathForTesting(dir_ / "Sonavik.db");
    ASSERT_TRUE(OpenDatabase());
  }
  // Runs before dir_ is destroyed, so the file is closed before its directory goes. Two tests
  // close the database themselves, so a second close has to be harmless.
  void TearDown() override {
    CloseDatabase();
    SetDatabasePathForTesting("");
  }

  static std::vector<std::string> Names(const std::vector<RadioFavorite>& list) {
    std::vector<std::string> names;
    for (const RadioFavorite& f : list) names.push_back(f.name);
    return names;
  }

  test::TempDir dir_;
};

TEST_F(RadioFavoritesTest, MovesAreStoredAndAnnounced) {
  // The mixed case matters: by byte value "alpha" would come after "Charlie", so the order
  // expected below proves a comparison that ignores case.
  for (const char* name : {"Charlie", "alpha", "Bravo"}) AddRadioFavorite(name, std::string("http://x/") + name);
  std::vector<RadioFavorite> list = ListRadioFavorites();
  ASSERT_EQ(Names(list), (std::vector<std::string>{"alpha", "Bravo", "Charlie"}));

  // No place above the first or below the last: nothing changes, nothing to say.
  EXPECT_EQ(MoveFavorite(list, 0, true), -1);
  EXPECT_EQ(MoveFavorite(list, 2, false), -1);
  // Index 5 is outside the three entries. A check for "not the first" alone would let this upward
  // move through.
  EXPECT_EQ(MoveFavorite(list, 5, true), -1);
  EXPECT_EQ(Names(ListRadioFavorites()), Names(list));

  // A move changes both the passed list and the stored order and returns the new index, which the
  // announcement then takes.
  EXPECT_EQ(MoveFavorite(list, 1, true), 0);
  EXPECT_EQ(MoveAnnouncement(list, 0), "Bravo moved to top");
  EXPECT_EQ(Names(ListRadioFavorites()), (std::vector<std::string>{"Bravo", "alpha", "Charlie"}));

  // The list is now Bravo, alpha, Charlie. Moving index 0 down gives 1, and the announcement names
  // the entry now above it.
  EXPECT_EQ(MoveFavorite(list, 0, false), 1);
  EXPECT_EQ(MoveAnnouncement(list, 1), "Bravo moved below alpha");

  // Once ordered by hand, a new station goes last; the reset makes the list alphabetical.
  AddRadioFavorite("Aardvark", "http://x/a");
  EXPECT_EQ(Names(ListRadioFavorites()), (std::vector<std::string>{"alpha", "Bravo", "Charlie", "Aardvark"}));
  ASSERT_TRUE(ResetRadioFavoriteOrder());
  EXPECT_EQ(Names(ListRadioFavorites()), (std::vector<std::string>{"Aardvark", "alpha", "Bravo", "Charlie"}));
}

TEST_F(RadioFavoritesTest, MoveThatCannotBeStoredLeavesTheListAsItWas) {
  AddRadioFavorite("A", "http://a");
  AddRadioFavorite("B", "http://b");
  std::vector<RadioFavorite> list = ListRadioFavorites();
  // With the database closed the move cannot be stored, so it has to report -1 and leave the
  // caller's list matching what was last stored.
  CloseDatabase();
  EXPECT_EQ(MoveFavorite(list, 1, true), -1);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"A", "B"}));
}

TEST_F(RadioFavoritesTest, EditIsTrimmedAndAnEmptyFieldStoresNothing) {
  const std::int32_t id = AddRadioFavorite("  Kept  ", "http://kept");
  ASSERT_GT(id, 0);
  EXPECT_EQ(ListRadioFavorites().front().name, "  Kept  ") << "the add stores the name as typed";

  EXPECT_FALSE(ApplyFavoriteEdit(id, " \t ", "http://other"));
  // The name is valid here, so the blank address alone must refuse the whole edit.
  EXPECT_FALSE(ApplyFavoriteEdit(id, "Name", "\t"));
  EXPECT_EQ(ListRadioFavorites().front().url, "http://kept");

  EXPECT_TRUE(ApplyFavoriteEdit(id, " \tNew name\t ", "  http://new  "));
  EXPECT_EQ(ListRadioFavorites().front().name, "New name");
  EXPECT_EQ(ListRadioFavorites().front().url, "http://new");
}

TEST_F(RadioFavoritesTest, StreamToAdd) {
  // Mixed case in host and path, so the upper-case row below matches only if the whole address is
  // compared without case.
  const std::vector<RadioFavorite> favorites = {{1, "Jazz", "http://Example.com/Jazz"}};
  struct Case {
    std::vector<std::string> items;
    // -1 means no current item: the second row has a stream in its list and still expects
    // NoStream.
    int current;
    StreamToAdd expected;
  } cases[] = {
      {{}, -1, StreamToAdd::NoStream},
      {{"http://example.com/new"}, -1, StreamToAdd::NoStream},
      {{"/music/song.mp3"}, 0, StreamToAdd::NotStream},
      {{"file:///music/song.mp3"}, 0, StreamToAdd::NotStream},
      {{"HTTP://EXAMPLE.COM/JAZZ"}, 0, StreamToAdd::AlreadyFavorite},
      {{"/a.mp3", "Https://example.com/new"}, 1, StreamToAdd::Add},
      {{"FTP://example.com/new"}, 0, StreamToAdd::Add},
  };
  for (const Case& c : cases) {
    PlaylistModel playlist;
    playlist.items = c.items;
    playlist.currentIndex = c.current;
    std::string url;
    EXPECT_EQ(CheckStreamToAdd(playlist, favorites, &url), c.expected) << (c.items.empty() ? "" : c.items.back());
    // The address is handed out only for Add. In both Add rows the current item is also the last
    // one, so back() is the right value to compare.
    EXPECT_EQ(url, c.expected == StreamToAdd::Add ? c.items.back() : "");
  }
}

TEST_F(RadioFavoritesTest, ImportCountsOnlyStationsThatWereAdded) {
  const std::vector<StationEntry> stations = {{"One", "http://one"}, {"One", "http://one"}, {"Two", "https://two"}};
  EXPECT_EQ(AddStationsToFavorites(stations), 3) << "favourites are not de-duplicated";
  EXPECT_EQ(FavoritesAsStations(ListRadioFavorites()).size(), 3u);
  CloseDatabase();
  // The result counts successful adds, not entries passed in: three stations, none stored, gives
  // 0.
  EXPECT_EQ(AddStationsToFavorites(stations), 0);
}

TEST(SongHistoryLine, TitleTabAndLocalTime) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv. Afterwards old only tells
  // whether TZ was set at all.
  const std::string saved = old ? old : "";
  // POSIX counts the offset westward, so "CET-1" is one hour ahead of UTC, and without a daylight
  // rule it stays so all year.
  setenv("TZ", "CET-1", 1);
  tzset();
  // 2025-03-01 06:30:05 UTC is 07:30:05 one hour east.
  EXPECT_EQ(SongHistoryLine({1, "Artist - Song", 1740810605}), "Artist - Song\t2025-03-01 07:30:05");
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace sonavik
