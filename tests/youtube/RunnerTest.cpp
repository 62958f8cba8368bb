// The yt-dlp runner: finding the tool, the argument vectors, output capture, time limits and
// cancellation at exit.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/WaitUntil.h"
#include "i18n/Translate.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "storage/Settings.h"
#include "tests/youtube/YouTubeHarness.h"

namespace sonavik::test {
namespace {

using Clock = std::chrono::steady_clock;

TEST(YtdlpArguments, SanitizeValidateAndEscape) {
  // Unwanted characters are dropped, not replaced, so the spaces around them stay: "50% & <c>"
  // becomes "50", two spaces and "c". Parentheses, "!" and UTF-8 letters pass.
  EXPECT_EQ(SanitizeArgument("a \"b\" 50% & <c> ^d| caf\xC3\xA9 (e)!"), "a b 50  c d caf\xC3\xA9 (e)!");
  struct IdCase {
    const char* id;
    bool valid;
  } ids[] = {{"dQw4w9WgXcQ", true}, {"PL-_x9", true}, {"", false}, {"a/b", false}, {"..", false},
             {"a b", false},        {"id;rm", false}, {"\xC3\xA9", false}};
  for (const IdCase& c : ids) EXPECT_EQ(IsValidYouTubeId(c.id), c.valid) << c.id;
  // Every character here is allowed, so the length alone makes the id invalid.
  EXPECT_FALSE(IsValidYouTubeId(std::string(65, 'a')));
  // In the tool's output template "%%" stands for one plain percent sign.
  EXPECT_EQ(EscapeOutputTemplate("/home/u/100%/x"), "/home/u/100%%/x");
}

TEST(YtdlpArguments, EveryCommandIsAnArgumentVector) {
  IniFile ini;
  // The service addresses are shared by the whole process. A local one makes the expected watch
  // and playlist addresses independent of the defaults.
  ini.Set("Services", ServiceKey(Service::YouTubeWeb), "http://127.0.0.1:8");
  ReadServices(ini);
  const std::string watch = "http://127.0.0.1:8/watch?v=abc";
  using V = std::vector<std::string>;
  // Everything after "--" is an operand, so text from outside is not read as an option. The count
  // goes into the search prefix, and dropping the quotes and "&" leaves two spaces.
  EXPECT_EQ(SearchArgs(50, "-rf \"x\" & y"), (V{"--flat-playlist", "--dump-json", "--", "ytsearch50:-rf x  y"}));
  EXPECT_EQ(PlaylistArgs("PL1"), (V{"--flat-playlist", "--dump-json", "--", "http://127.0.0.1:8/playlist?list=PL1"}));
  const V head{"-f", "bestaudio[ext=m4a]/bestaudio[acodec=aac]/140", "--no-playlist", "--no-progress",
               "--no-warnings", "--quiet"};
  // The three kinds of download share the head and the tail and differ only in these middle flags.
  auto with = [&](V middle) {
    V all = head;
    all.insert(all.end(), middle.begin(), middle.end());
    all.insert(all.end(), {"-o", "/c/yt-abc.%(ext)s", "--", watch});
    return all;
  };
  EXPECT_EQ(CacheDownloadArgs("/c/yt-abc.%(ext)s", "abc"), with({"--embed-chapters"}));
  EXPECT_EQ(RefreshDownloadArgs("/c/yt-abc.%(ext)s", "abc"), with({"--embed-chapters", "--no-overwrites"}));
  // The same two flags as a refresh but in the other order; comparing vectors is exact about
  // order.
  EXPECT_EQ(SaveDownloadArgs("/c/yt-abc.%(ext)s", "abc"), with({"--no-overwrites", "--embed-chapters"}));
  EXPECT_EQ(VersionArgs(), V{"--version"});
  // Reads the services again from an empty ini, so the local address does not carry over into
  // later tests.
  ReadServices(IniFile());
}

class YtdlpRunner : public ::testing::Test {
 protected:
  TempDir dir_;
  YouTubeEnvironment env_{dir_};
};

TEST_F(YtdlpRunner, LocatesTheOwnCopyFirstThenPath) {
  const std::string pathDir = dir_ / "bin";
  std::filesystem::create_directories(pathDir);
  std::filesystem::copy_file(FakeYtdlp(), pathDir + "/yt-dlp");
  const char* oldPath = getenv("PATH");
  // Copied before PATH is changed, because setenv may invalidate the pointer that getenv returned.
  const std::string savedPath = oldPath ? oldPath : "";
  // The prepared folder stands before the system ones, so a yt-dlp installed on the machine is not
  // found first. The relative entry ahead of it must not be chosen.
  setenv("PATH", ("relative:" + pathDir + ":/usr/bin:/bin").c_str(), 1);
  Settings().ytdlpPath = "/somewhere/else/yt-dlp";  // a stored path has no say
  LocateYtdlp();
  EXPECT_EQ(YtdlpPath(), pathDir + "/yt-dlp");
  // Locating also overwrites the stored path with what it found.
  EXPECT_EQ(Settings().ytdlpPath, pathDir + "/yt-dlp");

  MakeDirs(DataDir());
  std::filesystem::copy_file(FakeYtdlp(), OwnYtdlpPath());
  LocateYtdlp();
  // Both copies exist now, and the own one wins over PATH.
  EXPECT_EQ(YtdlpPath(), OwnYtdlpPath());

  std::filesystem::remove(OwnYtdlpPath());
  EXPECT_FALSE(IsYtdlpAvailable()) << "looked at anew before every use";
  std::filesystem::remove(pathDir + "/yt-dlp");
  LocateYtdlp();
  // The machine may have a yt-dlp in the system folders, so the case without a tool is checked
  // only when none was found.
  if (YtdlpPath().empty()) {
    EXPECT_EQ(RunYtdlp(VersionArgs()), "");
  }
  setenv("PATH", savedPath.c_str(), 1);
}

TEST_F(YtdlpRunner, OutputOfBothStreamsAndNothingWithoutTheTool) {
  EXPECT_EQ(RunYtdlp(VersionArgs()), "2026.01.01\n");
  setenv("FAKE_YTDLP_MODE", "stderr", 1);
  // In this mode the tool writes an error to its error stream. It arrives in the same output
  // string, with no "{" that could be taken for the start of a JSON entry.
  const YtdlpRun run = RunYtdlpProcess(SearchArgs(5, "x"), YtdlpJob::Search);
  EXPECT_TRUE(run.started);
  EXPECT_NE(run.output.find("Traceback"), std::string::npos);
  EXPECT_EQ(run.output.find('{'), std::string::npos);
  // An empty path means there is no tool: the run reports that it never started, and the short
  // form gives an empty string.
  SetYtdlpPath("");
  EXPECT_FALSE(RunYtdlpProcess(VersionArgs(), YtdlpJob::Version).started);
  EXPECT_EQ(RunYtdlp(VersionArgs()), "");
}

// The child's own helper (a "sleep 600" it started) must go with it.
bool HelperSleepGone(const std::string& marker) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string cmdline = ReadFile(entry.path().string() + "/cmdline");
    const std::string environ = ReadFile(entry.path().string() + "/environ");
    // The kernel separates arguments in cmdline with NUL bytes. The NUL is added as a single
    // character because a literal would end there, and "\0" followed by "600" would be read as a
    // longer octal escape.
    const std::string sleeping = std::string("sleep") + '\0' + "600";
    // Children inherit the environment, so the log path inside this test's own folder tells its
    // helper from any other "sleep 600" on the machine.
    if (cmdline.rfind(sleeping, 0) == 0 && environ.find(marker) != std::string::npos) {
      const std::string stat = ReadFile(entry.path().string() + "/stat");
      // A killed process stays listed until its parent collects it. The state letter follows the
      // ")" that closes the command name, and Z means it is already dead.
      if (stat.find(") Z") == std::string::npos) return false;
    }
  }
  return true;
}

TEST_F(YtdlpRunner, AHungToolEndsAtItsLimitAndAtExit) {
  setenv("FAKE_YTDLP_MODE", "hang", 1);
  const std::string marker = "FAKE_YTDLP_LOG=" + (dir_ / "calls.log");
  SetYtdlpTimeLimitForTesting(std::chrono::milliseconds(1500));
  auto start = Clock::now();
  const YtdlpRun limited = RunYtdlpProcess(SearchArgs(5, "x"), YtdlpJob::Search);
  EXPECT_TRUE(limited.started);
  EXPECT_TRUE(limited.timedOut);
  // Far above the 1.5 second limit to allow for a slow machine, yet far below the helper's 600
  // seconds.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  EXPECT_TRUE(WaitUntil([&] { return HelperSleepGone(marker); }));

  // At exit: a run with the full limit is cancelled from the GUI thread and ends at once.
  SetYtdlpTimeLimitForTesting(std::chrono::milliseconds(0));
  YtdlpRun cancelled;
  // The run that timed out has already logged its call, so the wait below looks for one more than
  // this and not for any call at all.
  const size_t before = env_.Calls().size();
  std::thread worker([&] { cancelled = RunYtdlpProcess(SearchArgs(5, "x"), YtdlpJob::Download); });
  // Not an ASSERT, since returning with the thread unjoined would end the program. The wait also
  // makes sure that the cancel meets a running tool and not one still to be started.
  EXPECT_TRUE(WaitUntil([&] { return env_.Calls().size() > before; }, 60.0)) << "the tool is running";
  start = Clock::now();
  CancelYtdlpRuns();
  worker.join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_TRUE(WaitUntil([&] { return HelperSleepGone(marker); }));
  // Cancelling stays in force for later runs too, so this comes last in the test.
  EXPECT_FALSE(RunYtdlpProcess(VersionArgs(), YtdlpJob::Version).started) << "no new runs after exit began";
}

TEST(YtdlpProcess, TheChildGetsOnlyItsThreeStreams) {
  // A descriptor opened without close-on-exec, as some libraries do.
  const int leaked = open("/dev/null", O_RDONLY);
  // Below 3 it would be one of the standard streams, or -1 for a failed open, and the listing
  // could not show a leak.
  ASSERT_GE(leaked, 3);
  const std::atomic<bool> never{false};
  // "$$" is the shell's own process id, so the listing shows what the started child holds. The
  // cancel flag stays false throughout.
  const ProcessResult result =
      RunProcessGroup({"sh", "-c", "ls /proc/$$/fd"}, std::chrono::seconds(60), 4096, &never);
  close(leaked);
  EXPECT_EQ(result.output, "0\n1\n2\n");
}

TEST_F(YtdlpRunner, TestReportSaysWhatHappened) {
  RegisterAllTexts();
  // The report is compared word for word, so the texts must be registered and the language fixed
  // first.
  SetLanguage("en");
  // The first argument says whether the video engine is there; it changes only a line of the text
  // here, and the report is still ok.
  YtdlpTestReport report = TestYouTubePlayback(false, "/state/sonavik.log");
  EXPECT_TRUE(report.ok);
  EXPECT_EQ(report.caption, "Test YouTube playback");
  EXPECT_EQ(report.text,
            "The YouTube extractor is working.\n\nVersion: 2026.01.01\nVideo engine: not available\n\n"
            "If a YouTube video still fails, check the log file at:\n/state/sonavik.log");
  const std::string silent = dir_ / "silent";
  // Exits with 0 but prints nothing: a clean exit without a version is reported as found but not
  // working.
  WriteFile(silent, "#!/bin/sh\nexit 0\n");
  chmod(silent.c_str(), 0755);
  SetYtdlpPath(silent);
  report = TestYouTubePlayback(true, "/x");
  EXPECT_FALSE(report.ok);
  EXPECT_TRUE(report.found);
  EXPECT_EQ(report.text, "The YouTube extractor was found but failed to run. Please reinstall Sonavik.");
  SetYtdlpPath("");
  report = TestYouTubePlayback(true, "/x");
  EXPECT_FALSE(report.found);
  EXPECT_EQ(report.text, "The YouTube extractor was not found. Please reinstall Sonavik.");
}

}  // namespace
}  // namespace sonavik::test
