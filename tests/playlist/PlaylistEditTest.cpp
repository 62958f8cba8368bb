// Writing playlists, playlists fetched from servers, clipboard formats, the ordinal sort,
// the playlist manager's index rules and the recent files: the core logic behind the open
// dialogs, paste, the playlist manager and the File menu, without a display.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "../TestUtil.h"
#include "playlist/Clipboard.h"
#include "playlist/FolderLoad.h"
#include "playlist/PlaylistEdit.h"
#include "playlist/PlaylistFiles.h"
#include "playlist/RecentFiles.h"
#include "playlist/StreamAddress.h"
#include "storage/Settings.h"

namespace sonavik {
namespace {

using Items = std::vector<std::string>;

// --- Writing

TEST(PlaylistWrite, WhatIsWrittenReadsBackIdentically) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "lists");
  const Items items = {"/srv/Été/ça va.mp3", "/other/disk/日本語.flac", dir / "Music/a&b.ogg",
                       "http://radio.test/live?x=1&y=2", "/with #hash/and;semi.wav"};
  const std::string path = dir / "lists/saved.m3u";
  ASSERT_TRUE(WriteM3uFile(path, items));
  const std::string bytes = test::ReadFile(path);
  EXPECT_EQ(bytes.substr(0, 11), "\xEF\xBB\xBF#EXTM3U\n");
  EXPECT_EQ(bytes.back(), '\n');
  EXPECT_EQ(ReadPlaylistFile(path), items);
  // The same list as M3U8, and an empty playlist writes just the header.
  ASSERT_TRUE(WriteM3uFile(dir / "lists/saved.m3u8", items));
  EXPECT_EQ(ReadPlaylistFile(dir / "lists/saved.m3u8"), items);
  ASSERT_TRUE(WriteM3uFile(dir / "empty.m3u", {}));
  EXPECT_EQ(test::ReadFile(dir / "empty.m3u"), "\xEF\xBB\xBF#EXTM3U\n");
  // Nothing is left beside the file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "lists"), {}), 2);
}

TEST(PlaylistWrite, FailuresAreReportedAndLeaveTheOldFile) {
  test::TempDir dir;
  const std::string path = dir / "keep.m3u";
  test::WriteFile(path, "old\n");
  chmod(path.c_str(), 0640);
  // An item that cannot be one line, a missing folder, a folder in the file's place.
  EXPECT_FALSE(WriteM3uFile(path, {"/a.mp3", "/two\nlines.mp3"}));
  EXPECT_FALSE(WriteM3uFile(dir / "no/such/folder/x.m3u", {"/a.mp3"}));
  std::filesystem::create_directory(dir / "folder.m3u");
  EXPECT_FALSE(WriteM3uFile(dir / "folder.m3u", {"/a.mp3"}));
  EXPECT_EQ(test::ReadFile(path), "old\n");
  // Replacing keeps the file's mode; saving over a link writes the file it points to.
  ASSERT_TRUE(WriteM3uFile(path, {"/b.mp3"}));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(symlink(path.c_str(), (dir / "link.m3u").c_str()), 0);
  ASSERT_TRUE(WriteM3uFile(dir / "link.m3u", {"/c.mp3"}));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.m3u"));
  EXPECT_EQ(ReadPlaylistFile(path), Items{"/c.mp3"});
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

// --- Playlists fetched from a server

TEST(StreamAddress, PlaylistAddressesAndWhatTheyList) {
  EXPECT_TRUE(IsPlaylistAddress("http://radio.test/listen.pls"));
  EXPECT_TRUE(IsPlaylistAddress("HTTPS://radio.test/a/B.M3U?token=1#x"));
  EXPECT_FALSE(IsPlaylistAddress("http://radio.test/live.m3u8"));
  EXPECT_FALSE(IsPlaylistAddress("http://radio.test/stream?format=.pls"));
  EXPECT_FALSE(IsPlaylistAddress("ftp://radio.test/listen.pls"));

  const std::string pls = "[playlist]\r\nNumberOfEntries=3\r\nFile1=http://a.test:8000/live\r\n"
                          "File2=/etc/passwd\r\nFile3=https://b.test/x\r\nTitle1=A\r\n";
  EXPECT_EQ(StreamsOfFetchedPlaylist("http://s.test/l.pls", pls), (Items{"http://a.test:8000/live", "https://b.test/x"}));
  const std::string m3u = "#EXTM3U\n#EXTINF:-1,Station\nhttp://a.test/live\nrelative.mp3\n\nHTTPS://b.test/y\n";
  EXPECT_EQ(StreamsOfFetchedPlaylist("http://s.test/l.m3u", m3u), (Items{"http://a.test/live", "HTTPS://b.test/y"}));
  // An HLS playlist under a ".m3u" name, and a page listing nothing, open the address itself.
  const std::string hls = "#EXTM3U\n#EXT-X-TARGETDURATION:10\nhttp://a.test/seg1.ts\n";
  EXPECT_EQ(StreamsOfFetchedPlaylist("http://s.test/l.m3u", hls), Items{"http://s.test/l.m3u"});
  EXPECT_EQ(StreamsOfFetchedPlaylist("http://s.test/l.pls", "<html>Not found</html>"), Items{"http://s.test/l.pls"});
}

// --- Clipboard

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "album/cd2");
    for (const char* name : {"a.mp3", "b.pdf", "clip.mkv", "noext", "été 1.ogg", "album/cd2/x.flac"}) {
      test::WriteFile(dir_ / name, "");
    }
  }
  std::string Uri(const std::string& name) { return "file://" + dir_.path() + "/" + name; }
  test::TempDir dir_;
};

TEST_F(ClipboardTest, FileUris) {
  const struct {
    const char* uri;
    const char* path;
  } cases[] = {
      {"file:///home/u/a%20b.mp3", "/home/u/a b.mp3"},
      {"file://localhost/m/%C3%A9t%C3%A9.ogg", "/m/été.ogg"},
      {"FILE:/m/x.mp3", "/m/x.mp3"},
      {"file:///m/100%.mp3", "/m/100%.mp3"},
      {"file://otherhost/m/x.mp3", ""},
      {"file:///m/bad%00.mp3", ""},
      {"http://h/x.mp3", ""},
      {"/plain/path.mp3", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PathFromFileUri(c.uri), c.path) << c.uri;
}

TEST_F(ClipboardTest, FormatsOfTheFileManagers) {
  const std::string audio = dir_ / "a.mp3";
  const std::string video = dir_ / "clip.mkv";
  const std::string accented = dir_ / "été 1.ogg";
  const std::string nested = dir_ / "album/cd2/x.flac";
  const std::string escaped = "file://" + dir_.path() + "/%C3%A9t%C3%A9%201.ogg";
  const struct {
    const char* name;
    ClipboardContent content;
    Items expected;
  } cases[] = {
      // Copy in GNOME Files, Caja, Nemo, Thunar: a PDF and a file without extension are left out.
      {"gnome-copied-files",
       {"copy\n" + Uri("a.mp3") + "\n" + Uri("b.pdf") + "\n" + Uri("clip.mkv") + "\n" + Uri("noext"), "", ""},
       {audio, video}},
      {"cut, with escapes and a folder", {"cut\n" + escaped + "\n" + Uri("album"), "", ""}, {accented, nested}},
      // Dolphin: text/uri-list with CRLF and a comment line.
      {"uri-list", {"", "# copied\r\n" + Uri("clip.mkv") + "\r\n" + escaped + "\r\n", ""}, {video, accented}},
      // GNOME Files that put the list into the text itself.
      {"list in the text", {"", "", "x-special/nautilus-clipboard\ncopy\n" + Uri("a.mp3") + "\n"}, {audio}},
      // Text: addresses in order across blank lines, an existing file and folder, a
      // file URI; a video named in text, a missing file and other schemes are not taken.
      {"text lines",
       {"", "",
        "http://a.test/1\r\n\r\n  https://b.test/2\t\n\nmms://c.test/3\nrtsp://d.test/4\nHTTP://e.test/5\n" + audio +
            "\n" + video + "\n" + dir_ / "missing.mp3" + "\n" + dir_ / "album/" + "\n" + Uri("a.mp3") + "\n"},
       {"http://a.test/1", "https://b.test/2", "mms://c.test/3", "rtsp://d.test/4", audio, nested, audio}},
      // A file list that gives nothing falls back to the text.
      {"empty file list, then text", {"copy\n" + Uri("b.pdf"), "", "http://a.test/1"}, {"http://a.test/1"}},
      {"nothing usable", {"copy\nfile://elsewhere/x.mp3", "", "just words"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(MediaFromClipboard(c.content), c.expected) << c.name;
}

// --- Ordinal sort and the open dialog's choice

TEST(FolderLoad, OrdinalOrderIsByUtf16Units) {
  Items paths = {"/m/c.mp3", "/m/a.mp3", "/m/B.mp3", "/m/2.mp3", "/m/10.mp3", "/m/\uFF5E.mp3", "/m/\U0001F600.mp3",
                 "/m/a.mp3.x", "/m/_.mp3"};
  SortOrdinal(paths);
  // Upper case before lower case, "10" before "2", a shorter prefix first, and a character
  // beyond U+FFFF (a surrogate pair, D83D...) before U+FF5E, unlike byte order.
  EXPECT_EQ(paths, (Items{"/m/10.mp3", "/m/2.mp3", "/m/B.mp3", "/m/_.mp3", "/m/a.mp3", "/m/a.mp3.x", "/m/c.mp3",
                          "/m/\U0001F600.mp3", "/m/\uFF5E.mp3"}));
}

TEST(FolderLoad, FolderAndChosenFiles) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "tree/sub");
  for (const char* name : {"tree/c.mp3", "tree/B.mp3", "tree/a.mp3", "tree/sub/z.flac", "tree/cover.jpg", "tree/x.mp2"}) {
    test::WriteFile(dir / name, "");
  }
  EXPECT_EQ(CollectFolderSorted(dir / "tree"),
            (Items{dir / "tree/B.mp3", dir / "tree/a.mp3", dir / "tree/c.mp3", dir / "tree/sub/z.flac"}));
  EXPECT_TRUE(CollectFolderSorted(dir / "tree/sub/none").empty());

  test::WriteFile(dir / "list.m3u", "http://r.test/s\nsong.ogg\n");
  // Several files: each in order, a playlist file giving its entries.
  ChosenPlaylist several = PlaylistFromChosenFiles({dir / "tree/c.mp3", dir / "list.m3u", dir / "tree/x.mp2"}, true);
  EXPECT_EQ(several.items, (Items{dir / "tree/c.mp3", "http://r.test/s", dir / "song.ogg", dir / "tree/x.mp2"}));
  EXPECT_EQ(several.start, 0);
  // One file: alone, or with its folder when LoadFolder is on, starting at itself.
  EXPECT_EQ(PlaylistFromChosenFiles({dir / "tree/c.mp3"}, false).items, Items{dir / "tree/c.mp3"});
  const ChosenPlaylist folder = PlaylistFromChosenFiles({dir / "tree/x.mp2"}, true);
  ASSERT_EQ(folder.items.size(), 4u);
  EXPECT_EQ(folder.items[size_t(folder.start)], dir / "tree/x.mp2");
  EXPECT_EQ(PlaylistFromChosenFiles({dir / "list.m3u"}, true).items, (Items{"http://r.test/s", dir / "song.ogg"}));
}

// --- The playlist manager's index rules

PlaylistModel Model(int count, int current) {
  PlaylistModel list;
  for (int i = 0; i < count; ++i) list.items.push_back("/m/" + std::to_string(i) + ".mp3");
  list.currentIndex = current;
  return list;
}

TEST(PlaylistEdit, RemovingKeepsTheCurrentIndexOnItsItem) {
  const struct {
    std::vector<int> selected;
    int current;
    Items left;
    int expectedCurrent;
    int select;
  } cases[] = {
      {{3}, 3, {"0", "1", "2", "4"}, -1, 3},          // the playing item: its index is lost
      {{0, 2}, 3, {"1", "3", "4"}, 1, 0},             // items before it: it moves down
      {{4}, 1, {"0", "1", "2", "3"}, 1, 3},           // the last row: the new last row is selected
      {{3, 4}, -1, {"0", "1", "2"}, -1, 2},
      {{0, 1, 2, 3, 4}, 2, {}, -1, -1},
      {{}, 2, {"0", "1", "2", "3", "4"}, 2, -1},       // no selection: nothing happens
  };
  for (const auto& c : cases) {
    PlaylistModel list = Model(5, c.current);
    const int select = RemovePlaylistItems(list, c.selected);
    Items left;
    for (const std::string& item : list.items) left.push_back(item.substr(3, 1));
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(list.currentIndex, c.expectedCurrent);
    EXPECT_EQ(select, c.select);
  }
}

TEST(PlaylistEdit, PastingAfterTheFocusedRow) {
  // Three files after row 2 of 5 while item 4 plays: the playing item becomes row 7.
  PlaylistModel list = Model(5, 3);
  EXPECT_EQ(InsertPlaylistItems(list, 1, {"/p/a.mp3", "/p/b.mp3", "/p/c.mp3"}), 2);
  EXPECT_EQ(list.currentIndex, 6);
  EXPECT_EQ(list.items[6], "/m/3.mp3");
  EXPECT_EQ(list.items[2], "/p/a.mp3");
  // The current item before the insertion point stays; no focus inserts at the end.
  list = Model(5, 1);
  EXPECT_EQ(InsertPlaylistItems(list, 1, {"/p/a.mp3"}), 2);
  EXPECT_EQ(list.currentIndex, 1);
  EXPECT_EQ(InsertPlaylistItems(list, -1, {"/p/z.mp3"}), 6);
  EXPECT_EQ(list.items.back(), "/p/z.mp3");
}

TEST(PlaylistEdit, MovingKeepsTheCurrentIndexOnItsItem) {
  PlaylistModel list = Model(5, 2);
  EXPECT_EQ(MovePlaylistItemsUp(list, {2}), std::vector<int>{1});  // the playing item itself
  EXPECT_EQ(list.currentIndex, 1);
  EXPECT_EQ(list.items[1], "/m/2.mp3");
  EXPECT_EQ(MovePlaylistItemsDown(list, {0, 3}), (std::vector<int>{1, 4}));  // the item above it moves past it
  EXPECT_EQ(list.currentIndex, 0);
  EXPECT_EQ(list.items, (Items{"/m/2.mp3", "/m/0.mp3", "/m/1.mp3", "/m/4.mp3", "/m/3.mp3"}));
  EXPECT_EQ(MovePlaylistItemsUp(list, {1, 2}), (std::vector<int>{0, 1}));  // a block moves over the playing item
  EXPECT_EQ(list.currentIndex, 2);
  EXPECT_EQ(list.items[2], "/m/2.mp3");
  // At the edges nothing moves.
  const Items before = list.items;
  EXPECT_TRUE(MovePlaylistItemsUp(list, {0, 3}).empty());
  EXPECT_TRUE(MovePlaylistItemsDown(list, {4}).empty());
  EXPECT_TRUE(MovePlaylistItemsDown(list, {}).empty());
  EXPECT_EQ(list.items, before);
  EXPECT_EQ(PlaylistRowText(2, "/m/Song.mp3"), "3. Song.mp3");
  EXPECT_EQ(PlaylistRowText(0, "http://radio.test/live/stream"), "1. stream");
}

// --- Recent files

TEST(RecentFiles, NewestFirstTenAtMostCaseInsensitive) {
  Settings() = AppSettings{};
  AddRecentFile("/m/a.mp3");
  AddRecentFile("/m/b.mp3");
  AddRecentFile("/m/a.mp3");
  EXPECT_EQ(Settings().recentFiles, (Items{"/m/a.mp3", "/m/b.mp3"}));
  AddRecentFile("/M/B.MP3");  // differs only in case: replaces the older entry
  AddRecentFile("/m/été.ogg");
  AddRecentFile("/m/ÉTÉ.OGG");
  AddRecentFile("http://radio.test/live.mp3");
  AddRecentFile("");
  EXPECT_EQ(Settings().recentFiles, (Items{"/m/ÉTÉ.OGG", "/M/B.MP3", "/m/a.mp3"}));
  for (int i = 0; i < 11; ++i) AddRecentFile("/n/" + std::to_string(i) + ".mp3");
  ASSERT_EQ(Settings().recentFiles.size(), 10u);
  EXPECT_EQ(Settings().recentFiles.front(), "/n/10.mp3");
  EXPECT_EQ(Settings().recentFiles.back(), "/n/1.mp3");

  EXPECT_EQ(RecentMenuLabel(0, "/m/Tom & Jerry.mp3"), "&1 Tom && Jerry.mp3");
  EXPECT_EQ(RecentMenuLabel(8, "/m/x.mp3"), "&9 x.mp3");
  EXPECT_EQ(RecentMenuLabel(9, "/m/tenth.mp3"), "&0 tenth.mp3");
  EXPECT_FALSE(OpenRecentFile(10));
  Settings() = AppSettings{};
}

}  // namespace
}  // namespace sonavik
