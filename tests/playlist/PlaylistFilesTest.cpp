#include "playlist/PlaylistFiles.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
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

// An entry holding a zero byte would be "the playlist's folder" to the system, and the scan
// of a folder holding two sub-folders under such a name branched at every level down to
// depth 32. Such entries name no file: they are left out, and the rest of the list reads.
TEST(PlaylistFiles, EntriesHoldingAZeroByteAreLeftOut) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  const std::string nul(1, '\0');
  test::WriteFile(dir / "list.m3u", nul + "\n" + "a" + nul + "x\nsong.mp3\n");
  test::WriteFile(dir / "list.pls", "[playlist]\nFile1=" + nul + "\nFile2=song.mp3\n");
  for (const char* name : {"list.m3u", "list.pls"}) {
    SCOPED_TRACE(name);
    const std::string path = dir / name;
    ASSERT_TRUE(test::FinishesInChild([&] { return ReadPlaylistFile(path).size() == 1; }));
    EXPECT_EQ(ReadPlaylistFile(path), std::vector<std::string>{dir / "song.mp3"});
  }
  std::vector<std::string> found;
  ScanFolderRecursive(dir.path() + "/" + nul, found);
  EXPECT_TRUE(found.empty());
}

// A folder mounted inside itself: the scan lists it once, by device and inode, whatever
// path leads there. Needs a private mount namespace, so it runs in a child and is skipped
// where the system does not allow one.
TEST(PlaylistFiles, FolderScanEntersEachFolderOnce) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "music/loop");
  std::filesystem::create_directories(dir / "music/more");
  test::WriteFile(dir / "music/a.mp3", "");
  const std::string music = dir / "music";
  const int code = test::ExitCodeOfChild([&] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(music.c_str(), (music + "/loop").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(music.c_str(), (music + "/more").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return 77;
    }
    std::vector<std::string> found;
    ScanFolderRecursive(music, found);
    return found == std::vector<std::string>{music + "/a.mp3"} ? 0 : 1;
  });
  if (code == 77) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(code, 0) << "the scan listed a folder more than once, or did not end";
}

// The PLS reader keeps the results of reading the file as an initialisation file.
TEST(PlaylistFiles, PlsReadsAsAnInitialisationFile) {
  test::TempDir dir;
  const std::string longName(5000, 'n');
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> expected;  // relative entries, or URLs
  };
  const std::vector<Case> cases = {
      {"keys and sections in any case, white space, quotes, CRLF",
       "\xEF\xBB\xBF[ PlayList ]\r\n  file1 = \"a.mp3\"  \r\nFILE2='b.mp3'\r\nFile3=\"c.mp3'\r\n", {"a.mp3", "b.mp3", "\"c.mp3'"}},
      {"first of duplicate keys and sections", "[playlist]\nFile1=a.mp3\nFile1=x.mp3\n[other]\nFile2=y.mp3\n"
                                               "[playlist]\nFile2=z.mp3\n", {"a.mp3"}},
      {"only File1 to File1000, spelt as the number",
       "[playlist]\nFile1=a.mp3\nFile02=x.mp3\nFile+2=x.mp3\nFile2=b.mp3\nFile1001=x.mp3\n", {"a.mp3", "b.mp3"}},
      {"empty value stops", "[playlist]\nFile1=a.mp3\nFile2=  \nFile3=c.mp3\n", {"a.mp3"}},
      {"comments, keys before the section, equals in the value",
       "File1=x.mp3\n[playlist]\n;File1=y.mp3\n#File1=y.mp3\nFile1=a=b.mp3\n", {"a=b.mp3"}},
      {"header without its bracket", "[playlist\nFile1=a.mp3\n", {"a.mp3"}},
      {"no section", "File1=a.mp3\n", {}},
      {"last line without its end", "[playlist]\nFile1=http://x.test/s", {"http://x.test/s"}},
      {"value cut to the reader's buffer", "[playlist]\nFile1=" + longName + "\n", {longName.substr(0, 4095)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFile(dir / "list.pls", c.text);
    std::vector<std::string> expected;
    for (const std::string& entry : c.expected) expected.push_back(entry.rfind("http", 0) == 0 ? entry : dir / entry);
    EXPECT_EQ(ReadPlsFile(dir / "list.pls"), expected);
  }
}

// Long lines of an M3U are read in pieces of the reader's buffer, each a line of its own.
TEST(PlaylistFiles, M3uLongLinesReadInPieces) {
  test::TempDir dir;
  const std::string first(4095, 'a');
  const std::string second(10, 'b');
  test::WriteFile(dir / "long.m3u", first + second + "\n" + first + "\n\n#" + first + "\n");
  EXPECT_EQ(ReadM3uFile(dir / "long.m3u"),
            (std::vector<std::string>{dir / first, dir / second, dir / first, dir / "a"}));
}

// Reading is linear in the size of the file: a 40 MB list whose entries follow a
// million other sections and keys reads in one pass (it took minutes when every key was
// looked up from the start).
TEST(PlaylistFiles, LargePlsReadsInOnePass) {
  test::TempDir dir;
  {
    std::ofstream out(dir / "big.pls", std::ios::binary);
    for (int i = 0; i < 1000000; ++i) out << "[s" << i << "]\nTitle" << i << "=Some title of a track\n";
    out << "[playlist]\n";
    for (int i = 0; i < 200000; ++i) out << "Title" << i << "=Some title\nLength" << i << "=123\n";
    for (int i = 1000; i >= 1; --i) out << "File" << i << "=http://x.test/" << i << "\n";
  }
  const std::string path = dir / "big.pls";
  ASSERT_TRUE(test::FinishesInChild([&] { return ReadPlsFile(path).size() == 1000; }));
  const std::vector<std::string> entries = ReadPlsFile(path);
  ASSERT_EQ(entries.size(), 1000u);
  EXPECT_EQ(entries.front(), "http://x.test/1");
  EXPECT_EQ(entries.back(), "http://x.test/1000");
}

}  // namespace
}  // namespace sonavik
