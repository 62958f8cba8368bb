// The audio cache on disk (downloads through the fake tool, markers, refresh files,
// trimming, clearing) and saving into the Downloads folder.
#include "youtube/Cache.h"

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <thread>

#include "platform/Paths.h"
#include "tests/WaitUntil.h"
#include "tests/youtube/YouTubeHarness.h"

namespace sonavik::test {
namespace {

// The order of the two members matters: env_ is built from dir_, so the folder has to exist first,
// and reverse destruction ends the environment before the folder goes.
class YouTubeCache : public ::testing::Test {
 protected:
  TempDir dir_;
  YouTubeEnvironment env_{dir_};
};

TEST_F(YouTubeCache, DownloadsOnceIntoAFolderWithPercentInItsPath) {
  // "%(title)s" is a field in the tool's output template. Passed on raw it would be filled in and
  // the file would land in another folder, so the expected path keeps it letter for letter.
  setenv("XDG_CACHE_HOME", (dir_ / "100%(title)s cache").c_str(), 1);
  std::string path;
  ASSERT_TRUE(DownloadToCache("abc_1", path));
  EXPECT_EQ(path, dir_ / "100%(title)s cache/Sonavik/YouTubeCache/yt-abc_1.m4a");
  EXPECT_EQ(ReadFile(path), "fake audio abc_1");
  EXPECT_TRUE(HasChapterMarker("abc_1"));
  ASSERT_TRUE(DownloadToCache("abc_1", path));
  EXPECT_EQ(env_.Calls().size(), 1u) << "a cached video is not fetched again";

  // Ids that are not ids never reach the tool or a file name.
  for (const char* bad : {"../../x", "a b", "", "x\nrm"}) EXPECT_FALSE(DownloadToCache(bad, path)) << bad;
  EXPECT_EQ(env_.Calls().size(), 1u);
  // An extension outside the six known ones counts as failed.
  setenv("FAKE_YTDLP_EXT", "mkv", 1);
  EXPECT_FALSE(DownloadToCache("other", path));
  setenv("FAKE_YTDLP_MODE", "fail", 1);
  EXPECT_FALSE(DownloadToCache("failing", path));
}

TEST_F(YouTubeCache, FindsExtensionsInOrderAndPromotesRefreshFiles) {
  const std::string folder = YouTubeCacheFolder();
  WriteFile(folder + "/yt-v1.webm", "old webm");
  WriteFile(folder + "/yt-v1.mp3", "old mp3");
  // The extension decides when an id has several files: mp3 is looked for before webm.
  EXPECT_EQ(FindCachedFile("v1"), folder + "/yt-v1.mp3");
  std::filesystem::create_directory(folder + "/yt-v2.m4a");  // a folder is not a file
  EXPECT_EQ(FindCachedFile("v2"), "");

  // The refresh is fetched beside the cached file under a name of its own, so the old entry stays
  // playable until it is promoted.
  DownloadRefresh("v1");
  const std::vector<std::string> calls = env_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  // The log quotes each argument and separates them with commas, so this one search also pins the
  // order of the flags and the value that follows "-o".
  EXPECT_NE(calls[0].find("\"--embed-chapters\", \"--no-overwrites\", \"-o\", \"" + folder +
                          "/yt-v1.refresh.%(ext)s\""),
            std::string::npos)
      << calls[0];
  ASSERT_EQ(FindRefreshFile("v1"), folder + "/yt-v1.refresh.m4a");
  // The refresh is an m4a while the entry found is an mp3, so a rename alone would leave both.
  // Promotion has to delete the mp3 as well, and the new m4a then comes before the webm in the
  // lookup.
  PromoteRefreshFile("v1");
  EXPECT_EQ(FindRefreshFile("v1"), "");
  EXPECT_EQ(FindCachedFile("v1"), folder + "/yt-v1.m4a");
  EXPECT_EQ(ReadFile(folder + "/yt-v1.m4a"), "fake audio v1");
  EXPECT_FALSE(std::filesystem::exists(folder + "/yt-v1.mp3"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/yt-v1.webm")) << "only the file that was found is replaced";
  // Playback takes an entry without this marker for an old one and refreshes it, so promotion has
  // to leave the marker behind.
  EXPECT_TRUE(HasChapterMarker("v1"));
}

// Trimming goes by age, and files written in quick succession may be too close to order, so each
// gets an explicit time. The time is set after the write, because writing would change it again.
void WriteSized(const std::string& path, size_t bytes, time_t written) {
  WriteFile(path, std::string(bytes, 'x'));
  const utimbuf times{written, written};
  utime(path.c_str(), &times);
}

TEST_F(YouTubeCache, TrimsOldestFirstAndClearsEverything) {
  const std::string folder = YouTubeCacheFolder();
  constexpr size_t MiB = 1048576;
  WriteSized(folder + "/yt-old.m4a", 2 * MiB, 1000);
  // The empty marker is one second newer than its audio, which puts it between "old" and "mid" in
  // the order of deletion.
  WriteSized(folder + "/yt-old.v2", 0, 1001);
  WriteSized(folder + "/yt-mid.m4a", MiB, 2000);
  WriteSized(folder + "/yt-new.m4a", MiB + MiB / 2, 3000);
  WriteSized(folder + "/yt-new.m4a.part", MiB / 2, 3001);
  // This file and the next are dated before all the others, so a trim that failed to skip them
  // would delete them first.
  WriteSized(folder + "/other.m4a", 3 * MiB, 10);  // not ours
  WriteSized(folder + "/yt-noext", MiB, 10);       // not "yt-*.*"
  std::filesystem::create_directory(folder + "/yt-dir.d");
  // 2 + 0 + 1 + 1.5 + 0.5 MiB: the partial download counts, while the two foreign files and the
  // folder do not.
  EXPECT_EQ(CacheSize(), 5 * MiB);

  // A limit of 0 deletes nothing although 5 MiB are there, so it means no limit and not an empty
  // cache.
  EXPECT_EQ(TrimCache(0), 0);
  // The limit is in MiB and the result is a number of files. The total goes 5, 3, 3, 2: the empty
  // marker frees nothing but is still counted.
  EXPECT_EQ(TrimCache(2), 3);  // old, its marker and mid go: 2 MiB remain
  EXPECT_FALSE(std::filesystem::exists(folder + "/yt-mid.m4a"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/yt-new.m4a"));
  EXPECT_EQ(CacheSize(), 2 * MiB);
  // A cache exactly at its limit is within it.
  EXPECT_EQ(TrimCache(2), 0);

  // The two files left are yt-new.m4a and its partial download.
  EXPECT_EQ(ClearCache(), 2);
  EXPECT_EQ(CacheSize(), 0u);
  EXPECT_TRUE(std::filesystem::exists(folder + "/other.m4a"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/yt-noext"));
  // The name fits "yt-*.*", so only its being a folder keeps it out of the size, the trim and the
  // clearing.
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/yt-dir.d"));
}

TEST(YouTubeFileNames, SanitizeVideoFileName) {
  struct Case {
    std::string title;
    std::string name;
  } cases[] = {
      {"AC/DC: Live?", "AC DC  Live"},
      {"  \"Quoted\" <a|b>*\\ ", "Quoted   a b"},
      {"tab\there\x01\x1f", "tabhere"},
      {"", "video"},
      {"..", "video"},
      {"???", "video"},
      {"100% caf\xC3\xA9", "100% caf\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(SanitizeVideoFileName(c.title), c.name) << c.title;
  EXPECT_EQ(SanitizeVideoFileName(std::string(300, 'a')).size(), 150u);
  std::string wide;
  for (int i = 0; i < 120; ++i) wide += "\xE6\x97\xA5";  // three bytes each
  // 120 characters make 360 bytes. 200 is not a multiple of 3, so a cut at exactly 200 bytes would
  // split a character; the longest result that passes is 198 bytes.
  const std::string cut = SanitizeVideoFileName(wide);
  EXPECT_LE(cut.size(), 200u);
  EXPECT_EQ(cut.size() % 3, 0u) << "cut at a character boundary";
}

TEST_F(YouTubeCache, DownloadsIntoTheDownloadsFolder) {
  std::string path;
  ASSERT_TRUE(DownloadToFolder("abc", "AC/DC: 100% Live?", path));
  EXPECT_EQ(path, DownloadsDir() + "/Sonavik/YouTube/AC DC  100% Live.m4a");
  EXPECT_EQ(ReadFile(path), "fake audio abc");
  // The fixed part of the template is escaped, so "%" reaches the file name as it is.
  EXPECT_NE(env_.Calls()[0].find("100%% Live.%(ext)s"), std::string::npos) << env_.Calls()[0];
  setenv("FAKE_YTDLP_EXT", "mkv", 1);
  EXPECT_FALSE(DownloadToFolder("def", "Other", path));
  EXPECT_FALSE(DownloadToFolder("../x", "Bad id", path));
}

// Saves run with --no-overwrites, so the tool can succeed without writing when the name exists. A
// free name therefore has to be chosen beforehand, and the contents prove that the returned path
// is this run's own file.
TEST_F(YouTubeCache, ASaveNeverReportsAFileItDidNotWrite) {
  const std::string folder = DownloadsDir() + "/Sonavik/YouTube/";
  std::filesystem::create_directories(folder);
  WriteFile(folder + "Episode 1.m4a", "mine");
  WriteFile(folder + "Talk.webm", "mine too");
  WriteFile(folder + "Half.m4a.part", "resumable");
  struct Case {
    const char* id;
    const char* title;
    const char* name;
  } cases[] = {
      {"v1", "Episode 1", "Episode 1 (2).m4a"},  // the name is taken
      {"v2", "Episode 1", "Episode 1 (3).m4a"},  // a same-titled video
      {"v1", "Episode 1", "Episode 1 (4).m4a"},  // the same video again
      {"v3", "Talk", "Talk (2).m4a"},            // any known extension takes the name
      {"v4", "Half", "Half (2).m4a"},            // so does a partial download
  };
  // The cases build on each other: every save leaves a file that takes its name from the next,
  // hence (2), (3), (4). Their order matters.
  for (const Case& c : cases) {
    std::string path;
    ASSERT_TRUE(DownloadToFolder(c.id, c.title, path)) << c.name;
    EXPECT_EQ(path, folder + c.name);
    EXPECT_EQ(ReadFile(path), std::string("fake audio ") + c.id);
  }
  EXPECT_EQ(ReadFile(folder + "Episode 1.m4a"), "mine");
  EXPECT_EQ(ReadFile(folder + "Talk.webm"), "mine too");

  // A failing tool is a failure, even when a file of the name exists.
  setenv("FAKE_YTDLP_MODE", "fail-download", 1);
  // Starts out non-empty, so the check below proves that a failed save clears the path.
  std::string path = "stale";
  EXPECT_FALSE(DownloadToFolder("v5", "Episode 1", path));
  EXPECT_EQ(path, "");
  // (5) is the next free number after the saves above, the name this failed run would have used.
  EXPECT_FALSE(std::filesystem::exists(folder + "Episode 1 (5).m4a"));

  // So is a tool that writes its file and then fails (a post-processing error).
  const std::string failing = dir_ / "write-then-fail";
  // The script keeps the value after "-o", puts m4a in place of the extension field, writes "half"
  // there and exits with 1.
  WriteFile(failing,
            "#!/bin/sh\n"
            "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=\"$2\"; shift; done\n"
            "printf half > \"$(printf %s \"$out\" | sed 's/%(ext)s$/m4a/')\"\n"
            "exit 1\n");
  chmod(failing.c_str(), 0755);
  SetYtdlpPath(failing);
  // The file does appear on disk, so its presence alone must not count as success.
  EXPECT_FALSE(DownloadToFolder("v6", "Fresh", path));
  EXPECT_EQ(ReadFile(folder + "Fresh.m4a"), "half") << "the stand-in ran";
}

// Neither save has written its file when the other picks a name, so looking at the disk is not
// enough to keep them apart.
TEST_F(YouTubeCache, SavesRunningAtOnceWriteNamesOfTheirOwn) {
  const std::string gate = dir_ / "go";
  // The fake tool logs its call and then waits for this file, which holds both downloads open
  // together.
  setenv("FAKE_YTDLP_DOWNLOAD_WAIT", gate.c_str(), 1);
  std::string first, second;
  bool firstOk = false, secondOk = false;
  std::thread a([&] { firstOk = DownloadToFolder("v1", "Same title", first); });
  std::thread b([&] { secondOk = DownloadToFolder("v2", "Same title", second); });
  // The result is kept and asserted only after the joins: leaving the test here would destroy
  // running threads, which ends the program, and the gate must open before they can finish.
  const bool bothRunning = WaitUntil([&] { return env_.Calls().size() == 2; }, 60.0);
  WriteFile(gate, "");
  a.join();
  b.join();
  // The threads write the flags and paths without a lock, so these are read only after both joins.
  ASSERT_TRUE(bothRunning);
  ASSERT_TRUE(firstOk);
  ASSERT_TRUE(secondOk);
  EXPECT_NE(first, second);
  EXPECT_EQ(ReadFile(first), "fake audio v1");
  EXPECT_EQ(ReadFile(second), "fake audio v2");
}

}  // namespace
}  // namespace sonavik::test
