/*
 * Tests the feed watch from its rules up to whole checks. The FeedWatchRules tests call functions
 * that only compute: the news text, episode keys, path containment and the choice of files to
 * download or remove. The FeedWatchTest fixture joins a local feed server, a database and a
 * downloads folder in a temporary directory, and a recording announcer. Its tests pass the clock
 * into FeedWatchTick themselves, so hours go by without waiting, and raise labVersion to publish
 * new episodes between checks. Each starts with a check that learns the episodes already in the
 * feed.
 */
#include "podcasts/FeedWatch.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/GuiDispatch.h"
#include "podcasts/Downloads.h"
#include "storage/Database.h"
#include "tests/TestUtil.h"
#include "tests/WaitUntil.h"
#include "tests/podcasts/FeedServer.h"

namespace sonavik {
namespace {

using test::TempDir;
using test::TestServer;
using test::WaitUntil;

// ---- the rules ------------------------------------------------------------------------------

TEST(FeedWatchRules, NewsTextCountsEveryFeedOnce) {
  const struct {
    std::vector<FeedNews> news;
    const char* text;
  } cases[] = {
      {{}, ""},
      {{{"Lab Talk", 0}}, ""},
      {{{"Lab Talk", 1}}, "1 new episode: Lab Talk"},
      {{{"Lab Talk", 3}}, "3 new episodes: Lab Talk"},
      {{{"Lab Talk", 3}, {"Quiet Show", 0}, {"Other Show", 2}}, "5 new episodes: Lab Talk, Other Show"},
      {{{"50% Off", 2}}, "2 new episodes: 50% Off"},  // a name is never read as a format
  };
  // Counts are added over the feeds, and a feed with none is not named: 3 + 0 + 2 gives "5 new
  // episodes" with two names. A total of one takes the singular, and a total of zero gives no text
  // at all.
  for (const auto& c : cases) EXPECT_EQ(NewEpisodesText(c.news), c.text);

  // Two checks before the news is said: one entry per feed, in the order the news came.
  std::vector<FeedNews> news;
  // Lab Talk gets 2 + 1 and Other Show 0 + 1, four in all. Lab Talk stays first because its second
  // batch joins the existing entry.
  AddFeedNews(news, "Lab Talk", 2);
  AddFeedNews(news, "Other Show", 0);
  AddFeedNews(news, "Other Show", 1);
  AddFeedNews(news, "Lab Talk", 1);
  EXPECT_EQ(NewEpisodesText(news), "4 new episodes: Lab Talk, Other Show");
}

TEST(FeedWatchRules, KeysAndEpisodesToDownload) {
  Episode withGuid;
  withGuid.guid = "tag:1";
  withGuid.enclosureUrl = "http://h/1.mp3";
  Episode withoutGuid;
  withoutGuid.enclosureUrl = "http://h/2.mp3";
  // The guid is the key when there is one, and the enclosure address takes its place otherwise.
  // The keys identify episodes in the store, so a change here would make known episodes look new.
  const std::vector<FeedEpisode> keyed = StoreEpisodes({withGuid, withoutGuid});
  ASSERT_EQ(keyed.size(), 2u);
  EXPECT_EQ(keyed[0].key, "tag:1");
  EXPECT_EQ(keyed[1].key, "http://h/2.mp3");

  const std::vector<FeedEpisode> fresh = {{"a", "http://h/a.mp3", "A", 0}, {"b", "", "B", 0},
                                          {"c", "http://h/c.mp3", "C", 0}, {"d", "http://h/d.mp3", "D", 0}};
  // Joins the keys into one string, so a single comparison checks both the choice and its order.
  auto keys = [](const std::vector<FeedEpisode>& list) {
    std::string out;
    for (const FeedEpisode& e : list) out += e.key;
    return out;
  };
  // A limit of 0 means no limit. Episode b has no address and is left out.
  EXPECT_EQ(keys(EpisodesToDownload(fresh, 0)), "acd");
  // Episode b does not use up one of the two places: the result is a and c, not a alone.
  EXPECT_EQ(keys(EpisodesToDownload(fresh, 2)), "ac");  // no more than are kept
  EXPECT_EQ(keys(EpisodesToDownload({}, 2)), "");
}

// Dot segments are resolved before the comparison: "/d/./feed/../a.mp3" becomes "/d/a.mp3" and is
// inside, "/d/../e/a.mp3" becomes "/e/a.mp3" and is not. Names are compared whole, so "/dd" is not
// in "/d". The folder itself, a relative folder and an empty one all give false, which matters
// because cleanup deletes by this rule.
TEST(FeedWatchRules, PathsInsideTheDownloadsFolder) {
  const struct {
    const char* path;
    const char* folder;
    bool inside;
  } cases[] = {
      {"/d/a.mp3", "/d", true},          {"/d/feed/a.mp3", "/d/", true},
      {"/d", "/d", false},               {"/d/", "/d", false},
      {"/dd/a.mp3", "/d", false},        {"/d/../e/a.mp3", "/d", false},
      {"/d/./feed/../a.mp3", "/d", true}, {"d/a.mp3", "d", false},
      {"", "/d", false},                 {"/d/a.mp3", "", false},
      {"/etc/passwd", "/", true},  // a folder of "/" holds everything: the caller's choice
  };
  for (const auto& c : cases) EXPECT_EQ(PathInsideFolder(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

// Builds a stored episode with its address derived from the key. In these rows an empty path with
// a download time of 0 means not downloaded, and a lastPlayed of 0 means never played.
StoredEpisode Copy(const std::string& key, const std::string& path, std::int64_t firstSeen,
                   std::int64_t downloadedAt, EpisodeState state = EpisodeState::New, std::int64_t lastPlayed = 0) {
  StoredEpisode e;
  e.key = key;
  e.url = "http://h/" + key + ".mp3";
  e.local_path = path;
  e.first_seen = firstSeen;
  e.downloaded_at = downloadedAt;
  e.state = state;
  e.last_played = lastPlayed;
  return e;
}

TEST(FeedWatchRules, DownloadsToRemoveKeepsTheNewestAndOnlyOwnFiles) {
  // Times are in seconds, and now lies 1000 days in, so the ages below can be subtracted without
  // going negative.
  constexpr std::int64_t kDay = 86400;
  const std::int64_t now = 1000 * kDay;
  // Feed order (newest first as feeds list them); the back catalogue shares one first_seen.
  const std::vector<StoredEpisode> episodes = {
      Copy("new2", "/d/new2.mp3", now - 1 * kDay, now - 1 * kDay),
      Copy("new1", "/d/new1.mp3", now - 2 * kDay, now - 2 * kDay),
      Copy("none", "", now - 2 * kDay, 0),  // not downloaded
      Copy("old1", "/d/old1.mp3", now - 90 * kDay, now - 80 * kDay, EpisodeState::Heard, now - 40 * kDay),
      Copy("old2", "/d/old2.mp3", now - 90 * kDay, now - 50 * kDay, EpisodeState::Heard, now - 5 * kDay),
      Copy("old3", "/d/old3.mp3", now - 90 * kDay, now - 50 * kDay, EpisodeState::Heard),
      Copy("away", "/elsewhere/away.mp3", now - 90 * kDay, now - 90 * kDay, EpisodeState::Heard),
      Copy("up", "/d/../away.mp3", now - 90 * kDay, now - 90 * kDay, EpisodeState::Heard),
  };
  // The rules are, in order, how many copies to keep (0 for no limit), whether heard ones are
  // cleaned, after how many days, and the current time. Keeping 3 retains new2, new1 and old2:
  // old2 and old3 tie on both times, and old2 stands earlier in the feed. With 45 days old1 stays,
  // as it was played 40 days ago. The two rules add up, so {4, true, 30} removes old1 and old3.
  const struct {
    CleanupRules rules;
    std::vector<std::string> removed;
  } cases[] = {
      {{0, false, 30, now}, {}},
      {{2, false, 30, now}, {"/d/old1.mp3", "/d/old2.mp3", "/d/old3.mp3"}},
      // Same first_seen: the later download is kept; then the earlier place in the feed.
      {{3, false, 30, now}, {"/d/old1.mp3", "/d/old3.mp3"}},
      {{4, false, 30, now}, {"/d/old1.mp3"}},
      // Heard more than 30 days ago, download and last play both: old2 was played 5 days ago.
      {{0, true, 30, now}, {"/d/old1.mp3", "/d/old3.mp3"}},
      {{0, true, 45, now}, {"/d/old3.mp3"}},
      {{0, true, 100, now}, {}},
      {{4, true, 30, now}, {"/d/old1.mp3", "/d/old3.mp3"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> removed = DownloadsToRemove(episodes, "/d", c.rules);
    // Sorted so that the test compares which files are chosen, not the order they come in.
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, c.removed) << "keep " << c.rules.keepLast << ", heard " << c.rules.cleanHeard << " "
                                  << c.rules.heardDays;
  }
  // Without a downloads folder no path counts as inside, so even the strictest rules remove
  // nothing.
  EXPECT_TRUE(DownloadsToRemove(episodes, "", {1, true, 1, now}).empty());
}

// ---- the watch against a local feed server and a real store -------------------------------

// "Ep 3" is served from "/ep/ep-3.mp3".
std::string AudioPath(std::string title) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, which a plain char may hold.
  for (char& c : title) c = c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "/ep/" + title + ".mp3";
}

// Takes the items oldest first and writes them newest first. The guid is the feed title, a slash
// and the item, such as "Lab Talk/Ep 3", and serves as the store key in later tests. The audio
// addresses point back to the same server.
std::string FeedText(const std::string& title, const std::vector<std::string>& items, const TestServer& server) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\">\n  <channel>\n    <title>" +
                     title + "</title>\n";
  for (auto it = items.rbegin(); it != items.rend(); ++it) {  // newest first
    text += "    <item>\n      <title>" + *it + "</title>\n      <guid isPermaLink=\"false\">" + title + "/" +
            *it + "</guid>\n      <enclosure url=\"" + server.Url(AudioPath(*it)) +
            "\" length=\"5\" type=\"audio/mpeg\"/>\n    </item>\n";
  }
  return text + "  </channel>\n</rss>\n";
}

// Members are built in the order they are declared and destroyed in reverse. The server comes
// last, after the values its handler uses, and downloads comes after dir, from which it is made.
// Keep that order when adding members.
class FeedWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallGuiDispatch(&dispatch);
    // The path has to be set before OpenDatabase, so that the store opens in the temporary folder.
    SetDatabasePathForTesting(dir / "Sonavik.db");
    ASSERT_TRUE(OpenDatabase());
    std::filesystem::create_directory(downloads);
    SetFeedWatchAnnouncer([this](const std::string& text) { said.push_back(text); });
  }
  void TearDown() override {
    // The watch stops first, because it records in the database closed below and its announcer
    // holds a pointer to this fixture.
    StopFeedWatch();
    SetFeedWatchAnnouncer(nullptr);
    CloseDatabase();
    SetDatabasePathForTesting("");
    InstallGuiDispatch(nullptr);
    ClearGuiHandlers();
  }

  std::int32_t Subscribe(const std::string& name, const std::string& path, bool autoDownload, int keepLast) {
    // EXPECT is used here because GoogleTest's ASSERT macros work only in functions that return
    // void.
    const std::int32_t id = AddPodcastSubscription(name, server.Url(path), "");
    EXPECT_GT(id, 0);
    EXPECT_TRUE(SetPodcastSubscriptionDownloads(id, autoDownload, keepLast));
    return id;
  }

  FeedWatchOptions Options() const {
    FeedWatchOptions o;
    o.enabled = true;
    // The interval is compared with the times the tests pass to FeedWatchTick, so an hour costs no
    // real time.
    o.intervalMs = kHour;
    o.downloadsPath = downloads;
    return o;
  }

  // A tick at `now` starts the check; ticks at `now` run it to its end (feeds, downloads,
  // cleanup), saying the news when they may.
  void RunCheck(std::int64_t now, bool playing = false) {
    FeedWatchTick(now, playing);
    // A failing ASSERT leaves RunCheck but not the test that called it, so the later checks of
    // that test still run.
    ASSERT_TRUE(FeedWatchBusy());
    ASSERT_TRUE(WaitUntil([&] {
      // Work handed to the GUI thread waits in the dispatch until it is run here, so without this
      // call the check could not finish. The time stays at now in each round, so no second check
      // comes due meanwhile.
      dispatch.RunPending();
      FeedWatchTick(now, playing);
      return !FeedWatchBusy();
    }, 60.0));
  }

  std::vector<std::string> Files(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives its entries in no fixed order, so they are sorted to compare with
    // the lists in the tests. Subfolders would be listed as well.
    std::sort(names.begin(), names.end());
    return names;
  }

  // One hour in milliseconds, the unit of intervalMs and of the tick times.
  static constexpr std::int64_t kHour = 3'600'000;
  ManualGuiDispatch dispatch;
  TempDir dir;
  std::string downloads = dir / "downloads";
  std::vector<std::string> said;
  // Raised by the tests to publish a newer feed. Atomic, as the server's handler reads it while a
  // test may be changing it, and the same holds for the request count.
  std::atomic<int> labVersion{1};
  std::atomic<int> feedRequests{0};
  TestServer server{[this](TestServer&, int fd, const TestServer::Request& request) {
    if (request.path == "/lab.xml") {
      ++feedRequests;
      std::vector<std::string> items = {"Ep 1", "Ep 2"};
      // Each version contains the ones before it: version 1 has Ep 1 and 2, version 2 adds Ep 3
      // and 4, version 3 adds Ep 5 and version 4 adds Ep 6.
      if (labVersion >= 2) items.insert(items.end(), {"Ep 3", "Ep 4"});
      if (labVersion >= 3) items.push_back("Ep 5");
      if (labVersion >= 4) items.push_back("Ep 6");
      test::SendResponse(fd, 200, FeedText("Lab Talk", items, server));
    } else if (request.path == "/other.xml") {
      std::vector<std::string> items = {"Other 1"};
      if (labVersion >= 2) items.push_back("Broken");  // its audio is missing
      test::SendResponse(fd, 200, FeedText("Other Show", items, server));
    } else if (request.path == "/ep/broken.mp3" || request.path == "/down.xml") {
      // This branch has to stand before the "/ep/" prefix test, which would otherwise serve the
      // broken episode as good audio.
      test::SendResponse(fd, request.path == "/down.xml" ? 500 : 404, "<html>error</html>");
    } else if (request.path.rfind("/ep/", 0) == 0) {
      // The body repeats the path, so a downloaded file shows which episode it was fetched from.
      test::SendResponse(fd, 200, "audio" + request.path);
    } else {
      test::SendResponse(fd, 404, "");
    }
  }};
};

TEST_F(FeedWatchTest, NewEpisodesAreAnnouncedOnceAndDownloaded) {
  Subscribe("Lab Talk", "/lab.xml", true, 0);
  Subscribe("Other Show", "/other.xml", true, 0);
  Subscribe("Down Cast", "/down.xml", true, 0);  // never readable: the others go on
  ConfigureFeedWatch(Options());

  // The first reading learns the back catalogue: nothing is new, nothing is fetched.
  RunCheck(0);
  // A further idle tick gives any held news the chance to be said, so the silence checked next
  // means there was none.
  FeedWatchTick(1, false);
  EXPECT_TRUE(said.empty());
  EXPECT_EQ(Files(downloads), std::vector<std::string>{});
  FeedWatchTick(kHour - 1, false);
  EXPECT_FALSE(FeedWatchBusy()) << "not due before the interval";

  // A later version brings two items to Lab Talk and one (without audio) to Other Show.
  labVersion = 2;
  // Playback does not delay the check or its downloads, only the announcement.
  RunCheck(kHour, /*playing=*/true);
  FeedWatchTick(kHour + 1, true);
  EXPECT_TRUE(said.empty()) << "held back while playing";
  FeedWatchTick(kHour + 2, false);
  // Two from Lab Talk and one from Other Show. "Broken" counts as new although its audio cannot be
  // fetched, because the news comes from the feed and not from the downloads.
  EXPECT_EQ(said, std::vector<std::string>{"3 new episodes: Lab Talk, Other Show"});
  FeedWatchTick(kHour + 3, false);
  EXPECT_EQ(said.size(), 1u) << "said once";

  // The new files, named as the dialog names them, none half written; the failure left nothing.
  EXPECT_EQ(Files(downloads), (std::vector<std::string>{"Ep 3.mp3", "Ep 4.mp3"}));
  // The content proves that the right address was saved under this name, which comes from the
  // title and not from the address.
  EXPECT_EQ(test::ReadFile(downloads + "/Ep 4.mp3"), "audio/ep/ep-4.mp3");
  int recorded = 0;
  for (const StoredEpisode& e : ListFeedEpisodes(server.Url("/lab.xml"))) {
    if (!e.local_path.empty()) {
      ++recorded;
      EXPECT_EQ(e.local_path, downloads + "/" + e.title + ".mp3");
    }
  }
  // Without this count the loop would also pass if no download had been recorded.
  EXPECT_EQ(recorded, 2);
}

TEST_F(FeedWatchTest, KeepsTheLastDownloadsAndNeverTouchesOtherFiles) {
  const std::int32_t id = Subscribe("Lab Talk", "/lab.xml", true, 2);
  FeedWatchOptions options = Options();
  options.quietWhilePlaying = false;
  options.organizeByFeed = true;
  ConfigureFeedWatch(options);
  RunCheck(0);
  const std::string folder = downloads + "/Lab Talk";
  // The first check fetched nothing, so the feed's folder is created here to hold a file the store
  // does not know.
  std::filesystem::create_directories(folder);
  test::WriteFile(folder + "/mine.mp3", "the user's own file");

  labVersion = 3;  // three new: only the first two (in feed order) are fetched
  RunCheck(kHour, true);
  // RunCheck was told that something is playing, and with quietWhilePlaying off the news needs no
  // later tick.
  EXPECT_EQ(said, std::vector<std::string>{"3 new episodes: Lab Talk"}) << "said at once when asked to";
  // Ep 3 was announced but not fetched: the feed lists Ep 5 and Ep 4 first, and the limit is two.
  // Fetching it would only have it removed again.
  EXPECT_EQ(Files(folder), (std::vector<std::string>{"Ep 4.mp3", "Ep 5.mp3", "mine.mp3"}));

  labVersion = 4;  // one more: the oldest kept copy goes, from disk and from the store
  // Ep 6 makes three recorded copies, one more than is kept, so Ep 4 goes. The file mine.mp3 is
  // not in the store and is neither counted nor removed.
  RunCheck(2 * kHour);
  EXPECT_EQ(Files(folder), (std::vector<std::string>{"Ep 5.mp3", "Ep 6.mp3", "mine.mp3"}));
  for (const StoredEpisode& e : ListFeedEpisodes(server.Url("/lab.xml"))) {
    // Both sides must agree: the path is empty exactly for the episodes other than Ep 5 and Ep 6,
    // so a removed file leaves no stale path.
    EXPECT_EQ(e.local_path.empty(), e.title != "Ep 5" && e.title != "Ep 6") << e.title;
  }

  // A recorded path outside the downloads folder stays, whatever the rules say.
  const std::string outside = dir / "outside.mp3";
  test::WriteFile(outside, "keep");
  ASSERT_TRUE(SetEpisodeDownload(server.Url(AudioPath("Ep 1")), outside));
  ASSERT_TRUE(SetPodcastSubscriptionDownloads(id, true, 1));
  // The feed has not changed since the last check, so this one has nothing to fetch and cleanup
  // still runs. With one copy kept Ep 5 goes, while the outside file recorded for Ep 1 stays.
  RunCheck(3 * kHour);
  EXPECT_EQ(Files(folder), (std::vector<std::string>{"Ep 6.mp3", "mine.mp3"}));
  EXPECT_EQ(test::ReadFile(outside), "keep");
}

TEST_F(FeedWatchTest, HeardDownloadsGoOnlyWhenAskedAndOldEnough) {
  Subscribe("Lab Talk", "/lab.xml", true, 0);
  FeedWatchOptions options = Options();
  ConfigureFeedWatch(options);
  RunCheck(0);
  labVersion = 2;
  RunCheck(kHour);
  ASSERT_EQ(Files(downloads), (std::vector<std::string>{"Ep 3.mp3", "Ep 4.mp3"}));

  // Both heard; Ep 3 downloaded 31 days ago and not played since, Ep 4 recently.
  const std::string feed = server.Url("/lab.xml");
  // The second argument is the store key, here the guid that FeedText wrote.
  ASSERT_TRUE(SetEpisodeState(feed, "Lab Talk/Ep 3", EpisodeState::Heard));
  ASSERT_TRUE(SetEpisodeState(feed, "Lab Talk/Ep 4", EpisodeState::Heard));
  sqlite3* db = nullptr;
  // Opens a second connection to the same file to set times in the past directly.
  ASSERT_EQ(sqlite3_open((dir / "Sonavik.db").c_str(), &db), SQLITE_OK);
  const std::string age = "UPDATE podcast_episodes SET downloaded_at = " +
                          std::to_string(std::time(nullptr) - 31 * 86400) +
                          ", last_played = 0 WHERE key = 'Lab Talk/Ep 3';";
  // EXPECT lets the test go on to close the connection even if the update fails.
  EXPECT_EQ(sqlite3_exec(db, age.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  RunCheck(2 * kHour);
  EXPECT_EQ(Files(downloads), (std::vector<std::string>{"Ep 3.mp3", "Ep 4.mp3"})) << "not asked for";

  options.cleanHeard = true;
  options.cleanAfterDays = 30;
  // New options can be set while the watch is in use, and the next check follows them.
  ConfigureFeedWatch(options);
  RunCheck(3 * kHour);
  // Ep 4 is heard too, but it was downloaded moments ago, so its age keeps it.
  EXPECT_EQ(Files(downloads), std::vector<std::string>{"Ep 4.mp3"});
  for (const StoredEpisode& e : ListFeedEpisodes(feed)) {
    if (e.title == "Ep 3") {
      EXPECT_EQ(e.local_path, "") << "forgotten with its file";
    }
  }
}

TEST_F(FeedWatchTest, TurningOffStopsAndTurningOnChecksAtOnce) {
  Subscribe("Lab Talk", "/lab.xml", false, 0);
  ConfigureFeedWatch(Options());
  RunCheck(0);
  // Remembers the count after the first check, to show later that a disabled watch sends no
  // request.
  const int requests = feedRequests;

  FeedWatchOptions off = Options();
  off.enabled = false;
  ConfigureFeedWatch(off);
  // Ten hours is far beyond the interval, so an enabled watch would start a check on this tick.
  FeedWatchTick(10 * kHour, false);
  EXPECT_FALSE(FeedWatchBusy());
  EXPECT_EQ(feedRequests, requests);

  labVersion = 2;
  ConfigureFeedWatch(Options());
  RunCheck(10 * kHour + 1);
  FeedWatchTick(10 * kHour + 2, false);
  // What the first check learned survives the time turned off: Ep 3 and Ep 4 are new, and Ep 1 and
  // Ep 2 are not announced.
  EXPECT_EQ(said, std::vector<std::string>{"2 new episodes: Lab Talk"});
  EXPECT_EQ(Files(downloads), std::vector<std::string>{}) << "no automatic download for this feed";
}

}  // namespace
}  // namespace sonavik
