#include "podcasts/DirectorySearch.h"

#include <gtest/gtest.h>

#include "storage/IniFile.h"
#include "storage/Services.h"
#include "tests/podcasts/FeedServer.h"

namespace sonavik {
namespace {

TEST(PodcastSearch, ReadsResultsInTheirWindows) {
  const std::string filler(600, ' ');
  const std::string answer =
      "{\"results\":[{\"artistName\":\"Far Away\"," + filler +
      "\"collectionName\":\"First\",\"feedUrl\":\"http://h/1\"},"
      "{" + filler + "\"collectionName\":\"No feed\"," + std::string(1100, ' ') +
      "\"feedUrl\":\"http://h/late\"},"
      "{\"artistName\":\"Me\",\"collectionName\":\"Third\",\"feedUrl\":\"http://h/3?a=1&b=2\"}]}";
  const std::vector<PodcastSearchResult> results = ParsePodcastSearch(answer);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].name, "First");
  EXPECT_EQ(results[0].feedUrl, "http://h/1");
  EXPECT_EQ(results[0].artist, "");  // more than 500 characters before the name
  EXPECT_EQ(results[1].name, "Third");
  // The window reaches back into the previous result: its feed URL comes first.
  EXPECT_EQ(results[1].feedUrl, "http://h/late");
  EXPECT_EQ(results[1].artist, "Me");
  EXPECT_TRUE(ParsePodcastSearch("{\"resultCount\":0,\"results\":[]}").empty());
}

TEST(PodcastSearch, AsksTheConfiguredService) {
  test::TestServer server([](test::TestServer&, int fd, const test::TestServer::Request&) {
    test::SendResponse(fd, 200, "{\"results\":[{\"artistName\":\"A\",\"collectionName\":\"Show\","
                                "\"feedUrl\":\"http://h/feed\"}]}");
  });
  IniFile ini;
  ini.Set("Services", ServiceKey(Service::ITunesSearch), "http://127.0.0.1:" + std::to_string(server.port()));
  ReadServices(ini);
  std::vector<PodcastSearchResult> results;
  ASSERT_TRUE(SearchPodcasts("caf\xC3\xA9 & talk", results));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].name, "Show");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/search?term=caf%C3%A9+%26+talk&media=podcast&limit=25");
  ReadServices(IniFile());
}

}  // namespace
}  // namespace sonavik
