// YouTube search: the scanners, links, rows, searching through yt-dlp and the Data API,
// paging with de-duplication, playlists and the edit box's action.
#include "youtube/Search.h"

#include <mutex>

#include "storage/Settings.h"
#include "tests/podcasts/FeedServer.h"
#include "tests/youtube/YouTubeHarness.h"

namespace sonavik::test {
namespace {

// Each case is one line of tool output and the row it must become, so parsing and formatting are
// checked together. The cases pin the fallbacks: uploader without a channel, uploader_id when the
// channel is empty, fulltitle when the title is empty, and display_id when the id is null. A
// duration may be a number (225.0 gives 3:45) or ready text.
TEST(YouTubeScanners, YtdlpEntriesInEveryLayout) {
  struct Case {
    std::string line;
    const char* row;  // nullptr: no entry
  } cases[] = {
      {R"({"id":"a1","title":"A \"quoted\" word","channel":"C","duration":75})", "A \"quoted\" word - C [1:15]"},
      {R"({"title": "line\nbreak\ttab", "id": "a1", "uploader": "U", "duration_string": "4:00"})",
       "line break tab - U [4:00]"},
      {R"({"id": "a1", "title": "caf\u00e9 \/ \ud83c\udfb5", "channel": "", "uploader_id": "@u", "duration": null})",
       "caf\u00e9 / \U0001F3B5 - @u"},
      {R"({"duration": 225.0, "fulltitle": "Full", "title": "", "display_id": "d1", "id": null})", "Full [3:45]"},
      {R"({"id": "a1", "title": "T", "duration": "12:34", "playlist": {"title": "nested"}})", "T [12:34]"},
      {R"({"id": "a1", "title": 12})", nullptr},  // a title that is no text
      {R"({"id": "a1", "title": "unterminated)", nullptr},
      {R"({"id": "a1"})", nullptr},
  };
  for (const Case& c : cases) {
    const std::vector<YouTubeResult> entries = ParseYtdlpEntries(c.line);
    // The count is asserted because entries[0] is read next and would be out of range in an empty
    // vector.
    ASSERT_EQ(entries.size(), c.row ? 1u : 0u) << c.line;
    if (c.row) {
      EXPECT_EQ(FormatResultRow(entries[0]), c.row) << c.line;
    }
  }
}

TEST(YouTubeScanners, ApiAnswersInEveryLayout) {
  const std::string answers[] = {
      R"({"nextPageToken":"CAUQAA","items":[{"id":{"kind":"youtube#video","videoId":"v1"},"snippet":{"title":"One",)"
      R"("channelTitle":"C1"}},{"id":{"videoId":"v2"},"snippet":{"title":"Two \u0026 more","channelTitle":"C2"}}]})",
      "{\n  \"kind\": \"youtube#searchListResponse\",\n  \"items\": [\n    {\n      \"snippet\": {\n"
      "        \"channelTitle\": \"C1\",\n        \"title\": \"One\",\n        \"thumbnails\": {\"default\": {\"url\": \"u\"}}\n"
      "      },\n      \"id\": {\n        \"videoId\": \"v1\",\n        \"kind\": \"youtube#video\"\n      }\n    },\n"
      "    {\n      \"id\": {\"kind\": \"youtube#video\", \"videoId\": \"v2\"},\n"
      "      \"snippet\": {\"title\": \"Two & more\", \"channelTitle\": \"C2\"}\n    }\n  ],\n"
      "  \"nextPageToken\": \"CAUQAA\"\n}\n",
  };
  for (const std::string& answer : answers) {
    std::vector<YouTubeResult> results;
    std::string token;
    ASSERT_TRUE(ParseApiAnswer(answer, results, token)) << answer;
    EXPECT_EQ(token, "CAUQAA");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].videoId, "v1");
    EXPECT_EQ(FormatResultRow(results[0]), "One - C1");
    EXPECT_EQ(FormatResultRow(results[1]), "Two & more - C2");
  }
  std::vector<YouTubeResult> results;
  // The token starts filled so that the check below proves a refused answer clears it.
  std::string token = "old";
  EXPECT_FALSE(ParseApiAnswer(R"({"error": {"code": 403, "message": "quota"}})", results, token));
  EXPECT_EQ(token, "");
  // Text that is not JSON at all is refused like an error object, and neither failure may add a
  // result.
  EXPECT_FALSE(ParseApiAnswer("<html>busy</html>", results, token));
  EXPECT_TRUE(results.empty());
}

TEST(YouTubeScanners, RowsEncodingAndEntries) {
  EXPECT_EQ(FormatResultRow({"i", "Song", "Band", "3:45"}), "Song - Band [3:45]");
  EXPECT_EQ(FormatResultRow({"i", "Song", "Band", ""}), "Song - Band");
  EXPECT_EQ(FormatResultRow({"i", "Song", "", "0:05"}), "Song [0:05]");
  // Encoding works on bytes, so the two bytes of the accented letter become %C3%A9, while letters
  // and the marks ~ - . _ pass through unchanged.
  EXPECT_EQ(PercentEncode("caf\xC3\xA9 a&b~-._"), "caf%C3%A9%20a%26b~-._");
  // The fraction is dropped, not rounded: 3725 seconds are 1 hour, 2 minutes and 5 seconds.
  // Minutes get a leading zero once there are hours.
  EXPECT_EQ(DurationText(3725.9), "1:02:05");
  // Mixed output as one text: a warning line, CRLF and LF endings, a blank line and a last line
  // without an ending. Of the three objects, a2 is dropped for its empty title, which leaves two
  // entries.
  const std::vector<YouTubeResult> entries = ParseYtdlpEntries(
      "WARNING: x\r\n{\"id\": \"a1\", \"title\": \"One\", \"uploader\": \"U\", \"duration\": 75.0}\r\n"
      "{\"id\": \"a2\", \"title\": \"\"}\n\n{\"id\":\"a3\",\"title\":\"Three\",\"duration_string\":\"4:00\"}");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(FormatResultRow(entries[0]), "One - U [1:15]");
  EXPECT_EQ(FormatResultRow(entries[1]), "Three [4:00]");
}

// A list id wins over the video id in the same link. An id ends at the next separator, so
// "xyz_12?si=tracking" gives "xyz_12" and "UC123/videos" gives "UC123"; a handle loses its "@". A
// page that is none of these must leave the id empty.
TEST(YouTubeScanners, Links) {
  struct Case {
    const char* text;
    bool found;
    const char* id;
    bool playlist;
    bool channel;
  } cases[] = {
      {"https://www.youtube.com/watch?v=abc&list=PL9x&index=2", true, "PL9x", true, false},
      {"https://youtu.be/xyz_12?si=tracking&t=3", true, "xyz_12", false, false},
      {"https://www.youtube.com/watch?v=abc-1&t=10#c", true, "abc-1", false, false},
      {"https://www.youtube.com/channel/UC123/videos", true, "UC123", false, true},
      {"https://www.youtube.com/@someone?x=1", true, "someone", false, true},
      {"https://www.youtube.com/feed/trending", false, "", false, false},
  };
  for (const Case& c : cases) {
    std::string id;
    // Both flags start as true, so a parser that left them untouched would fail the cases that
    // expect false.
    bool playlist = true;
    bool channel = true;
    EXPECT_EQ(ParseYouTubeUrl(c.text, id, playlist, channel), c.found) << c.text;
    EXPECT_EQ(id, c.id) << c.text;
    EXPECT_EQ(playlist, c.playlist) << c.text;
    EXPECT_EQ(channel, c.channel) << c.text;
  }
  EXPECT_TRUE(IsYouTubeLink("https://m.youtube.com/watch?v=a"));
  EXPECT_FALSE(IsYouTubeLink("cats and dogs"));
}

// Settings and search state are shared by the whole process, so each test starts by resetting
// both; otherwise rows, tokens or an API key from an earlier test would leak in.
class YouTubeSearching : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings() = AppSettings{};
    YouTubeSearch() = YouTubeSearchState{};
  }
  // This must stay above env_, which keeps a reference to it. Members are destroyed in reverse
  // order, so env_ joins its workers and restores the environment while the folder object still
  // exists.
  TempDir dir_;
  YouTubeEnvironment env_{dir_};
};

TEST_F(YouTubeSearching, YtdlpPagesGrowByFiftyAndSkipWhatIsListed) {
  // No unset is needed at the end: the destructor of env_ puts the FAKE_YTDLP variables back.
  setenv("FAKE_YTDLP_TOTAL", "70", 1);
  SubmitResult first = SubmitQuery("lo-fi \"beats\" & more");
  ASSERT_EQ(first.outcome, SubmitOutcome::Searched);
  YouTubeSearchState& s = YouTubeSearch();
  EXPECT_EQ(s.results.size(), 50u);
  EXPECT_EQ(s.nextPageToken, kYtdlpPageToken);
  // The quotes and the ampersand are taken out of the query before the tool sees it. The two
  // spaces remain where " & " stood.
  EXPECT_EQ(s.results[0].title, "lo-fi beats  more 0");
  EXPECT_EQ(FormatResultRow(s.results[1]), "lo-fi beats  more 1 - Channel 1 [1:01]");

  // Each further page asks for the whole list again with a limit raised by 50. The request for 100
  // returns all 70, the first 50 are already listed, and so 20 are appended.
  EXPECT_EQ(LoadMoreNow(), 20);
  EXPECT_EQ(s.results.size(), 70u);
  EXPECT_EQ(s.results[50].videoId, "id0050");
  EXPECT_EQ(s.nextPageToken, kYtdlpPageToken);
  // This is the size of the last request, not the 70 rows listed; the next limit of 150 follows
  // from it.
  EXPECT_EQ(s.ytdlpResultCount, 100);
  // Nothing new: success, nothing appended, paging ends.
  EXPECT_EQ(LoadMoreNow(), 0);
  EXPECT_EQ(s.results.size(), 70u);
  EXPECT_EQ(s.nextPageToken, "");
  // Without a token there is no page to load, which is reported as -1 to tell it apart from a page
  // that brought nothing new.
  EXPECT_EQ(LoadMoreNow(), -1);
  const std::vector<std::string> calls = env_.Calls();
  // Three runs for four requests: the call that returned -1 never started the tool.
  ASSERT_EQ(calls.size(), 3u);
  // Each call is logged as JSON text, so the surrounding quotes show that the search term is one
  // complete argument.
  EXPECT_NE(calls[0].find("\"ytsearch50:lo-fi beats  more\""), std::string::npos) << calls[0];
  EXPECT_NE(calls[1].find("\"ytsearch100:"), std::string::npos);
  EXPECT_NE(calls[2].find("\"ytsearch150:"), std::string::npos);

  // Fewer than fifty: no further page.
  setenv("FAKE_YTDLP_TOTAL", "7", 1);
  ASSERT_EQ(SubmitQuery("few").outcome, SubmitOutcome::Searched);
  EXPECT_EQ(s.results.size(), 7u);
  EXPECT_EQ(s.nextPageToken, "");
  // A short first page stores the 7 rows received rather than 50.
  EXPECT_EQ(s.ytdlpResultCount, 7);
}

TEST_F(YouTubeSearching, FailuresAndLinks) {
  setenv("FAKE_YTDLP_MODE", "fail", 1);
  EXPECT_EQ(SubmitQuery("anything").outcome, SubmitOutcome::SearchFailed);
  EXPECT_TRUE(YouTubeSearch().results.empty());
  unsetenv("FAKE_YTDLP_MODE");
  EXPECT_EQ(SubmitQuery("").outcome, SubmitOutcome::Nothing);

  // A watch link with a list: the playlist wins and comes in one piece.
  SubmitResult r = SubmitQuery("https://www.youtube.com/watch?v=abc&list=PLxyz");
  // The link carries both v=abc and a list, yet the outcome is a loaded playlist and not a video
  // to play.
  EXPECT_EQ(r.outcome, SubmitOutcome::PlaylistLoaded);
  EXPECT_TRUE(YouTubeSearch().playlistMode);
  EXPECT_EQ(YouTubeSearch().results.size(), 3u);
  EXPECT_EQ(YouTubeSearch().nextPageToken, "");
  // An empty playlist is still a loaded playlist.
  setenv("FAKE_YTDLP_PLAYLIST", "0", 1);
  EXPECT_EQ(SubmitQuery("https://www.youtube.com/playlist?list=PLempty").outcome, SubmitOutcome::PlaylistLoaded);
  EXPECT_TRUE(YouTubeSearch().results.empty());

  r = SubmitQuery("https://youtu.be/vid_42?si=abc");
  // A plain video link starts no search; the caller gets the id to play, without the tracking
  // parameter.
  EXPECT_EQ(r.outcome, SubmitOutcome::PlayVideo);
  EXPECT_EQ(r.videoId, "vid_42");

  // A channel link is searched as text.
  const std::string channel = "https://www.youtube.com/@someone";
  EXPECT_EQ(SubmitQuery(channel).outcome, SubmitOutcome::Searched);
  const std::vector<std::string> calls = env_.Calls();
  EXPECT_NE(calls.back().find("\"ytsearch50:" + channel + "\""), std::string::npos) << calls.back();
  // The playlists above switched this mode on, so a text search has to switch it off again.
  EXPECT_FALSE(YouTubeSearch().playlistMode);
  EXPECT_EQ(YouTubeSearch().lastQuery, channel);
}

// The Data API's answer for one page of 25 items.
std::string ApiPage(int first, const std::string& next) {
  std::string items;
  // The numbers run on across pages: first = 25 yields api25 to api49, so the second page repeats
  // no id of the first.
  for (int i = first; i < first + 25; ++i) {
    if (!items.empty()) items += ",";
    // The title holds escaped quotes, which the reader must turn back into plain ones: item 3
    // becomes Api "3".
    items += "{\"kind\": \"youtube#searchResult\", \"id\": {\"kind\": \"youtube#video\", \"videoId\": \"api" +
             std::to_string(i) + "\"}, \"snippet\": {\"channelId\": \"C\", \"title\": \"Api \\\"" +
             std::to_string(i) + "\\\"\", \"description\": \"d\", \"channelTitle\": \"Chan " + std::to_string(i) +
             "\"}}";
  }
  // An empty next leaves the token member out altogether, which is how the last page is told.
  return "{\"kind\": \"youtube#searchListResponse\"," + (next.empty() ? "" : " \"nextPageToken\": \"" + next + "\",") +
         " \"items\": [" + items + "]}";
}

TEST_F(YouTubeSearching, DataApiPagesAndFallBackToYtdlp) {
  // The server's handler and the test body both use the flag below, so each takes this mutex
  // around it.
  std::mutex mutex;
  bool broken = false;
  TestServer api([&](TestServer&, int fd, const TestServer::Request& request) {
    std::lock_guard lock(mutex);
    if (broken) {
      SendResponse(fd, 403, "{\"error\": {\"code\": 403, \"message\": \"quota\"}}");
    } else if (request.path.find("pageToken=") == std::string::npos) {
      SendResponse(fd, 200, ApiPage(0, "CBkQAA"));
    } else {
      SendResponse(fd, 200, ApiPage(25, ""));
    }
  });
  YouTubeEnvironment::PointServices({{Service::YouTubeDataApi, "http://127.0.0.1:" + std::to_string(api.port())}});
  // The ampersand in the key checks that the key is encoded too; sent raw, it would end the key
  // parameter early.
  Settings().apiKey = "key-1&x";
  ASSERT_EQ(SubmitQuery("caf\xC3\xA9 & talk").outcome, SubmitOutcome::Searched);
  YouTubeSearchState& s = YouTubeSearch();
  ASSERT_EQ(s.results.size(), 25u);
  EXPECT_EQ(s.nextPageToken, "CBkQAA");
  EXPECT_EQ(FormatResultRow(s.results[3]), "Api \"3\" - Chan 3");  // no duration from the API
  EXPECT_EQ(LoadMoreNow(), 25);
  EXPECT_EQ(s.results[49].videoId, "api49");
  EXPECT_EQ(s.nextPageToken, "");
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path,
            "/youtube/v3/search?part=snippet&type=video&maxResults=25&q=caf%C3%A9%20%26%20talk&key=key-1%26x");
  // 17 is the length of the expected ending, "&pageToken=CBkQAA".
  EXPECT_EQ(requests[1].path.substr(requests[1].path.size() - 17), "&pageToken=CBkQAA");
  EXPECT_TRUE(env_.Calls().empty()) << "yt-dlp is not asked while the API answers";

  // A refused key: the first page comes from yt-dlp instead.
  {
    std::lock_guard lock(mutex);
    broken = true;
  }
  ASSERT_EQ(SubmitQuery("fallback").outcome, SubmitOutcome::Searched);
  EXPECT_EQ(s.results.size(), 50u);
  EXPECT_EQ(s.results[0].videoId, "id0000");
  // A further API page that fails is not retried with yt-dlp.
  s.nextPageToken = "APITOKEN";
  EXPECT_EQ(LoadMoreNow(), 0);
  EXPECT_EQ(s.nextPageToken, "");
  // The one run is the fallback for the first page, so the failed further page did not start
  // another.
  EXPECT_EQ(env_.Calls().size(), 1u);
}

TEST_F(YouTubeSearching, NoApiKeyAndNoToolFails) {
  // SetUp has just reset the settings and this clears the tool path, so neither source of results
  // is left.
  SetYtdlpPath("");
  EXPECT_EQ(SubmitQuery("x").outcome, SubmitOutcome::SearchFailed);
  std::vector<YouTubeResult> results;
  // Filled beforehand to show that a failed listing clears the token.
  std::string token = "t";
  EXPECT_FALSE(ListPlaylist("PL1", results, token));
  EXPECT_EQ(token, "");
}

}  // namespace
}  // namespace sonavik::test
