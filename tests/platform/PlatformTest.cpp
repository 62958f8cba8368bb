/*
 * Exercises the platform helpers through their visible results: folders looked up from the
 * environment, files written whole, secrets sealed and opened, text converted, and child programs
 * run under a time limit. The folder tests change environment variables of the whole test process
 * and leave them changed, so a test that reads one has to set it first. The secret test likewise
 * redirects the key file for the whole process and has to undo that at its end. Files are written
 * inside temporary folders, so no test touches the user's own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../TestUtil.h"
#include "platform/Paths.h"
#include "platform/SecretBox.h"
#include "platform/Utf.h"

namespace sonavik {
namespace {

TEST(Paths, XdgFoldersFollowTheEnvironmentAndIgnoreRelativeValues) {
  // HOME is the base of the fallbacks below, so it is fixed first.
  setenv("HOME", "/home/tester", 1);
  setenv("XDG_CONFIG_HOME", "/cfg/", 1);
  // A relative value counts as unset: DataDir falls back to .local/share under HOME, just as
  // StateDir falls back when its variable is missing.
  setenv("XDG_DATA_HOME", "relative/data", 1);
  unsetenv("XDG_STATE_HOME");
  setenv("XDG_CACHE_HOME", "/cache", 1);
  setenv("TMPDIR", "/var/tmp", 1);
  // The trailing slash of "/cfg/" must not end up doubled.
  EXPECT_EQ(ConfigDir(), "/cfg/Sonavik");
  EXPECT_EQ(DataDir(), "/home/tester/.local/share/Sonavik");
  EXPECT_EQ(StateDir(), "/home/tester/.local/state/Sonavik");
  EXPECT_EQ(CacheDir(), "/cache/Sonavik");
  EXPECT_EQ(TempDir(), "/var/tmp");
  EXPECT_EQ(MusicDir(), "/home/tester/Music");
}

TEST(Paths, UserDirsComeFromUserDirsFile) {
  test::TempDir dir;
  setenv("HOME", dir.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  // The file is looked up in XDG_CONFIG_HOME. A leading $HOME is expanded, and an absolute path is
  // taken as it is.
  test::WriteFile(dir / "user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Musique\"\nXDG_DOWNLOAD_DIR=\"/srv/dl\"\n");
  EXPECT_EQ(MusicDir(), dir / "Musique");
  EXPECT_EQ(DownloadsDir(), "/srv/dl");
}

TEST(Paths, ExecutableDirIsTheTestBinaryFolder) {
  EXPECT_EQ(ExecutableDir(), std::string(SONAVIK_BINARY_DIR) + "/bin");
}

TEST(Paths, AtomicWriteReplacesWholeFiles) {
  test::TempDir dir;
  const std::string path = dir / "f.txt";
  ASSERT_TRUE(WriteFileAtomic(path, "one"));
  // The mode has to hold for a file that already exists, not just for a new one.
  ASSERT_TRUE(WriteFileAtomic(path, "two", 0600));
  EXPECT_EQ(test::ReadFile(path), "two");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A write does not create the folder it needs; MakeDirs does, with all levels between.
  EXPECT_FALSE(WriteFileAtomic(dir / "missing-folder/f.txt", "x"));
  EXPECT_TRUE(MakeDirs(dir / "a/b/c"));
}

TEST(SecretBox, RoundTripAndTampering) {
  test::TempDir dir;
  SetSecretKeyPathForTesting(dir / "k");
  const std::string sealed = ProtectSecret("my key");
  EXPECT_TRUE(IsProtectedSecret(sealed));
  // Equal secrets seal to different texts, so sealed texts cannot be compared to see whether a
  // secret changed.
  EXPECT_NE(ProtectSecret("my key"), sealed) << "a fresh nonce every time";
  std::string plain;
  EXPECT_TRUE(UnprotectSecret(sealed, plain));
  EXPECT_EQ(plain, "my key");
  // Text that was never sealed opens as itself and counts as success.
  EXPECT_TRUE(UnprotectSecret("plain value", plain));
  EXPECT_EQ(plain, "plain value");
  std::string tampered = sealed;
  // The new character always differs from the old one, or the text would still open.
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(UnprotectSecret(tampered, plain));
  // A failed opening empties the output, which still held "plain value" from the call before.
  EXPECT_EQ(plain, "");
  EXPECT_FALSE(UnprotectSecret("protected:@@@", plain));
  EXPECT_EQ(ProtectSecret(""), "");
  SetSecretKeyPathForTesting("");
}

TEST(Utf, ConvertsAndCountsUtf16Units) {
  EXPECT_EQ(Utf8ToUtf16("é€𝄞"), u"é€𝄞");
  EXPECT_EQ(Utf16ToUtf8(u"é€𝄞"), "é€𝄞");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf8ToUtf16("a\xC3"), u"a\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD");  // an encoded surrogate
  // A limit of 3 would split the pair at units 3 and 4, so the whole character goes and two units
  // are left.
  EXPECT_EQ(TruncateUtf16Units("ab𝄞c", 3), "ab");  // the clef takes two units
  EXPECT_EQ(TruncateUtf16Units("ab𝄞c", 4), "ab𝄞");
}

}  // namespace
}  // namespace sonavik

#include "platform/Process.h"

namespace sonavik {
namespace {

TEST(Utf, DecodesJsonStringEscapes) {
  const struct {
    const char* raw;
    const char* text;
  } cases[] = {
      {R"(plain é)", "plain é"},
      {R"(\"q\" \\ \/ a\tb\nc)", "\"q\" \\ / a\tb\nc"},
      {R"(Caf\u00e9 \u20AC)", "Café €"},
      {R"(\ud834\udd1e)", "𝄞"},           // a surrogate pair is one character
      {R"(\ud834 x)", "\xEF\xBF\xBD x"},    // an unpaired half is replaced
      {R"(\udd1e)", "\xEF\xBF\xBD"},
      {R"(\x41 \u12 \)", R"(\x41 \u12 \)"},  // not escapes: kept as written
  };
  // The inputs are raw strings, so their backslashes reach the function unread by the compiler.
  for (const auto& c : cases) EXPECT_EQ(UnescapeJsonString(c.raw), c.text) << c.raw;
}

// Long runs keep their two ends; short words, spaces and whole characters stay as they were.
TEST(Utf, ShortensLongRunsForBoxes) {
  const std::string address = "http://host/" + std::string(5000, 'a') + "/end.mp3";
  const std::string shown = ShortenLongRuns("Cannot play " + address + " now", 40);
  EXPECT_EQ(shown, "Cannot play http://host/aaaaaaaa\u2026aaaaaaaaaaaa/end.mp3 now");
  EXPECT_EQ(ShortenLongRuns("short words  stay\tas they are", 40), "short words  stay\tas they are");
  // "é" is two bytes: a cut never lands inside it.
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "\xc3\xa9";
  // A limit of 11 gives each end 5 bytes, which hold two whole letters of 2 bytes; the fifth byte
  // is given up.
  const std::string cut = ShortenLongRuns(accents, 11);
  EXPECT_EQ(cut, "\xc3\xa9\xc3\xa9\u2026\xc3\xa9\xc3\xa9");
  EXPECT_EQ(MakeValidUtf8(cut), cut);
}

TEST(Process, RunsWithoutAShellAndCapturesBothStreams) {
  const ProcessResult r = RunProcess({"sh", "-c", "echo out; echo err >&2; exit 3"}, std::chrono::seconds(10));
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.output, "out\nerr\n");
  // An argument is one argument: no shell sees it.
  const ProcessResult echo = RunProcess({"echo", "a; rm -rf /nonexistent $(id)"}, std::chrono::seconds(10));
  EXPECT_EQ(echo.output, "a; rm -rf /nonexistent $(id)\n");
  EXPECT_EQ(RunProcess({"cat"}, std::chrono::seconds(10)).output, "") << "stdin is /dev/null";
}

TEST(Process, MissingProgramsAndTimeLimits) {
  // The started flag tells a program that could not be run from one that ran and failed.
  EXPECT_FALSE(RunProcess({"/nonexistent/program"}, std::chrono::seconds(1)).started);
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult r = RunProcess({"sleep", "30"}, std::chrono::milliseconds(300));
  EXPECT_TRUE(r.timedOut);
  // The bound is loose for slow machines, yet far below the 30 seconds of the sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace sonavik
