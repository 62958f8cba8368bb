#include "podcasts/Opml.h"

#include <gtest/gtest.h>

#include "storage/Database.h"
#include "tests/TestUtil.h"
#include "tests/podcasts/FeedServer.h"

namespace sonavik {
namespace {

using test::TempDir;

PodcastSubscription Subscription(const std::string& name, const std::string& url) {
  PodcastSubscription subscription;
  subscription.name = name;
  subscription.feed_url = url;
  return subscription;
}

TEST(Opml, WritesTheExportFormatExactly) {
  const std::vector<PodcastSubscription> subscriptions = {
      Subscription("Tom's \"Best\" & <More>", "http://h/feed?a=1&b=2'x"),
      Subscription("Plain", "https://h/p.xml")};
  EXPECT_EQ(OpmlDocument(subscriptions),
            "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<opml version=\"2.0\">\n"
            "  <head>\n"
            "    <title>Sonavik Podcast Subscriptions</title>\n"
            "  </head>\n"
            "  <body>\n"
            "    <outline type=\"rss\" text=\"Tom&apos;s &quot;Best&quot; &amp; &lt;More&gt;\" "
            "xmlUrl=\"http://h/feed?a=1&amp;b=2'x\"/>\n"
            "    <outline type=\"rss\" text=\"Plain\" xmlUrl=\"https://h/p.xml\"/>\n"
            "  </body>\n"
            "</opml>\n");
}

TEST(Opml, ExportThenImportGivesBackNamesAndUrls) {
  TempDir dir;
  const std::vector<PodcastSubscription> subscriptions = {
      Subscription("Tom's \"Best\" & <More>", "http://h/feed?a=1&b=2'x"),
      Subscription("Already &amp; escaped", "http://h/q?x=&amp;"),
      Subscription("Caf\xC3\xA9", "https://h/caf%C3%A9.xml")};
  ASSERT_EQ(WriteOpml(dir / "out.opml", subscriptions), OpmlWriteResult::Written);
  const std::vector<OpmlFeed> feeds = ParseOpml(dir / "out.opml");
  ASSERT_EQ(feeds.size(), subscriptions.size());
  for (size_t i = 0; i < feeds.size(); ++i) {
    EXPECT_EQ(feeds[i].title, subscriptions[i].name);
    EXPECT_EQ(feeds[i].xmlUrl, subscriptions[i].feed_url);
  }
  EXPECT_EQ(ExportAnnouncement(OpmlWriteResult::Written, 3), "Exported 3 subscriptions");
}

TEST(Opml, ReadsOtherProgramsFiles) {
  const std::string text =
      "<?xml version='1.0'?><opml><body>\n"
      "<outline text=\"News\" title=\"News\">\n"                       // a folder: no URL
      "  <outline type='rss' text='It&apos;s &amp; more' xmlUrl='http://h/a?x=1&amp;y=2'/>\n"
      "  <outline title=\"Title only\" xmlurl=\"http://h/b\"/>\n"      // lower-case key
      "  <outline text=\"Shouting\" XMLURL=\"http://h/c\"/>\n"         // not accepted
      "</outline>\n"
      "<outline text=\"A > B\" xmlUrl=\"http://h/d\"/>\n"              // ">" inside a value
      "<outline xmlUrl=\"http://h/e\"/>\n"                             // no title at all
      "<outline text=\"Cut\" xmlUrl=\"http://h/f\"";                  // never closed
  const std::vector<OpmlFeed> feeds = ParseOpmlText(text);
  ASSERT_EQ(feeds.size(), 4u);
  EXPECT_EQ(feeds[0].title, "It's & more");
  EXPECT_EQ(feeds[0].xmlUrl, "http://h/a?x=1&y=2");
  EXPECT_EQ(feeds[1].title, "Title only");
  EXPECT_EQ(feeds[1].xmlUrl, "http://h/b");
  EXPECT_EQ(feeds[2].title, "A > B");
  EXPECT_EQ(feeds[2].xmlUrl, "http://h/d");
  EXPECT_EQ(feeds[3].title, "");
}

TEST(Opml, RefusesEmptyMissingAndOversizedFiles) {
  TempDir dir;
  const std::string outline = "<outline text=\"A\" xmlUrl=\"http://h/a\"/>";
  std::string exact = outline;
  exact.resize(kOpmlFileLimit, ' ');
  test::WriteFile(dir / "exact.opml", exact);
  EXPECT_EQ(ParseOpml(dir / "exact.opml").size(), 1u);
  test::WriteFile(dir / "over.opml", exact + " ");
  EXPECT_TRUE(ParseOpml(dir / "over.opml").empty());
  test::WriteFile(dir / "empty.opml", "");
  EXPECT_TRUE(ParseOpml(dir / "empty.opml").empty());
  EXPECT_TRUE(ParseOpml(dir / "missing.opml").empty());
  EXPECT_TRUE(ParseOpml(dir.path()).empty());  // a folder
  // Text after a zero byte is not read.
  test::WriteFile(dir / "zero.opml", outline + std::string(1, '\0') + outline);
  EXPECT_EQ(ParseOpml(dir / "zero.opml").size(), 1u);
}

TEST(Opml, FailedWritesAreReported) {
  TempDir dir;
  const std::vector<PodcastSubscription> one = {Subscription("A", "http://h/a")};
  EXPECT_EQ(WriteOpml(dir / "no/such/folder.opml", one), OpmlWriteResult::CreateFailed);
  EXPECT_EQ(WriteOpml("/dev/full", one), OpmlWriteResult::WriteFailed);  // a full disk
  EXPECT_EQ(ExportAnnouncement(OpmlWriteResult::CreateFailed, 1), "Failed to create file");
  EXPECT_EQ(ExportAnnouncement(OpmlWriteResult::WriteFailed, 1), "Failed to write file");
}

TEST(Opml, ImportSubscribesAndCountsSkippedFeeds) {
  TempDir dir;
  SetDatabasePathForTesting(dir / "test.db");
  ASSERT_TRUE(OpenDatabase());
  ASSERT_GT(AddPodcastSubscription("Old", "http://h/old", ""), 0);

  test::TestServer server([](test::TestServer&, int fd, const test::TestServer::Request& request) {
    if (request.path == "/titled") {
      test::SendResponse(fd, 200, "<channel><title>From Feed</title><item><title>E</title>"
                                  "<enclosure url=\"http://h/e.mp3\"/></item></channel>");
    } else {
      test::SendResponse(fd, 404, "gone");
    }
  });
  std::vector<OpmlFeed> feeds = {
      {"", server.Url("/titled")}, {"Kept", "http://h/new"}, {"Old again", "http://h/old"},
      {"", server.Url("/gone")}};
  ResolveOpmlTitles(feeds);
  EXPECT_EQ(feeds[0].title, "From Feed");
  EXPECT_EQ(feeds[1].title, "Kept");
  EXPECT_EQ(feeds[3].title, "Unknown Podcast");

  const OpmlImportCounts counts = AddOpmlFeeds(feeds);
  EXPECT_EQ(counts.imported, 3);
  EXPECT_EQ(counts.skipped, 1);
  EXPECT_EQ(ImportAnnouncement(counts), "Imported 3 feeds, 1 skipped");
  EXPECT_EQ(ImportAnnouncement({2, 0}), "Imported 2 feeds");
  const std::vector<PodcastSubscription> stored = ListPodcastSubscriptions();
  ASSERT_EQ(stored.size(), 4u);
  CloseDatabase();
  SetDatabasePathForTesting("");
}

}  // namespace
}  // namespace sonavik
