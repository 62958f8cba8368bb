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

}  // namespace
}  // namespace sonavik
