// The Podcasts dialog's rules that need no window: episode lines, result lines, moving a
// subscription (against a real database file) and the unsubscribe question.
#include "player/PodcastList.h"

#include <gtest/gtest.h>

#include "tests/TestUtil.h"

namespace sonavik {
namespace {

Episode Make(std::string title, std::string pubDate, std::string description) {
  Episode episode;
  episode.title = std::move(title);
  episode.pubDate = std::move(pubDate);
  episode.description = std::move(description);
  return episode;
}

TEST(EpisodeLineTest, DateAndDescriptionSummary) {
  const std::string plain200(200, 'x');
  const std::string cut = std::string(147, 'x') + "...";
  // 151 two-byte characters: the cut counts characters, not bytes.
  std::string accented;
  for (int i = 0; i < 151; ++i) accented += "\xC3\xA9";
  std::string accentedCut;
  for (int i = 0; i < 147; ++i) accentedCut += "\xC3\xA9";
  accentedCut += "...";
  const struct {
    Episode episode;
    std::string line;
  } cases[] = {
      {Make("Ep 1", "Tue, 05 Mar 2024 10:00:00 GMT", ""), "Ep 1 (05 Mar 2024)"},
      {Make("Ep 1", "05 Mar 2024 10:00:00 GMT", ""), "Ep 1"},                   // no comma
      {Make("Ep 1", "Tue, 05 Mar 202", ""), "Ep 1"},                            // 12 past the comma
      {Make("Ep 1", "Tue, 05 Mar 2024", ""), "Ep 1 (05 Mar 2024)"},             // 13 past it
      {Make("Ep 1", "", plain200), "Ep 1 - " + cut},
      {Make("Ep 1", "", std::string(150, 'y')), "Ep 1 - " + std::string(150, 'y')},
      {Make("Ep 1", "", accented), "Ep 1 - " + accentedCut},
      {Make("Ep 1", "", "<p>\n\t Caf&amp;\xC3\xA9 &lt;b&gt;</p>"), "Ep 1 - Caf&\xC3\xA9 <b>"},
      {Make("Ep 1", "", "<p> </p>\r\n"), "Ep 1"},                               // nothing left
      {Make("Ep 1", "", "Line one\r\nLine two\tend"), "Ep 1 - Line one  Line two end"},
      {Make("Ep 1", "", "a < b"), "Ep 1 - a < b"},                              // unclosed "<" stays
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EpisodeLine(c.episode), c.line) << c.episode.pubDate << " / " << c.episode.description;
  }
}

TEST(EpisodeLineTest, ResultLineAndQuestion) {
  EXPECT_EQ(SearchResultLine({"Show", "http://f", "", "Host"}), "Show - Host");
  EXPECT_EQ(SearchResultLine({"Show", "http://f", "", ""}), "Show");
  EXPECT_EQ(UnsubscribeQuestion("News & \"More\""), "Unsubscribe from \"News & \"More\"\"?");
}

class SubscriptionMoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDatabasePathForTesting(dir_ / "Sonavik.db");
    ASSERT_TRUE(OpenDatabase());
  }
  void TearDown() override {
    CloseDatabase();
    SetDatabasePathForTesting("");
  }
  static std::vector<std::string> Names(const std::vector<PodcastSubscription>& list) {
    std::vector<std::string> names;
    for (const PodcastSubscription& s : list) names.push_back(s.name);
    return names;
  }
  test::TempDir dir_;
};

TEST_F(SubscriptionMoveTest, MovesAreStoredAndAnnounced) {
  for (const char* name : {"Alpha", "Bravo", "Charlie"}) {
    ASSERT_GT(AddPodcastSubscription(name, std::string("http://x/") + name, ""), 0);
  }
  std::vector<PodcastSubscription> list = ListPodcastSubscriptions();
  ASSERT_EQ(Names(list), (std::vector<std::string>{"Alpha", "Bravo", "Charlie"}));

  EXPECT_EQ(MoveSubscription(list, 0, true), -1);
  EXPECT_EQ(MoveSubscription(list, 2, false), -1);
  EXPECT_EQ(MoveSubscription(list, -1, false), -1);
  EXPECT_EQ(Names(ListPodcastSubscriptions()), Names(list));

  EXPECT_EQ(MoveSubscription(list, 2, true), 1);
  EXPECT_EQ(SubscriptionMoveAnnouncement(list, 1), "Charlie moved below Alpha");
  EXPECT_EQ(MoveSubscription(list, 1, true), 0);
  EXPECT_EQ(SubscriptionMoveAnnouncement(list, 0), "Charlie moved to top");
  EXPECT_EQ(Names(ListPodcastSubscriptions()), (std::vector<std::string>{"Charlie", "Alpha", "Bravo"}));
}


TEST(EpisodeStateTest, LinesSayWhatWasHeard) {
  const Episode episode = Make("Ep 1", "Tue, 05 Mar 2024 10:00:00 GMT", "About it");
  EXPECT_EQ(EpisodeLine(episode, "new"), "Ep 1 (05 Mar 2024), new - About it") << "the state before the description";
  EXPECT_EQ(EpisodeLine(episode, ""), EpisodeLine(episode));
  EXPECT_EQ(EpisodeLine(Make("Ep 2", "", ""), "heard"), "Ep 2, heard");

  const struct {
    EpisodeState state;
    double position, length;
    std::int32_t duration;
    std::string text;
  } cases[] = {
      {EpisodeState::Known, 0, 0, 0, ""},
      {EpisodeState::New, 0, 0, 0, "new"},
      {EpisodeState::Heard, 0, 0, 0, "heard"},
      {EpisodeState::InProgress, 600, 1320, 3600, "in progress, 12 minutes left"},  // the stored length first
      {EpisodeState::InProgress, 600, 0, 1320, "in progress, 12 minutes left"},     // else the feed's
      {EpisodeState::InProgress, 600, 0, 0, "in progress"},                         // else none
      {EpisodeState::InProgress, 600, 620, 0, "in progress, 1 minute left"},        // at least one
      {EpisodeState::InProgress, 600, 500, 0, "in progress"},                       // past the length
  };
  for (const auto& c : cases) {
    StoredEpisode stored;
    stored.state = c.state;
    stored.position = c.position;
    stored.length = c.length;
    stored.duration = c.duration;
    EXPECT_EQ(EpisodeStateText(stored), c.text) << c.position << " of " << c.length << "/" << c.duration;
  }
  EXPECT_EQ(TimeLeftText(89), "1 minute left");
  EXPECT_EQ(TimeLeftText(91), "2 minutes left");
  EXPECT_EQ(TimeLeftText(0), "");
  EXPECT_EQ(SubscriptionLine("Lab Talk", 3), "Lab Talk, 3 new");
  EXPECT_EQ(SubscriptionLine("Lab Talk", 1), "Lab Talk, 1 new");
  EXPECT_EQ(SubscriptionLine("Lab Talk", 0), "Lab Talk");

  Episode noGuid = Make("Ep 3", "", "");
  noGuid.enclosureUrl = "https://lab.test/3.mp3";
  EXPECT_EQ(EpisodeKey(noGuid), "https://lab.test/3.mp3");
  noGuid.guid = "tag:lab,3";
  EXPECT_EQ(EpisodeKey(noGuid), "tag:lab,3");
}

TEST(EpisodeStateTest, InProgressLines) {
  const struct {
    InProgressItem item;
    std::string line;
  } cases[] = {
      {{"/books/Morning Lecture.mp3", 18.0 * 60, 60.0 * 60, 0, "", ""}, "Morning Lecture, 42 minutes left"},
      {{"/books/Old.m4b", 754.5, 0.0, 0, "", ""}, "Old"},  // a row of an older file: no length
      {{"https://lab.test/ep/7.mp3?token=1", 60, 0, 0, "Episode 7", "https://lab.test/feed"}, "Episode 7"},
      {{"https://lab.test/ep/7.mp3?token=1", 60, 0, 0, "", ""}, "7"},
      {{"/books/.hidden", 60, 0, 0, "", ""}, ".hidden"},
  };
  for (const auto& c : cases) EXPECT_EQ(InProgressLine(c.item), c.line) << c.item.path;
}

TEST_F(SubscriptionMoveTest, MarkingHeardAndNew) {
  const std::string feed = "https://lab.test/feed";
  RecordFeedEpisodes(feed, {});
  RecordFeedEpisodes(feed, {{"a", "https://lab.test/a.mp3", "A", 0}, {"b", "https://lab.test/b.mp3", "B", 0}});
  SavePosition("https://lab.test/b.mp3", 100.0, 3600.0);
  using enum EpisodeState;
  const struct {
    std::vector<std::string> keys;
    std::vector<EpisodeState> states;
    std::string said;
    std::vector<EpisodeState> after;
  } steps[] = {
      {{"a", "b"}, {New, InProgress}, "Marked as heard", {Heard, Heard}},
      {{"a"}, {Heard}, "Marked as new", {New, Heard}},
      {{"a", "b"}, {New, Heard}, "Marked as heard", {Heard, Heard}},  // not all heard: heard
      {{"a", "b"}, {Heard, Heard}, "Marked as new", {New, New}},
      {{}, {}, "", {New, New}},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(ToggleHeard(feed, step.keys, step.states), step.said);
    std::vector<EpisodeState> after;
    for (const StoredEpisode& e : ListFeedEpisodes(feed)) after.push_back(e.state);
    EXPECT_EQ(after, step.after) << step.said;
  }
  EXPECT_EQ(LoadPosition("https://lab.test/b.mp3"), 0.0) << "an episode marked heard starts again from the beginning";
  EXPECT_EQ(CountNewEpisodes(feed), 2);
}

}  // namespace
}  // namespace sonavik
