// Movement units and seeking: the unit stepping rules, the typed time forms, and seeks by
// unit on a real channel of the engine's "No sound" device.
#include "playback/Seeking.h"

#include <clocale>

#include "Fixtures.h"
#include "../PlayerHarness.h"
#include "playback/Chapters.h"

namespace sonavik {
namespace {

TEST(TimeTexts, JumpToTimeForms) {
  struct Case { const char* text; double seconds; };
  const Case cases[] = {
      {"1:02:03", 3723},  {"2:30", 150},    {"12.5", 12.5},     {" 0:00:07 ", 7}, {"01:02:03abc", 3723},
      {"1:2.5", 62},      {"+4", 4},        {"abc", -1},        {"", -1},         {":30", -1},
      {"-5", -5},         {"1e2", 100},     {"2:xx", 2},  // "%d:%d" fails, one number remains
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(ParseJumpTime(c.text), c.seconds) << '"' << c.text << '"';
}

TEST(TimeTexts, ChapterStartFormsIgnoreTheUsersLocale) {
  struct Case { const char* text; double seconds; };
  const Case cases[] = {
      {"00:05:30.500", 330.5}, {"5:30.5", 330.5}, {"90.25", 90.25}, {"1:00:00", 3600}, {"x", 0},
      {"nan", 0},              {"inf", 0},        {"", 0},
      {"00:-40:00.000", 0},    {"-1.5", 0},  // nothing starts before the beginning
  };
  // A French locale writes "30,5": the times of a file must not depend on it.
  const char* french = std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(ParseChapterTime(c.text), c.seconds) << '"' << c.text << '"';
  if (french) std::setlocale(LC_NUMERIC, "C");
}

class SeekingTest : public test::PlayerHarness {
 protected:
  // A long, small file (8 kHz mono FLAC), `seconds` long.
  static std::string LongFile(const std::string& name, double seconds) {
    return test::ToneFile(name, "-c:a flac", 440.0, 8000, 1, seconds);
  }
  void Enable(std::initializer_list<int> units) {
    Settings().seekUnitEnabled.fill(false);
    for (int unit : units) Settings().seekUnitEnabled[static_cast<size_t>(unit)] = true;
  }
};

// Each case: the enabled units, chapters present, playlist size and starting unit, then keys
// (',' previous unit, '.' next unit, 's' speak unit) with what is said after each and the unit
// it ends on.
TEST_F(SeekingTest, StepThroughUsableUnitsWithoutWrapping) {
  struct Case {
    const char* name;
    std::vector<int> enabled;
    bool chapters;
    bool chapterSeek;
    int items;
    int current;
    std::string keys;
    std::vector<std::string> said;
    int end;
  };
  const Case cases[] = {
      {"defaults without chapters", {1}, false, true, 1, 1, ".", {"5 seconds"}, 1},
      {"defaults with chapters", {1}, true, true, 1, 1, ".,,", {"1 chapter", "5 seconds", "5 seconds"}, 1},
      {"upper end repeats", {1, 4}, false, true, 1, 4, ".,,", {"1 minute", "5 seconds", "5 seconds"}, 1},
      {"nothing usable", {}, false, true, 1, 7, ",", {"5 seconds"}, 1},
      {"tracks need two items", {1, 10}, false, true, 1, 1, ".", {"5 seconds"}, 1},
      {"tracks with two items", {1, 10}, false, true, 2, 1, ".", {"5 tracks"}, 10},
      {"unusable current starts from the first usable", {1, 4}, false, true, 1, 12, ".", {"1 minute"}, 4},
      {"out of range current", {0, 8}, false, true, 1, 40, ",", {"1 second"}, 0},
      {"one usable unit", {6}, false, true, 1, 6, ".,", {"10 minutes", "10 minutes"}, 6},
      {"chapters switched off", {1}, true, false, 1, 1, ".", {"5 seconds"}, 1},
      {"all the way up", {0, 3, 8, 11}, true, true, 3, 0, "....s", {"30 seconds", "1 hour", "10 tracks", "1 chapter", "1 chapter"}, 12},
      {"speak out of range says nothing", {1}, false, true, 1, 13, "s", {}, 13},
  };
  for (const Case& c : cases) {
    Enable({});
    for (int unit : c.enabled) Settings().seekUnitEnabled[static_cast<size_t>(unit)] = true;
    Settings().chapterSeek = c.chapterSeek;
    Settings().currentSeek = c.current;
    ReplacePlaylist(std::vector<std::string>(static_cast<size_t>(c.items), "/nowhere/item.mp3"));
    // The chapter unit only counts chapters of the media that opened.
    const std::string source = "/nowhere/book.ogg";
    if (c.chapters) SetExternalChapters(source, {{0.0, "Intro"}, {60.0, "Two"}});
    ChaptersOpening(source);
    LoadChapters(0, source);
    ASSERT_EQ(HasChapters(), c.chapters) << c.name;
    ASSERT_EQ(IsSeekUnitUsable(kChapterUnit), c.chapters && c.chapterSeek) << c.name;
    Spoken();
    std::vector<std::string> said;
    for (char key : c.keys) {
      if (key == 's') SpeakSeekUnit();
      else StepSeekUnit(key == '.' ? 1 : -1);
      for (std::string& line : Spoken()) said.push_back(std::move(line));
    }
    EXPECT_EQ(said, c.said) << c.name;
    EXPECT_EQ(Settings().currentSeek, c.end) << c.name;
  }
}

TEST_F(SeekingTest, SecondsOfTheCurrentUnit) {
  const std::pair<int, double> cases[] = {{0, 1}, {6, 600}, {8, 3600}, {9, 1}, {10, 5}, {12, 5}, {-1, 5}, {99, 5}};
  for (const auto& [unit, seconds] : cases) {
    Settings().currentSeek = unit;
    EXPECT_DOUBLE_EQ(CurrentUnitSeconds(), seconds) << unit;
  }
}

TEST_F(SeekingTest, LeftAndRightMoveByTheCurrentTimeUnitWithinTheMedia) {
  const std::string file = LongFile("seek-120.flac", 120);
  OpenPausedAt(file, 0);
  struct Step { int unit; int direction; double expected; };
  const Step steps[] = {
      {2, +1, 10},  {2, +1, 20},  {4, +1, 80}, {0, -1, 79},
      {3, +1, 109}, {3, +1, 120},  // 30 s with 11 s left: the end
      {8, -1, 0},   {1, -1, 0},
  };
  for (const Step& s : steps) {
    Settings().currentSeek = s.unit;
    const int refreshes = ui_.refreshes;
    SeekByUnit(s.direction);
    EXPECT_NEAR(CurrentPositionSeconds(), s.expected, 0.3) << "unit " << s.unit;
    EXPECT_GT(ui_.refreshes, refreshes) << "the status bar follows the seek";
    audio::ChannelPause(Playback().outputChannel);  // the end may have stopped the stream
  }
}

TEST_F(SeekingTest, TracksUnitMovesThroughThePlaylistOrFallsBackToTime) {
  const std::string a = LongFile("track-a.flac", 90);
  const std::string b = LongFile("track-b.flac", 5);
  const std::string c = LongFile("track-c.flac", 5);

  // One item: Right seeks by the first enabled time unit (1 minute), none enabled: nothing.
  Enable({4, 10});
  OpenPausedAt(a, 0);
  Settings().currentSeek = 10;
  SeekByUnit(+1);
  EXPECT_NEAR(CurrentPositionSeconds(), 60, 0.3);
  Enable({10});
  SeekByUnit(-1);
  EXPECT_NEAR(CurrentPositionSeconds(), 60, 0.3);

  // Three items: "1 track" steps one item, "5 tracks" stops at the last.
  ReplacePlaylist({a, b, c});
  PlayIndex(0, false);
  Settings().currentSeek = 9;
  SeekByUnit(+1);
  EXPECT_EQ(Playlist().currentIndex, 1);
  Settings().currentSeek = 10;
  SeekByUnit(+1);
  EXPECT_EQ(Playlist().currentIndex, 2);
  SeekByUnit(-1);
  EXPECT_EQ(Playlist().currentIndex, 0);
}

TEST_F(SeekingTest, SeeksAreIgnoredWhileOpeningBusyOrWithoutMedia) {
  Settings().currentSeek = 2;
  SeekByUnit(+1);  // nothing open
  SeekTo(30);
  EXPECT_EQ(ui_.refreshes, 0);

  OpenPausedAt(LongFile("guards.flac", 60), 5);
  Playback().isOpening = true;
  SeekBy(10);
  Playback().isOpening = false;
  Playlist().trackChangeBusy = true;
  SeekBy(10);
  Playlist().trackChangeBusy = false;
  EXPECT_NEAR(CurrentPositionSeconds(), 5, 0.3);

  // Absolute seeks are kept within the media; a value that is not a number is ignored.
  const std::pair<double, double> targets[] = {{30, 30}, {1e9, 60}, {-4, 0}, {NAN, 0}, {12.5, 12.5}};
  for (const auto& [target, expected] : targets) {
    SeekTo(target);
    EXPECT_NEAR(CurrentPositionSeconds(), expected, 0.3) << target;
    audio::ChannelPause(Playback().outputChannel);
  }
}

TEST_F(SeekingTest, StaleChannelsAreDroppedBySeeking) {
  OpenPausedAt(LongFile("stale.flac", 30), 0);
  const std::uint32_t output = Playback().outputChannel;
  // The engine lost the stream behind the player's back (a device that went away).
  audio::Free();
  ASSERT_TRUE(audio::Init(0, 44100));
  SeekBy(5);
  EXPECT_EQ(Playback().outputChannel, 0u);
  EXPECT_EQ(Playback().sourceChannel, 0u);
  EXPECT_EQ(audio::ChannelIsActive(output), audio::ActiveState::Stopped);
}

}  // namespace
}  // namespace sonavik
