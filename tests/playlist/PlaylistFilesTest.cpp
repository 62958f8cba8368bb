#include "playlist/PlaylistFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "../TestUtil.h"

namespace sonavik {
namespace {

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(PlaylistFiles, RecognisedByExtension) {
  EXPECT_TRUE(IsPlaylistFile("/a/b.M3U"));
  EXPECT_TRUE(IsPlaylistFile("list.m3u8"));
  EXPECT_TRUE(IsPlaylistFile("x.PLS"));
  EXPECT_FALSE(IsPlaylistFile("song.mp3"));
  EXPECT_FALSE(IsPlaylistFile("/folder.m3u/song"));
}

TEST(PlaylistFiles, M3uEntriesResolveAgainstTheListsFolder) {
  test::TempDir dir;
  const std::string bom = "\xEF\xBB\xBF";
  test::WriteFile(dir / "crlf.m3u8", bom + "#EXTM3U\r\n#EXTINF:12,Title\r\n  Music\\a.mp3  \r\n\r\nHTTP://Radio.test/live\r\n/abs/b.ogg\r\n");
  test::WriteFile(dir / "lf.m3u", "Music\\a.mp3\nHTTP://Radio.test/live\n/abs/b.ogg\n");
  // "é" in the Windows code page, not valid UTF-8.
  test::WriteFile(dir / "ansi.m3u", "caf\xE9.mp3\n");
  const std::vector<std::string> expected = {dir / "Music/a.mp3", "HTTP://Radio.test/live", "/abs/b.ogg"};
  EXPECT_EQ(ReadPlaylistFile(dir / "crlf.m3u8"), expected);
  EXPECT_EQ(ReadPlaylistFile(dir / "lf.m3u"), expected);
  EXPECT_EQ(ReadPlaylistFile(dir / "ansi.m3u"), std::vector<std::string>{dir / "café.mp3"});
  EXPECT_TRUE(ReadPlaylistFile(dir / "missing.m3u").empty());
}

TEST(PlaylistFiles, PlsStopsAtTheFirstGapAndFoldersExpand) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "album/disc2");
  for (const char* name : {"album/1.mp3", "album/cover.jpg", "album/disc2/2.flac", "album/notes.mod"}) {
    test::WriteFile(dir / name, "");
  }
  symlink((dir / "album").c_str(), (dir / "album/disc2/loop").c_str());  // skipped, no endless walk
  test::WriteFile(dir / "list.pls", "[playlist]\nFile1=album\nFile2=http://x.test/s\nFile4=never.mp3\nNumberOfEntries=4\n");
  const std::vector<std::string> entries = ReadPlaylistFile(dir / "list.pls");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(Sorted({entries[0], entries[1]}), Sorted({dir / "album/1.mp3", dir / "album/disc2/2.flac"}));
  EXPECT_EQ(entries[2], "http://x.test/s");
}

TEST(PlaylistFiles, FolderOfAFileKeepsTheOpenedFile) {
  test::TempDir dir;
  for (const char* name : {"a.mp3", "b.flac", "c.txt", "tune.mod"}) test::WriteFile(dir / name, "");
  std::vector<std::string> list;
  const int index = LoadFolderOfFile(dir / "b.flac", list);
  EXPECT_EQ(Sorted(list), Sorted({dir / "a.mp3", dir / "b.flac"}));
  EXPECT_EQ(list[index], dir / "b.flac");
  // A file whose type a folder scan leaves out is still in the list and plays.
  const int modIndex = LoadFolderOfFile(dir / "tune.mod", list);
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(list[modIndex], dir / "tune.mod");
}

}  // namespace
}  // namespace sonavik
