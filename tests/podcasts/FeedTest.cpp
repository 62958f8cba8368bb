/*
 * Checks feed and chapter reading in two stages. The first tests hand literal text to the
 * decoders, tag readers and parsers and compare the results, so they need no network. The tests on
 * the FeedServerTest fixture then fetch the same kinds of text over HTTP from a local TestServer,
 * where the request path selects a good, refused, oversized or broken answer. Several tests fill
 * the output object before a call, so that an empty result proves the call cleared it. The last
 * test drives shared chapter state through free functions, where the order of calls decides the
 * outcome.
 */
#include "podcasts/Feed.h"

#include <gtest/gtest.h>

#include <climits>

#include "tests/podcasts/FeedServer.h"

namespace sonavik {
namespace {

using test::SendResponse;
using test::TestServer;

// The two decoders differ where "&amp;" is directly followed by the rest of a reference:
// "&amp;lt;" becomes "<" for a feed but "&lt;" for plain XML. Text that forms no accepted
// reference passes through unchanged, its ampersand included.
TEST(DecodeEntities, DecodesEachReferenceInOnePass) {
  const struct {
    const char* in;
    const char* feed;  // DecodeEntities
    const char* xml;   // DecodeXmlEntities
  } cases[] = {
      {"Tom &amp; Jerry", "Tom & Jerry", "Tom & Jerry"},
      {"&lt;b&gt; &quot;x&quot; &apos;y&apos;", "<b> \"x\" 'y'", "<b> \"x\" 'y'"},
      {"a&nbsp;b", "a b", "a b"},
      {"&amp;lt;", "<", "&lt;"},            // double-escaped markup, as feeds mean it
      {"&amp;amp;x", "&x", "&amp;x"},
      {"&amp;#8217;", "\u2019", "&#8217;"},
      {"&#38;lt;", "&lt;", "&lt;"},         // a numeric result is not decoded again
      {"It&#8217;s", "It\u2019s", "It\u2019s"},
      {"&#x2019;&#X41;", "\u2019A", "\u2019A"},
      {"&#99999;", "&#99999;", "&#99999;"},  // above 65535
      {"&#x1F600;", "&#x1F600;", "&#x1F600;"},  // ";" too far from "&"
      {"&#xD800;", "\uFFFD", "\uFFFD"},     // a lone surrogate is no character
      {"&#0; &#; &#12a; &bogus; a & b &", "&#0; &#; &#12a; &bogus; a & b &",
       "&#0; &#; &#12a; &bogus; a & b &"},
  };
  for (const auto& c : cases) {
    // The input is added to the failure message, since one line serves the whole table and would
    // not tell which row failed.
    EXPECT_EQ(DecodeEntities(c.in), c.feed) << c.in;
    EXPECT_EQ(DecodeXmlEntities(c.in), c.xml) << c.in;
  }
}

// Entities are decoded inside CDATA too, while markup there stays as text. The name must match
// whole, so "itunes:title" does not answer for "title". A missing tag, an unclosed tag and an
// empty one all give the same empty string, so a caller cannot tell them apart.
TEST(TagText, FindsUnwrapsAndDecodes) {
  const struct {
    const char* text;
    const char* tag;
    const char* expected;
  } cases[] = {
      {"<title><![CDATA[Q&amp;A <b>live</b>]]></title>", "title", "Q&A <b>live</b>"},
      {"<title type=\"x\">A &amp; B</title>", "title", "A & B"},
      {"<itunes:title>No</itunes:title><title>Yes</title>", "title", "Yes"},
      {"<title>Open", "title", ""},
      {"<description>short</description>", "description", "short"},
      {"<title><![CDATA[]]></title>", "title", ""},
      {"<guid isPermaLink=\"false\">abc-1</guid>", "guid", "abc-1"},
      {"no tags here", "title", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TagText(c.text, c.tag), c.expected) << c.text;
}

// Fields are combined in base 60: "1:02:03" is 1 * 3600 + 2 * 60 + 3 = 3723. Reading ends at the
// first field without digits, and the fields read so far keep their relative weight, so "1:02:xx"
// is 1 * 60 + 2 = 62. Values too large for 32 bits stop at INT32_MAX: 999999999 hours would be
// about 3.6e12 seconds. A minus sign is no digit, so "-5" gives 0.
TEST(ParseDuration, ReadsEveryForm) {
  const struct {
    const char* text;
    std::int32_t seconds;
  } cases[] = {
      {"3600", 3600}, {"1:02:03", 3723}, {"45:30", 2730}, {"no digits", 0}, {"", 0},
      {" 90 ", 90},   {"1:02:xx", 62},   {"x:10", 0},     {"7.5", 7},       {"-5", 0},
      {"99999999999999", INT32_MAX},     {"999999999:0:0", INT32_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDuration(c.text), c.seconds) << c.text;
}

TEST(EnclosureUrl, ReadsEitherQuoteAndOnlyTheEnclosure) {
  // The apostrophe form has to work by itself, because a reader that looks for url=" alone would
  // run on to a later element.
  EXPECT_EQ(EnclosureUrl("<enclosure url='http://h/a.mp3' type='audio/mpeg'/>"), "http://h/a.mp3");
  // The url need not be the first attribute, and its value is entity-decoded, so "&amp;" between
  // query parameters arrives as a plain "&".
  EXPECT_EQ(EnclosureUrl("<enclosure length=\"1\" url=\"http://h/a.mp3?x=1&amp;y=2\"/>"),
            "http://h/a.mp3?x=1&y=2");
  // An apostrophe-quoted enclosure before a chapters link keeps its own URL.
  EXPECT_EQ(EnclosureUrl("<enclosure url='http://h/a.mp3'/><podcast:chapters url=\"http://h/c.json\"/>"),
            "http://h/a.mp3");
  // An enclosure without a url and a text without an enclosure both give an empty string, which
  // marks an item as having no audio.
  EXPECT_EQ(EnclosureUrl("<enclosure type=\"audio/mpeg\"/>"), "");
  EXPECT_EQ(EnclosureUrl("<link>http://h/</link>"), "");
}

// The feed mixes the cases of the tests above in one document: a channel title beside an image
// title, CDATA, both quote styles and two incomplete items.
TEST(ParseFeedText, ScansItemsAndCountsThem) {
  const std::string feed =
      "<?xml version=\"1.0\"?><rss><channel><title>The &amp; Show</title>"
      "<image><title>Logo</title></image>"
      "<item><title><![CDATA[Q&amp;A]]></title><description><![CDATA[<p>Hi</p>]]></description>"
      "<pubDate>Tue, 05 Mar 2024 10:00:00 GMT</pubDate><guid>g1</guid>"
      "<itunes:duration>1:02:03</itunes:duration>"
      "<enclosure url='http://h/1.mp3' length='1'/>"
      "<podcast:chapters url=\"http://h/ch.json?a=1&amp;b=2\" type=\"application/json+chapters\"/>"
      "</item>"
      "<item><enclosure url=\"http://h/untitled.mp3\"/></item>"   // no title: dropped
      "<item><title>It&#8217;s</title><itunes:duration>45:30</itunes:duration></item>"  // no audio
      "<item><title>Last</title><enclosure url=\"http://h/3.mp3\"/><itunes:duration>3600</itunes:duration></item>"
      "</channel></rss>";
  Feed parsed;
  // A channel title found in the text must replace this one, and the image's "Logo" must not win
  // over it.
  parsed.title = "old";
  FetchReport report;
  ASSERT_TRUE(ParseFeedText(feed, parsed, &report));
  EXPECT_EQ(parsed.title, "The & Show");
  // itemTags counts all four items, while episodesExtracted leaves out the one without a title and
  // the one without audio. The gap between the two numbers shows that items were present but
  // unusable.
  EXPECT_EQ(report.itemTags, 4);
  EXPECT_EQ(report.episodesExtracted, 2);
  // ASSERT stops the test here on a wrong size, because the lines below index both episodes.
  ASSERT_EQ(parsed.episodes.size(), 2u);
  const Episode& first = parsed.episodes[0];
  EXPECT_EQ(first.title, "Q&A");
  EXPECT_EQ(first.description, "<p>Hi</p>");
  EXPECT_EQ(first.pubDate, "Tue, 05 Mar 2024 10:00:00 GMT");
  EXPECT_EQ(first.guid, "g1");
  EXPECT_EQ(first.duration, 3723);
  EXPECT_EQ(first.enclosureUrl, "http://h/1.mp3");
  EXPECT_EQ(first.chaptersUrl, "http://h/ch.json?a=1&b=2");
  EXPECT_EQ(parsed.episodes[1].title, "Last");
  EXPECT_EQ(parsed.episodes[1].duration, 3600);
  // The second kept episode has no chapters link, so this also shows that the first episode's link
  // is not carried over.
  EXPECT_EQ(parsed.episodes[1].chaptersUrl, "");

  // No channel: episodes still come, the title stays; a missing "</item>" ends the scan.
  Feed bare;
  // The second item never closes, so it yields no episode, yet its opening tag is still counted:
  // one episode, two tags.
  ASSERT_TRUE(ParseFeedText("<item><title>A</title><enclosure url=\"u\"/></item><item><title>B</title>",
                            bare, &report));
  EXPECT_EQ(bare.title, "");
  EXPECT_EQ(bare.episodes.size(), 1u);
  EXPECT_EQ(report.itemTags, 2);
  // The same feed and report are used again on purpose. They still hold one episode and a count of
  // two, so the checks below prove that a failed parse resets both.
  EXPECT_FALSE(ParseFeedText("<html>not a feed</html>", bare, &report));
  EXPECT_TRUE(bare.episodes.empty());
  EXPECT_EQ(report.itemTags, 0);
}

// The start times run 0, 300, 65.5, 12, and the result keeps that order instead of sorting by
// time. The nested "img" object adds no chapter of its own, and the object in the "after" array is
// not read, as it lies outside "chapters".
TEST(ParseChapters, ReadsObjectsInFileOrder) {
  const std::string json =
      "{\"version\":\"1.2.0\",\"chapters\": [\n"
      " {\"startTime\": 0, \"title\": \"Intro\", \"img\": {\"w\": 1}},\n"
      " {\"startTime\": 300, \"title\": \"Say \\\"hi\\\" \\u00e0 Caf\\u00E9\"},\n"
      " {\"title\":\"No start\", \"startTime\" : 65.5},\n"
      " {\"startTime\": 12}\n"
      "], \"after\": [{\"startTime\": 999}]}";
  const std::vector<Chapter> chapters = ParseChapters(json);
  ASSERT_EQ(chapters.size(), 4u);
  EXPECT_DOUBLE_EQ(chapters[0].start, 0.0);
  EXPECT_EQ(chapters[0].title, "Intro");
  EXPECT_DOUBLE_EQ(chapters[1].start, 300.0);
  EXPECT_EQ(chapters[1].title, "Say \"hi\" à Café");  // as a JSON writer escapes accents
  EXPECT_DOUBLE_EQ(chapters[2].start, 65.5);
  // A chapter without a title is kept with an empty one, not dropped.
  EXPECT_EQ(chapters[3].title, "");
  // These three give no chapters for different reasons: the key has no array, the array has
  // another name, or the text ends before the array closes. The last one shows that a truncated
  // file does not give a partial list.
  EXPECT_TRUE(ParseChapters("{\"chapters\"}").empty());
  EXPECT_TRUE(ParseChapters("{\"items\": [{\"startTime\": 1}]}").empty());
  EXPECT_TRUE(ParseChapters("{\"chapters\": [{\"startTime\": 1").empty());  // never closed
}

// The same two chapters are written compactly, indented with unrelated keys, and with a byte order
// mark and loose spacing. In the third, the first chapter has no startTime and so starts at 0,
// 6.55e1 is 65.5, and the empty "chapters" inside "author" must not replace the outer list.
TEST(ParseChapters, ReadsChapterFilesInTheirUsualLayouts) {
  const std::string files[] = {
      R"({"version":"1.2.0","chapters":[{"startTime":0,"title":"Intro"},{"startTime":65.5,"title":"Caf\u00e9"}]})",
      "{\n  \"version\": \"1.2.0\",\n  \"chapters\": [\n    {\n      \"startTime\": 0,\n      \"title\": \"Intro\",\n"
      "      \"img\": \"https://h/i.jpg\"\n    },\n    {\n      \"title\": \"Caf\u00e9\",\n      \"url\": \"https://h/\",\n"
      "      \"toc\": false,\n      \"startTime\": 65.5,\n      \"endTime\": 90\n    }\n  ]\n}\n",
      "\xEF\xBB\xBF{ \"chapters\" : [ { \"title\" : \"Intro\" } , { \"startTime\" : 6.55e1 , \"title\" : \"Caf\\u00e9\" } ] ,"
      " \"author\" : { \"chapters\" : [] } }",
  };
  for (const std::string& file : files) {
    const std::vector<Chapter> chapters = ParseChapters(file);
    ASSERT_EQ(chapters.size(), 2u) << file;
    EXPECT_DOUBLE_EQ(chapters[0].start, 0.0) << file;
    EXPECT_EQ(chapters[0].title, "Intro") << file;
    EXPECT_DOUBLE_EQ(chapters[1].start, 65.5) << file;
    EXPECT_EQ(chapters[1].title, "Café") << file;
  }
  // A start time written as text is no time; a chapter entry that is no object is skipped.
  const std::vector<Chapter> odd = ParseChapters(R"({"chapters": [{"startTime": "12", "title": 5}, 7, null]})");
  // The numeric title is ignored like the text start time, but the object still counts as a
  // chapter. Of the three entries one remains.
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_DOUBLE_EQ(odd[0].start, 0.0);
  EXPECT_EQ(odd[0].title, "");
}

TEST(ParseChapters, CapsTheChaptersAndTheFileSize) {
  std::string many = "{\"chapters\": [";
  // With the one added after the loop this makes 20001 empty objects, each a valid chapter. Too
  // many chapters shorten the list to kMaxChapters, whereas a file that is too large is refused
  // whole.
  for (int i = 0; i < 20000; ++i) many += "{},";
  many += "{}]}";
  EXPECT_EQ(ParseChapters(many).size(), kMaxChapters);

  std::string padded = R"({"chapters": [{"startTime": 1, "title": "A"}], "pad": ")";
  // The filler alone is as long as the limit, so the text exceeds it by the length of the opening
  // part plus the two closing characters. Its one good chapter stands at the front and still must
  // not be returned.
  padded += std::string(kMaxChapterFileBytes, 'x') + "\"}";
  EXPECT_TRUE(ParseChapters(padded).empty());
  // Cuts exactly the excess out of the filler, ending just before the closing quote and brace. The
  // JSON stays well formed and its length becomes the limit itself, so the next check tests the
  // boundary and not a syntax error.
  padded.erase(padded.size() - 2 - (padded.size() - kMaxChapterFileBytes), padded.size() - kMaxChapterFileBytes);
  ASSERT_EQ(padded.size(), kMaxChapterFileBytes);
  EXPECT_EQ(ParseChapters(padded).size(), 1u);  // at the limit: still read

  // Fetched: a chapter file over the limit gives no chapters.
  TestServer server([&](TestServer&, int fd, const TestServer::Request&) {
    SendResponse(fd, 200, R"({"chapters": [{"startTime": 1}], "pad": ")" + std::string(kMaxChapterFileBytes, ' ') + "\"}");
  });
  // Starts with an old chapter, so the empty list below shows that a failed load clears its
  // output.
  std::vector<Chapter> chapters{{1.0, "stale"}};
  EXPECT_FALSE(LoadChapters(server.Url("/big.json"), chapters));
  EXPECT_TRUE(chapters.empty());
}

// A "<br/>" gives one line break and a "</p>" gives two, while an opening "<p>" gives none, which
// is why "Line" and "Para" join.
TEST(DescriptionToPlainText, MakesLinesWithCrLf) {
  EXPECT_EQ(DescriptionToPlainText("Intro<br/>Line<p>Para</p><p>Next</p>"),
            "Intro\r\nLinePara\r\n\r\nNext\r\n\r\n");
  // Three closing paragraphs would add six line breaks, but a run is held to two.
  EXPECT_EQ(DescriptionToPlainText("<div>a</div></p></p></p>b"), "a\r\n\r\nb");
  // Entities follow the feed rule, so the double-escaped "&amp;lt;" ends as "<" and is not taken
  // for the start of a tag.
  EXPECT_EQ(DescriptionToPlainText("x &amp;lt; y&nbsp;&#39;z&#39; &quot;q&quot;"), "x < y 'z' \"q\"");
  // Line breaks already in the text stay, and a "<" that opens no tag is kept as a character.
  EXPECT_EQ(DescriptionToPlainText("keep\r\nthis <b>bold</b> and 3 < 4"), "keep\r\nthis bold and 3 < 4");
}

TEST(FeedDiagnostics, ListsWhatWasSeen) {
  FetchReport report;
  report.status = 404;
  report.bytesReceived = 9;
  report.preview = "Not found";
  // With neither an error code nor an error text set, the report has no error line between the
  // status and the byte count.
  EXPECT_EQ(FeedDiagnostics("http://h/feed", report),
            "Feed URL:\r\nhttp://h/feed\r\n\r\nHTTP status: 404\r\nBytes received: 9\r\n"
            "<item> tags in XML: 0\r\nEpisodes extracted (had audio URL + title): 0\r\n"
            "\r\nResponse preview (first 400 chars):\r\nNot found\r\n");

  FetchReport failed;
  failed.errorCode = 7;
  failed.errorText = "Couldn't connect to server";
  // A status of 0 is shown as not reached. The password in the address is masked while user, port
  // and query remain, because this text is meant to be shown.
  const std::string text = FeedDiagnostics("https://me:secret@h:8080/feed?x=1", failed);
  EXPECT_NE(text.find("HTTP status: (not reached)\r\nNetwork error: 7 - Couldn't connect to server\r\n"),
            std::string::npos);
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_NE(text.find("https://me:****@h:8080/feed?x=1"), std::string::npos);

  FetchReport scheme;
  // An error text with the code left at 0 is labelled "Error:" and not "Network error:", since no
  // transfer was tried.
  scheme.errorText = kUnsupportedSchemeText;
  EXPECT_NE(FeedDiagnostics("ftp://h", scheme).find(std::string("Error: ") + kUnsupportedSchemeText),
            std::string::npos);
}

// ---- against a local feed server -------------------------------------------------------------

const char kFeed[] =
    "<rss><channel><title>Local</title>"
    "<item><title>One</title><enclosure url=\"http://h/1.mp3\"/></item>"
    "<item><title>Two</title><enclosure url='http://h/2.mp3'/></item>"
    "</channel></rss>";

// GoogleTest builds a new fixture for each test, so every test here has its own server and its
// request list starts empty. The handler keeps no state of its own: the path, and for "/private"
// the Authorization header, decide the answer.
class FeedServerTest : public ::testing::Test {
 protected:
  TestServer server{[](TestServer&, int fd, const TestServer::Request& request) {
    if (request.path == "/feed") {
      SendResponse(fd, 200, kFeed);
    } else if (request.path == "/private") {
      if (request.Header("Authorization") == "Basic dXNlcjpwYXNz") {  // user:pass
        SendResponse(fd, 200, kFeed);
      } else {
        // The body would parse as a feed with one episode, so only a check of the status can
        // refuse it. The WWW-Authenticate header names the scheme the client has to answer with.
        SendResponse(fd, 401, "<item><title>Denied</title><enclosure url=\"x\"/></item>",
                     "WWW-Authenticate: Basic realm=\"feeds\"\r\n");
      }
    } else if (request.path == "/huge") {
      // Every byte a valid item, one more than the limit.
      const std::string item = "<item><title>T</title><enclosure url=\"http://h/a.mp3\"/></item>";
      std::string body;
      // The loop ends at the first length above the limit, which is at most the limit plus one
      // item, so this reserve covers the whole body.
      body.reserve(kFeedBodyLimit + item.size());
      while (body.size() <= kFeedBodyLimit) body += item;
      SendResponse(fd, 200, body);
    } else if (request.path == "/cut") {
      // Announces more than it sends, then hangs up: the transfer breaks after two items.
      const std::string body(kFeed);
      // Written by hand because SendResponse would announce the true length. The client gets both
      // items whole and is then left 5000 bytes short.
      TestServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size() + 5000) + "\r\n\r\n" + body);
    } else if (request.path == "/chapters.json") {
      SendResponse(fd, 200, "{\"chapters\":[{\"startTime\":0,\"title\":\"A\"},{\"startTime\":65.5,\"title\":\"B\"}]}");
    } else {
      SendResponse(fd, 404, "<html>Not found</html>");
    }
  }};
};

TEST_F(FeedServerTest, FetchesAndScansAFeed) {
  Feed feed;
  FetchReport report;
  ASSERT_TRUE(ParseFeed(server.Url("/feed"), "", "", &report, feed));
  EXPECT_EQ(feed.title, "Local");
  ASSERT_EQ(feed.episodes.size(), 2u);
  EXPECT_EQ(feed.episodes[1].enclosureUrl, "http://h/2.mp3");
  EXPECT_EQ(report.status, 200u);
  EXPECT_EQ(report.itemTags, 2);
  EXPECT_EQ(report.episodesExtracted, 2);
  // The report is optional: a null pointer is accepted and the feed is read all the same.
  EXPECT_TRUE(ParseFeed(server.Url("/feed"), "", "", nullptr, feed));
}

TEST_F(FeedServerTest, CredentialsAnswerTheChallengeOnly) {
  Feed feed;
  FetchReport denied;
  // The 401 page holds an item: a refused feed must still fail.
  EXPECT_FALSE(ParseFeed(server.Url("/private"), "", "", &denied, feed));
  EXPECT_EQ(denied.status, 401u);
  EXPECT_NE(FeedDiagnostics(server.Url("/private"), denied).find("HTTP status: 401"), std::string::npos);

  FetchReport allowed;
  ASSERT_TRUE(ParseFeed(server.Url("/private"), "user", "pass", &allowed, feed));
  EXPECT_EQ(feed.episodes.size(), 2u);
  const auto requests = server.requests();
  // Entry 0 is the refused fetch above. Entry 1 is the first, unauthenticated try of the second
  // fetch, and entry 2 is its answer to the challenge. Sending credentials at once would shorten
  // the list and fail here.
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[1].Header("Authorization"), "");  // nothing sent before the challenge
  EXPECT_EQ(requests[2].Header("Authorization"), "Basic dXNlcjpwYXNz");
}

TEST_F(FeedServerTest, FailuresLeaveNoEpisodes) {
  Feed feed;
  // Three blank episodes stand in for an earlier result, which the first failed fetch must clear.
  feed.episodes.resize(3);
  FetchReport missing;
  EXPECT_FALSE(ParseFeed(server.Url("/missing"), "", "", &missing, feed));
  EXPECT_TRUE(feed.episodes.empty());
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.itemTags, 0);
  // The error page's text is kept for the diagnostics even though the fetch failed.
  EXPECT_NE(missing.preview.find("Not found"), std::string::npos);

  FetchReport unreachable;
  EXPECT_FALSE(ParseFeed("http://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/feed", "", "",
                         &unreachable, feed));
  // No response arrived, so the status stays 0 and the error code carries the reason. The 404
  // above is the opposite case: a finished transfer with a status to report.
  EXPECT_EQ(unreachable.status, 0u);
  EXPECT_NE(unreachable.errorCode, 0);

  FetchReport cut;
  EXPECT_FALSE(ParseFeed(server.Url("/cut"), "", "", &cut, feed));
  // Both items arrived complete before the break, so this shows that a partial body is not passed
  // on as a short feed.
  EXPECT_TRUE(feed.episodes.empty());
  EXPECT_NE(cut.errorCode, 0);

  FetchReport huge;
  EXPECT_FALSE(ParseFeed(server.Url("/huge"), "", "", &huge, feed));
  EXPECT_TRUE(feed.episodes.empty());
  // The limit is reported as readable text, which has to keep naming the size.
  EXPECT_NE(huge.errorText.find("64 MiB"), std::string::npos);
}

TEST_F(FeedServerTest, LoadsChapterFiles) {
  std::vector<Chapter> chapters{{1.0, "stale"}};
  ASSERT_TRUE(LoadChapters(server.Url("/chapters.json"), chapters));
  ASSERT_EQ(chapters.size(), 2u);
  EXPECT_DOUBLE_EQ(chapters[1].start, 65.5);
  EXPECT_EQ(chapters[1].title, "B");
  // The vector still holds the two chapters of the good load, and the 404 must clear them.
  EXPECT_FALSE(LoadChapters(server.Url("/none.json"), chapters));
  EXPECT_TRUE(chapters.empty());
  EXPECT_FALSE(LoadChapters("", chapters));
}

// UseEpisodeChapters sets chapters aside for one episode, ChaptersOpening announces which address
// is about to open, and the two-argument LoadChapters with a number makes them current if the
// address fits. The state belongs to no object, so each step below depends on the ones before it.
TEST_F(FeedServerTest, ChaptersApplyToTheirEpisodeOnly) {
  Episode episode;
  episode.enclosureUrl = "http://h/ep1.mp3";
  std::vector<Chapter> chapters;
  ASSERT_TRUE(LoadChapters(server.Url("/chapters.json"), chapters));

  // The chapters wait for ep1, but another address opens first. That open must show none and must
  // also discard them, so ep1 gets nothing afterwards.
  UseEpisodeChapters(episode, chapters);
  ChaptersOpening("http://h/other.mp3");
  LoadChapters(0, "http://h/other.mp3");
  EXPECT_FALSE(HasChapters());
  ChaptersOpening(episode.enclosureUrl);  // dropped by the other open
  LoadChapters(0, episode.enclosureUrl);
  EXPECT_FALSE(HasChapters());

  // Handed over again, since the earlier set is gone, and this time the matching address opens
  // next.
  UseEpisodeChapters(episode, chapters);
  ChaptersOpening(episode.enclosureUrl);
  LoadChapters(0, episode.enclosureUrl);
  ASSERT_TRUE(HasChapters());
  ASSERT_EQ(CurrentChapters().size(), 2u);
  EXPECT_EQ(CurrentChapters()[1].title, "B");
  // Opening the next address takes the current chapters away, which also leaves none behind for a
  // later test.
  ChaptersOpening("http://h/next.mp3");
  LoadChapters(0, "http://h/next.mp3");
  EXPECT_FALSE(HasChapters());
}

}  // namespace
}  // namespace sonavik
