// The three station directories against local stand-ins on 127.0.0.1, reached through the
// [Services] section of a real settings file.
#include "radio/StationDirectory.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../TestUtil.h"
#include "storage/Services.h"
#include "storage/Settings.h"
#include "tests/net/TestServer.h"

namespace sonavik {
namespace {

using test::TestServer;

// A server answering fixed bodies by exact path (query included); "{base}" in a body becomes
// the server's own address. Unknown paths get a 404 with an empty body.
class Directory {
 public:
  Directory()
      : server_([this](TestServer& server, int fd, const TestServer::Request& request) {
          std::string body;
          {
            std::lock_guard lock(mutex_);
            const auto found = bodies_.find(request.path);
            if (found == bodies_.end()) {
              TestServer::Send(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
              return;
            }
            body = found->second;
          }
          for (std::size_t at; (at = body.find("{base}")) != std::string::npos;) body.replace(at, 6, server.Url(""));
          TestServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        }) {}

  void Serve(const std::string& path, const std::string& body) {
    std::lock_guard lock(mutex_);
    bodies_[path] = body;
  }
  std::string Url(const std::string& path) const { return server_.Url(path); }
  std::string Base() const { return server_.Url(""); }
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const TestServer::Request& request : server_.requests()) paths.push_back(request.path);
    return paths;
  }
  std::string LastHead() const { return server_.requests().back().head; }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> bodies_;
  TestServer server_;
};

class StationDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSettingsPath(dir_ / "Sonavik.ini");
    test::WriteFile(SettingsPath(), "[Services]\nRadioBrowser=" + radioBrowser_.Base() + "\nTuneIn=" +
                                        tuneIn_.Base() + "\nIHeartRadio=" + iHeart_.Base() + "\n");
    LoadSettings();
    ASSERT_EQ(ServiceBase(Service::TuneIn), tuneIn_.Base());
  }
  void TearDown() override {
    // Later suites in this process must never reach the real services through these ports.
    test::WriteFile(SettingsPath(), "");
    LoadSettings();
  }

  test::TempDir dir_;
  Directory radioBrowser_;
  Directory tuneIn_;
  Directory iHeart_;
};

// Shaped like the directory's station records.
std::string RadioBrowserStation(const std::string& name, const std::string& url, const std::string& resolved,
                                const std::string& country, int bitrate) {
  return R"({"changeuuid":"6f1c","stationuuid":"9617","serveruuid":null,"name":")" + name + R"(","url":")" + url +
         R"(","url_resolved":")" + resolved +
         R"(","homepage":"https://example.org/","favicon":"","tags":"jazz,lounge","country":")" + country +
         R"(","countrycode":"FR","iso_3166_2":null,"state":"","language":"french","languagecodes":"fr","votes":12,)"
         R"("lastchangetime_iso8601":"2024-01-01T00:00:00Z","codec":"MP3","bitrate":)" +
         std::to_string(bitrate) + R"(,"hls":0,"lastcheckok":1,"geo_lat":null,"geo_long":null})";
}

TEST_F(StationDirectoryTest, RadioBrowserSearchBuildsItsQueryAndKeepsPlayableStations) {
  radioBrowser_.Serve("/json/stations/search?limit=100&hidebroken=true&name=caf%C3%A9+bar",
                      "[" + RadioBrowserStation("Café Bar", "http://s/listen.pls", "http://s/stream", "France", 128) +
                          "," + RadioBrowserStation("Fallback", "http://s/plain", "", "", 0) + "," +
                          RadioBrowserStation("No Address", "", "", "France", 64) + "," +
                          RadioBrowserStation("", "http://s/nameless", "", "", 0) + "]");
  std::vector<StationResult> results(1);  // a previous search's result, cleared first
  ASSERT_TRUE(SearchRadioBrowser("café bar", "", results));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].name, "Café Bar");
  EXPECT_EQ(results[0].url, "http://s/stream");
  EXPECT_EQ(results[0].codec, "MP3");
  EXPECT_EQ(results[0].kind, StationKind::RadioBrowser);
  EXPECT_EQ(StationResultLine(results[0]), "Café Bar (France) [128k]");
  EXPECT_EQ(results[1].url, "http://s/plain");  // url_resolved empty: the plain url
  EXPECT_EQ(StationResultLine(results[1]), "Fallback");

  // A country with no query asks for the most clicked stations; nothing found clears the list.
  EXPECT_FALSE(SearchRadioBrowser("", "Germany", results));
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(radioBrowser_.Paths().back(),
            "/json/stations/search?limit=100&hidebroken=true&country=Germany&order=clickcount&reverse=true");
  EXPECT_FALSE(SearchRadioBrowser("jazz", "United Kingdom", results));
  EXPECT_EQ(radioBrowser_.Paths().back(),
            "/json/stations/search?limit=100&hidebroken=true&name=jazz&country=United+Kingdom");
}

TEST_F(StationDirectoryTest, CountryListInAnswerOrder) {
  radioBrowser_.Serve("/json/countries?hidebroken=true&order=stationcount&reverse=true",
                      R"([{"name":"The United States Of America","iso_3166_1":"US","stationcount":6386},)"
                      R"({"name":"","stationcount":3},{"name":"Germany","iso_3166_1":"DE","stationcount":3262}])");
  EXPECT_EQ(FetchCountryList(), (std::vector<std::string>{"The United States Of America", "Germany"}));
  radioBrowser_.Serve("/json/countries?hidebroken=true&order=stationcount&reverse=true", "<html>busy</html>");
  EXPECT_TRUE(FetchCountryList().empty());
}

TEST_F(StationDirectoryTest, TuneInListsAudioOutlinesAndResolvesTheirStreams) {
  tuneIn_.Serve("/Search.ashx?query=jazz+%26+blues",
                R"(<?xml version="1.0" encoding="UTF-8"?><opml version="1"><head><title>Search Results</title>)"
                R"(<status>200</status></head><body>)"
                R"(<outline type="link" text="Jazz shows" URL="{base}/Browse.ashx?id=c1" key="shows"/>)"
                R"(<outline type="audio" text="Jazz &amp; Blues &quot;Live&quot;" URL="{base}/Tune.ashx?id=s1&amp;formats=mp3" )"
                R"(bitrate="128" reliability="99" guide_id="s1" subtext="Smooth &amp; easy" item="station"/>)"
                R"(<outline type="audio" text="Talk" URL="{base}/Tune.ashx?id=s2" item="station"></outline>)"
                R"(<outline type="audio" text="" URL="{base}/Tune.ashx?id=s3"/></body></opml>)");
  std::vector<StationResult> results;
  ASSERT_TRUE(SearchTuneIn("jazz & blues", results));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].name, "Jazz & Blues \"Live\"");
  EXPECT_EQ(results[0].url, tuneIn_.Url("/Tune.ashx?id=s1&formats=mp3"));
  EXPECT_EQ(results[0].kind, StationKind::TuneIn);
  EXPECT_EQ(StationResultLine(results[0]), "Jazz & Blues \"Live\" (Smooth & easy) [128k]");
  EXPECT_EQ(results[1].name, "Talk");
  EXPECT_EQ(results[1].bitrate, 0);

  // The resolver names one playlist, whose streams repeat and include another playlist.
  tuneIn_.Serve("/Tune.ashx?id=s1&formats=mp3", "{base}/station.pls\n");
  tuneIn_.Serve("/station.pls",
                "[playlist]\nNumberOfEntries=4\nFile1={base}/live\nTitle1=Main\nFile2={base}/live\n"
                "File3={base}/other.m3u\nFile4={base}/backup\nTitle4=\nVersion=2\n");
  const std::vector<StreamChoice> choices = ResolveStreamChoices(results[0]);
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_EQ(choices[0].url, tuneIn_.Url("/live"));
  EXPECT_EQ(choices[0].label, "Main");
  EXPECT_EQ(choices[1].url, tuneIn_.Url("/backup"));
  EXPECT_EQ(choices[1].label, "Stream 4");
}

TEST_F(StationDirectoryTest, IHeartRadioListsStationsWithCallLettersAndOffersEachStreamOnce) {
  iHeart_.Serve(
      "/api/v2/content/liveStations?countryCode=US&limit=20&q=hits",
      R"({"duration":12,"total":3,"hits":[)"
      R"({"id":1469,"score":9.1,"name":"Z100","description":"New York's #1 Hit Music Station","band":"FM",)"
      R"("callLetters":"WHTZ-FM","city":"New York","state":"NY","genres":[{"id":17,"name":"Top 40 & Pop","primary":true}],)"
      R"("markets":[{"city":"NEW YORK","stateAbbreviation":"NY"}]},)"
      R"({"id":"5245","name":"KIIS-FM 102.7","callLetters":"KIIS-FM","city":"","state":"CA"},)"
      R"({"id":6,"name":"","description":"Hits Without Name","callLetters":"","city":"Austin","state":""}]})");
  std::vector<StationResult> results;
  ASSERT_TRUE(SearchIHeartRadio("hits", results));
  EXPECT_NE(iHeart_.LastHead().find("\r\nAccept: application/json\r\n"), std::string::npos);
  ASSERT_EQ(results.size(), 3u);  // the genre nested in the first station is no station
  EXPECT_EQ(results[0].name, "WHTZ-FM - Z100");
  EXPECT_EQ(results[0].stationId, "1469");
  EXPECT_EQ(results[0].kind, StationKind::IHeartRadio);
  EXPECT_TRUE(results[0].url.empty());
  EXPECT_EQ(StationResultLine(results[0]), "WHTZ-FM - Z100 (New York, NY)");
  EXPECT_EQ(results[1].name, "KIIS-FM 102.7");  // already holds its call letters
  EXPECT_EQ(results[1].detail, "CA");
  EXPECT_EQ(results[2].name, "Hits Without Name");
  EXPECT_EQ(results[2].detail, "Austin");

  iHeart_.Serve("/api/v2/content/liveStations/1469",
                R"({"hits":[{"id":1469,"streams":{"shoutcast_stream":"{base}/z100","secure_shoutcast_stream":"{base}/z100",)"
                R"("pls_stream":"{base}/z100.pls","secure_hls_stream":""}}]})");
  iHeart_.Serve("/z100.pls", "[playlist]\nfile1={base}/z100-from-pls\n");
  const std::vector<StreamChoice> choices = ResolveStreamChoices(results[0]);
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_EQ(choices[0].url, iHeart_.Url("/z100"));
  EXPECT_EQ(choices[0].label, "Shoutcast");
  EXPECT_EQ(choices[1].url, iHeart_.Url("/z100-from-pls"));
  EXPECT_EQ(choices[1].label, "PLS");

  // Only one stream, the same address twice: one choice, so no menu.
  iHeart_.Serve("/api/v2/content/liveStations/5245",
                R"({"hits":[{"streams":{"shoutcast_stream":"{base}/kiis","secure_shoutcast_stream":"{base}/kiis"}}]})");
  EXPECT_EQ(ResolveStreamChoices(results[1]).size(), 1u);
  EXPECT_TRUE(ResolveStreamChoices(results[2]).empty());  // the lookup answers 404
}

TEST_F(StationDirectoryTest, IHeartRadioFallsBackToTheKeywordSearch) {
  iHeart_.Serve("/api/v3/search/all?keywords=rock&startIndex=0&maxRows=20",
                R"({"errors":[],"results":{"artists":[{"id":99,"name":"Not A Station"}],)"
                R"("stations":[{"id":321,"name":"Rock 101","callLetters":"KRCK","city":"Denver","state":"CO"}]}})");
  std::vector<StationResult> results;
  ASSERT_TRUE(SearchIHeartRadio("rock", results));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].name, "KRCK - Rock 101");
  EXPECT_EQ(iHeart_.Paths().size(), 2u);
  EXPECT_FALSE(SearchIHeartRadio("nothing", results));
}

TEST_F(StationDirectoryTest, PlaylistChainsEndAtTheThirdLevel) {
  tuneIn_.Serve("/a.pls", "[playlist]\nFile1={base}/b.m3u\n");
  tuneIn_.Serve("/b.m3u", "#EXTM3U\n{base}/c.PLS?sid=1\n");
  tuneIn_.Serve("/c.PLS?sid=1", "[Playlist]\nFile1=  {base}/d.m3u8  \r\n");
  tuneIn_.Serve("/d.m3u8", "{base}/never-fetched\n");
  EXPECT_EQ(ResolvePlaylistUrl(tuneIn_.Url("/a.pls")), tuneIn_.Url("/d.m3u8"));
  EXPECT_EQ(tuneIn_.Paths(), (std::vector<std::string>{"/a.pls", "/b.m3u", "/c.PLS?sid=1"}));

  tuneIn_.Serve("/one.m3u", "#EXTM3U\r\n#EXTINF:-1,Main\r\n{base}/stream\r\n");
  StationResult station;
  station.url = tuneIn_.Url("/one.m3u");
  EXPECT_EQ(ResolveStationUrl(station), tuneIn_.Url("/stream"));
  station.url = tuneIn_.Url("/missing.pls");  // nothing found: the address itself
  EXPECT_EQ(ResolveStationUrl(station), station.url);
  EXPECT_EQ(ResolvePlaylistUrl(tuneIn_.Url("/missing.pls")), "");
}

TEST_F(StationDirectoryTest, AnswersWrittenWithSpacesAreRead) {
  // As many servers and proxies write JSON: a space after each colon, one member a line.
  radioBrowser_.Serve("/json/stations/search?limit=100&hidebroken=true&name=jazz",
                      "[\n  {\n    \"name\": \"Jazz FM\",\n    \"url\": \"http://s/jazz\",\n"
                      "    \"url_resolved\": \"\",\n    \"country\": \"France\",\n    \"bitrate\": 128\n  }\n]\n");
  std::vector<StationResult> results;
  ASSERT_TRUE(SearchRadioBrowser("jazz", "", results));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(StationResultLine(results[0]), "Jazz FM (France) [128k]");
  EXPECT_EQ(results[0].url, "http://s/jazz");

  radioBrowser_.Serve("/json/countries?hidebroken=true&order=stationcount&reverse=true",
                      "[ { \"name\" : \"Germany\", \"stationcount\" : 3262 },\n  { \"name\" : \"France\" } ]");
  EXPECT_EQ(FetchCountryList(), (std::vector<std::string>{"Germany", "France"}));

  // A live-station listing with spaces has its hits: the keyword search is not asked.
  iHeart_.Serve("/api/v2/content/liveStations?countryCode=US&limit=20&q=z100",
                "{\n  \"total\": 1,\n  \"hits\": [\n    {\n      \"id\": 1469,\n      \"name\": \"Z100\",\n"
                "      \"callLetters\": \"WHTZ-FM\",\n      \"city\": \"New York\",\n      \"state\": \"NY\"\n    }\n  ]\n}");
  ASSERT_TRUE(SearchIHeartRadio("z100", results));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].name, "WHTZ-FM - Z100");
  EXPECT_EQ(results[0].stationId, "1469");
  EXPECT_EQ(iHeart_.Paths().size(), 1u);
}

// The same two stations in the layouts servers send, fields in either order.
TEST(DirectoryAnswerTest, RadioBrowserStationsInEveryLayout) {
  const std::string answers[] = {
      R"([{"name":"Caf\u00e9 \"Bar\"","url":"http://s/listen.pls","url_resolved":"http://s/stream","country":"France",)"
      R"("codec":"MP3","bitrate":128},{"name":"Plain","url":"http://s/plain","url_resolved":"","bitrate":"64"}])",
      R"([{"name": "Caf\u00e9 \"Bar\"", "url": "http://s/listen.pls", "url_resolved": "http://s/stream", "country": "France", )"
      R"("codec": "MP3", "bitrate": 128}, {"name": "Plain", "url": "http://s/plain", "url_resolved": "", "bitrate": "64"}])",
      "[\r\n\t{\r\n\t\t\"bitrate\" : 128,\r\n\t\t\"codec\" : \"MP3\",\r\n\t\t\"country\" : \"France\",\r\n"
      "\t\t\"url_resolved\" : \"http://s/stream\",\r\n\t\t\"url\" : \"http://s/listen.pls\",\r\n"
      "\t\t\"name\" : \"Caf\\u00e9 \\\"Bar\\\"\"\r\n\t},\r\n\t{\r\n\t\t\"bitrate\" : \"64\",\r\n"
      "\t\t\"url\" : \"http://s/plain\",\r\n\t\t\"name\" : \"Plain\"\r\n\t}\r\n]\r\n",
      // A proxy escaping slashes, and the list wrapped in an object.
      R"({"stations": [{"url_resolved": "http:\/\/s\/stream", "name": "Caf\u00e9 \"Bar\"", "codec": "MP3",)"
      R"( "country": "France", "bitrate": 128.0}, {"url": "http:\/\/s\/plain", "name": "Plain", "bitrate": null}]})",
  };
  for (const std::string& answer : answers) {
    std::vector<StationResult> results;
    ParseRadioBrowserAnswer(answer, results);
    ASSERT_EQ(results.size(), 2u) << answer;
    EXPECT_EQ(results[0].name, "Café \"Bar\"") << answer;
    EXPECT_EQ(results[0].url, "http://s/stream") << answer;
    EXPECT_EQ(results[0].detail, "France") << answer;
    EXPECT_EQ(results[0].codec, "MP3") << answer;
    EXPECT_EQ(results[0].bitrate, 128) << answer;
    EXPECT_EQ(results[1].url, "http://s/plain") << answer;
    EXPECT_EQ(results[1].bitrate, 0) << answer;  // a bitrate written as text is not read
  }
}

TEST(DirectoryAnswerTest, IHeartRadioAnswersInEveryLayout) {
  const std::string answers[] = {
      R"({"hits":[{"id":"321","name":"Rock 101","callLetters":"KRCK","city":"Denver","state":"CO",)"
      R"("genres":[{"id":1,"name":"Rock"}]}]})",
      "{ \"results\" : { \"artists\" : [ { \"id\" : 9, \"name\" : \"Not A Station\" } ],\n"
      "  \"stations\" : [ { \"state\" : \"CO\", \"city\" : \"Denver\", \"callLetters\" : \"KRCK\",\n"
      "    \"name\" : \"Rock 101\", \"id\" : 321 } ] } }",
  };
  for (const std::string& answer : answers) {
    std::vector<StationResult> results;
    ParseIHeartRadioAnswer(answer, results);
    ASSERT_EQ(results.size(), 1u) << answer;
    EXPECT_EQ(results[0].name, "KRCK - Rock 101");
    EXPECT_EQ(results[0].stationId, "321");
    EXPECT_EQ(results[0].detail, "Denver, CO");
  }
  const std::vector<StreamChoice> choices = ParseIHeartRadioStreams(
      "{\n  \"hits\": [\n    {\n      \"id\": 1469,\n      \"streams\": {\n        \"hls_stream\": \"http://s/hls\",\n"
      "        \"shoutcast_stream\": \"http://s/sc\",\n        \"secure_hls_stream\": \"http://s/hls\"\n      }\n    }\n  ]\n}");
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_EQ(choices[0].label, "Shoutcast");  // the order of preference, not of the answer
  EXPECT_EQ(choices[1].url, "http://s/hls");
}

// Large and hostile answers end quickly with the capped number of results (each of these took
// half a minute or more when every entry searched the rest of the text).
TEST(DirectoryAnswerTest, LargeAnswersAreCapped) {
  std::string answer = "[\n";
  for (int i = 0; i < 3000; ++i) {
    answer += std::string(i ? ",\n" : "") + "  {\n    \"name\": \"S" + std::to_string(i) +
              "\",\n    \"url\": \"http://s/" + std::to_string(i) + "\",\n    \"bitrate\": 64\n  }";
  }
  answer += "\n]";
  std::vector<StationResult> results;
  ParseRadioBrowserAnswer(answer, results);
  ASSERT_EQ(results.size(), 1000u);
  EXPECT_EQ(results.back().name, "S999");

  std::string nested;  // 80,000 objects, each inside the one before
  for (int i = 0; i < 80000; ++i) nested += R"({"name":"n","url":"http://s/x","inner":)";
  nested += "{}" + std::string(80000, '}');
  results.clear();
  ParseRadioBrowserAnswer(nested, results);
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(ParseCountryList(nested).empty());

  std::string outlines = "<opml><body>";
  for (int i = 0; i < 80000; ++i) {
    outlines += R"(<outline type="audio" text="T)" + std::to_string(i) + R"(" URL="http://t/)" + std::to_string(i) +
                R"("></outline>)";
  }
  outlines += "</body></opml>";
  results.clear();
  ParseTuneInAnswer(outlines, results);
  ASSERT_EQ(results.size(), 1000u);
  EXPECT_EQ(results[1].name, "T1");  // each outline on its own, none swallowed by the one before
  EXPECT_EQ(results[999].url, "http://t/999");
}

TEST(DirectoryAnswerTest, TuneInGroupsAreNoStations) {
  std::vector<StationResult> results;
  ParseTuneInAnswer(R"(<body><outline text="Stations" key="stations"><outline type="audio" text="A" URL="http://t/a"/>)"
                    R"(<outline type="audio" text="B" URL="http://t/b" subtext="x &gt; y"></outline></outline></body>)",
                    results);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].name, "A");
  EXPECT_EQ(results[1].name, "B");
  EXPECT_EQ(results[1].url, "http://t/b");
}

TEST_F(StationDirectoryTest, LongStreamListsGiveTheCappedChoices) {
  std::string pls = "[playlist]\nNumberOfEntries=32000\n";
  for (int n = 1; n <= 32000; ++n) {
    pls += "File" + std::to_string(n) + "=http://s/" + std::to_string(n) + "\n";
    if (n % 2) pls += "Title" + std::to_string(n) + "=Title " + std::to_string(n) + "\n";
  }
  const std::vector<StreamChoice> fromPls = AllStreamsInPlaylist(pls);
  ASSERT_EQ(fromPls.size(), 1000u);
  EXPECT_EQ(fromPls[0].label, "Title 1");
  EXPECT_EQ(fromPls[1].label, "Stream 2");
  EXPECT_EQ(fromPls[999].url, "http://s/1000");

  std::string m3u = "#EXTM3U\n";
  for (int n = 0; n < 80000; ++n) m3u += "http://127.0.0.1:1/" + std::to_string(n) + "\n";
  EXPECT_EQ(AllStreamsInPlaylist(m3u).size(), 1000u);

  // 80,000 addresses through the resolver, every one repeated: each offered once.
  std::string repeats = "#EXTM3U\n";
  for (int n = 0; n < 80000; ++n) repeats += "http://127.0.0.1:1/" + std::to_string(n % 7) + "\n";
  tuneIn_.Serve("/Tune.ashx?id=big", repeats);
  StationResult station;
  station.kind = StationKind::TuneIn;
  station.url = tuneIn_.Url("/Tune.ashx?id=big");
  const std::vector<StreamChoice> choices = ResolveStreamChoices(station);
  ASSERT_EQ(choices.size(), 7u);
  EXPECT_EQ(choices[6].url, "http://127.0.0.1:1/6");
}

TEST(PlaylistTextTest, FirstStreamAndAllStreams) {
  EXPECT_EQ(FirstStreamInPlaylist("[Playlist]\r\nFile1=http://a/1\r\nTitle1=One\r\n"), "http://a/1");
  EXPECT_EQ(FirstStreamInPlaylist("#EXTM3U\n  # comment\nicy://b/1\n\t http://b/2 \r\nhttp://b/3\n"), "http://b/2");
  EXPECT_EQ(FirstStreamInPlaylist("rtsp://c/1\nftp://c/2\n"), "");

  const std::vector<StreamChoice> pls =
      AllStreamsInPlaylist("[playlist]\nFile1=http://a/1\nTitle1=Main\nFile2=\nFILE3=http://a/3\n");
  ASSERT_EQ(pls.size(), 2u);
  EXPECT_EQ(pls[0].label, "Main");
  EXPECT_EQ(pls[1].url, "http://a/3");
  EXPECT_EQ(pls[1].label, "Stream 3");

  const std::vector<StreamChoice> m3u =
      AllStreamsInPlaylist("#EXTM3U\n#EXTINF:-1,Main\nhttp://m/1\nhttp://m/2\n#EXTINF:-1,\nhttp://m/3\n");
  ASSERT_EQ(m3u.size(), 3u);
  EXPECT_EQ(m3u[0].label, "Main");
  EXPECT_EQ(m3u[1].label, "Stream 2");
  EXPECT_EQ(m3u[2].label, "Stream 3");

  for (const char* url : {"http://x/a.m3u", "http://x/A.PLS?x=1", "http://x/live.m3u8"}) EXPECT_TRUE(IsPlaylistUrl(url)) << url;
  for (const char* url : {"http://x/a.mp3", "http://x/stream?f=a.pls", ".pls", "http://x/m3u"}) EXPECT_FALSE(IsPlaylistUrl(url)) << url;
}

}  // namespace
}  // namespace sonavik
