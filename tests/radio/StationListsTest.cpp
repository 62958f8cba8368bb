/*
 * Writes small playlist files into a temporary folder, reads them with ReadStationList and
 * compares the stations with the expected lists. It then goes the other way, checking the exact
 * bytes WriteStationList produces and that they read back as the same stations. The last test
 * makes exports fail and checks that what stood at the path before is still there.
 */
#include "radio/StationLists.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <filesystem>
#include <string>
#include <vector>

#include "../TestUtil.h"

namespace sonavik {

// Must stay outside the unnamed namespace: comparing two vectors finds this operator by
// argument-dependent lookup, in the namespace of StationEntry.
bool operator==(const StationEntry& a, const StationEntry& b) { return a.name == b.name && a.url == b.url; }
void PrintTo(const StationEntry& entry, std::ostream* out) { *out << "{" << entry.name << ", " << entry.url << "}"; }

namespace {

using Stations = std::vector<StationEntry>;

TEST(StationListsTest, ImportFixtures) {
  test::TempDir dir;
  struct Case {
    const char* file;
    std::string content;
    Stations expected;
  };
  const Case cases[] = {
      {"gap.pls", "[playlist]\nFile1=http://a/1\nTitle1=One\nFile3=http://a/3\nTitle3=Three\n", {{"One", "http://a/1"}}},
      {"rtsp.pls",
       "[Playlist]\r\nNumberOfEntries=3\r\nFile1=rtsp://a/1\r\nTitle1=Skipped\r\nfile2=HTTPS://a/2\r\n"
       "File3=http://a/3\r\nTitle3=Three\r\n",
       {{"HTTPS://a/2", "HTTPS://a/2"}, {"Three", "http://a/3"}}},
      {"capitals.PLS", "[playlist]\nFile1=http://c/1\nTitle1=Caps\nFile2=http://c/2\nTitle2=Radio Cl\xE9\n",
       {{"Caps", "http://c/1"}, {"Radio Clé", "http://c/2"}}},
      {"bare.m3u", "http://m/1\n\n  https://m/2  \nftp://m/3\n", {{"http://m/1", "http://m/1"}, {"https://m/2", "https://m/2"}}},
      {"names.m3u8",
       "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:-1,  Kept\r\n# a comment\r\nhttp://n/1\r\n#EXTINF:-1,Dropped\r\nnot a url\r\n"
       "http://n/2\r\n#extinf:5,Lower, with comma\r\n#EXTINF:no comma\r\nhttp://n/3\r\n",
       {{"Kept", "http://n/1"}, {"http://n/2", "http://n/2"}, {"Lower, with comma", "http://n/3"}}},
      {"latin.m3u", "#EXTINF:-1,Caf\xE9 Fran\xE7" "ais \x80\x81\nhttp://l/1\n#EXTINF:-1,Déjà UTF-8\nhttp://l/2\n",
       {{"Café Français €\xEF\xBF\xBD", "http://l/1"}, {"Déjà UTF-8", "http://l/2"}}},
      {"empty.m3u", "", {}},
  };
  for (const Case& c : cases) {
    test::WriteFile(dir / c.file, c.content);
    EXPECT_EQ(ReadStationList(dir / c.file), c.expected) << c.file;
  }
  EXPECT_TRUE(ReadStationList(dir / "missing.m3u").empty());
  EXPECT_TRUE(ReadStationList(dir / "missing.pls").empty());
  EXPECT_TRUE(ReadStationList(dir.path()).empty());  // a folder
}

TEST(StationListsTest, ExportIsByteExactAndReadsBack) {
  test::TempDir dir;
  const Stations stations = {{"Café Bar", "http://s/1?a=1&b=2"}, {"Z100", "https://s/2"}};
  ASSERT_TRUE(WriteStationList(dir / "radio_favorites.m3u", stations));
  EXPECT_EQ(test::ReadFile(dir / "radio_favorites.m3u"),
            "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:-1,Café Bar\r\nhttp://s/1?a=1&b=2\r\n#EXTINF:-1,Z100\r\nhttps://s/2\r\n");
  EXPECT_EQ(ReadStationList(dir / "radio_favorites.m3u"), stations);

  // Replacing a file keeps its mode and leaves no temporary file behind.
  std::filesystem::permissions(dir / "radio_favorites.m3u", std::filesystem::perms(0600));
  ASSERT_TRUE(WriteStationList(dir / "radio_favorites.m3u", {stations[1]}));
  EXPECT_EQ(test::ReadFile(dir / "radio_favorites.m3u"), "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:-1,Z100\r\nhttps://s/2\r\n");
  EXPECT_EQ(std::filesystem::status(dir / "radio_favorites.m3u").permissions(), std::filesystem::perms(0600));
  // The braces make an end iterator, so this counts the folder's entries: just the export itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(StationListsTest, UnwritableExportFails) {
  test::TempDir dir;
  const Stations stations = {{"A", "http://a/"}};
  EXPECT_FALSE(WriteStationList(dir / "no-such-folder/out.m3u", stations));
  std::filesystem::create_directory(dir / "taken");
  EXPECT_FALSE(WriteStationList(dir / "taken", stations));  // a folder stands at the path
  EXPECT_TRUE(std::filesystem::is_directory(dir / "taken"));
  // The one entry is "taken": neither the missing folder nor a leftover file was created.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  // A write that stops half-way (here at a file-size limit, as on a full disk) is a failure
  // and leaves the earlier export as it was.
  ASSERT_TRUE(WriteStationList(dir / "full.m3u", stations));
  // Each station takes 224 bytes (11 + 100 + 2 for the title line, 109 + 2 for the URL), so the
  // export needs about 44 KB, far beyond the 4096 allowed below.
  const Stations many(200, StationEntry{std::string(100, 'n'), "http://a/" + std::string(100, 'u')});
  // A child process, because the limit and the ignored signal would otherwise stay in force for
  // the tests that follow.
  const int code = test::ExitCodeOfChild([&] {
    // By default this signal ends the process; ignored, the write returns an error that
    // WriteStationList can report.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    // Inverted on purpose: 0 means the export reported its failure.
    return WriteStationList(dir / "full.m3u", many) ? 1 : 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadStationList(dir / "full.m3u"), stations);
}

}  // namespace
}  // namespace sonavik
