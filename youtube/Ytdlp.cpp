/*
 * Finds the yt-dlp program, builds its argument lists and runs it as a child process with a time
 * limit. LocateYtdlp or SetYtdlpPath must put a path in force before a run can start; the path
 * sits behind a mutex because workers read it while the GUI thread may replace it. The argument
 * functions only build vectors, which callers pass to RunYtdlp or RunYtdlpProcess. One atomic flag
 * both stops runs in progress and refuses new ones until it is reset.
 */
#include "youtube/Ytdlp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "i18n/Translate.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Utf.h"
#include "playback/VideoOpen.h"
#include "storage/Services.h"
#include "storage/Settings.h"

namespace sonavik {

namespace {

// The alternatives between slashes are tried from left to right, and the first that the video
// offers is used.
constexpr const char* kAudioFormat = "bestaudio[ext=m4a]/bestaudio[acodec=aac]/140";
constexpr size_t kOutputLimit = 16u << 20;

std::mutex pathMutex;
// --- guarded by pathMutex
std::string ytdlpPath;

// Its address is handed to each run, so setting it reaches processes that are already going.
std::atomic<bool> cancelRuns{false};
// Zero means no override; a positive value replaces the limit of every job.
std::atomic<long long> testLimitMs{0};

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a program counts. The regular-file test is needed
  // because folders usually carry the execute permission as well.
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string SearchPath(const char* name) {
  const char* path = std::getenv("PATH");
  // The fallback applies only when PATH is not set at all; a PATH that is set but empty finds
  // nothing.
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    std::string folder(rest.substr(0, colon));
    // Moves on before the folder is judged, so skipped entries cannot repeat the loop.
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    if (folder.empty() || folder[0] != '/') continue;  // a relative entry would depend on the current folder
    const std::string candidate = folder + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return {};
}

// The two flags differ only in where "--no-overwrites" stands in the vector; with both false it is
// absent and yt-dlp's own default applies.
std::vector<std::string> DownloadArgs(bool noOverwritesFirst, bool noOverwritesLast, const std::string& outputTemplate,
                                      const std::string& videoId) {
  std::vector<std::string> args{"-f", kAudioFormat, "--no-playlist", "--no-progress", "--no-warnings", "--quiet"};
  if (noOverwritesFirst) args.push_back("--no-overwrites");
  args.push_back("--embed-chapters");
  if (noOverwritesLast) args.push_back("--no-overwrites");
  // "--" ends the options, so what follows is read as an address even if it began with a dash.
  args.insert(args.end(), {"-o", outputTemplate, "--", YouTubeWatchUrl(videoId)});
  return args;
}

}  // namespace

// ---- location ---------------------------------------------------------------------------------

std::string OwnYtdlpPath() { return DataDir() + "/yt-dlp"; }

void LocateYtdlp() {
  std::string found;
  for (const std::string& candidate :
       {OwnYtdlpPath(), ExecutableDir() + "/lib/yt-dlp", ExecutableDir() + "/yt-dlp"}) {
    if (IsExecutableFile(candidate)) {
      found = candidate;
      break;
    }
  }
  if (found.empty()) found = SearchPath("yt-dlp");
  // Called even when nothing was found, so that an outdated path is replaced by the empty one.
  SetYtdlpPath(found);
}

std::string YtdlpPath() {
  std::lock_guard lock(pathMutex);
  return ytdlpPath;
}

void SetYtdlpPath(const std::string& path) {
  {
    // The lock covers just the string. The settings and the video player are updated after it is
    // released and are not protected by it, hence the GUI thread rule.
    std::lock_guard lock(pathMutex);
    ytdlpPath = path;
  }
  Settings().ytdlpPath = path;
  // The video player's YouTube support runs the same tool.
  SetVideoYtdlpPath(path);
}

// Tests existence only, not the execute permission that LocateYtdlp asks for, so a path set
// directly may pass here and still not run.
bool IsYtdlpAvailable() {
  const std::string path = YtdlpPath();
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

// ---- running ----------------------------------------------------------------------------------

std::chrono::milliseconds YtdlpTimeLimit(YtdlpJob job) {
  // Read on each call, so a changed test limit applies from the next run.
  if (const long long test = testLimitMs.load(); test > 0) return std::chrono::milliseconds(test);
  switch (job) {
    case YtdlpJob::Search: return std::chrono::minutes(2);
    case YtdlpJob::Download: return std::chrono::minutes(10);
    case YtdlpJob::Version: return std::chrono::seconds(10);
  }
  return std::chrono::minutes(2);
}

void SetYtdlpTimeLimitForTesting(std::chrono::milliseconds limit) { testLimitMs = limit.count(); }

YtdlpRun RunYtdlpProcess(const std::vector<std::string>& arguments, YtdlpJob job) {
  YtdlpRun run;
  // The defaults go back unchanged: not started, exit code -1, no output. `cancelled` stays false
  // here too, so a run refused in advance looks like a missing tool.
  if (cancelRuns || !IsYtdlpAvailable()) return run;
  std::vector<std::string> argv;
  argv.reserve(arguments.size() + 1);
  // The program's own path comes first as argv[0]; the caller's arguments follow in order.
  argv.push_back(YtdlpPath());
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const ProcessResult result = RunProcessGroup(argv, YtdlpTimeLimit(job), kOutputLimit, &cancelRuns);
  run.started = result.started;
  run.timedOut = result.timedOut;
  run.cancelled = result.cancelled;
  run.exitCode = result.exitCode;
  // The size cap may cut a multi-byte character in two, so the text is repaired before anyone
  // parses or shows it.
  run.output = MakeValidUtf8(result.output);
  return run;
}

// Drops the exit code and the timeout and cancel marks; callers that must tell a failure from
// silence use RunYtdlpProcess.
std::string RunYtdlp(const std::vector<std::string>& arguments, YtdlpJob job) {
  return RunYtdlpProcess(arguments, job).output;
}

void CancelYtdlpRuns() { cancelRuns = true; }
void ResetYtdlpCancel() { cancelRuns = false; }
bool YtdlpRunsCancelled() { return cancelRuns; }
const std::atomic<bool>& YtdlpCancelFlag() { return cancelRuns; }

// ---- arguments --------------------------------------------------------------------------------

std::string SanitizeArgument(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '"':
      case '%':
      case '&':
      case '<':
      case '>':
      case '^':
      // Dropped without a substitute: "AC&DC" becomes "ACDC". Spaces and non-ASCII bytes pass
      // through.
      case '|': break;
      default: out.push_back(c);
    }
  }
  return out;
}

bool IsValidYouTubeId(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id) {
    // Explicit ranges keep the result independent of the locale, unlike isalnum.
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string EscapeOutputTemplate(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    out.push_back(c);
    // yt-dlp reads "%" as the start of a template field, so "50% off" must be passed as "50%% off"
    // to come out as "50% off".
    if (c == '%') out.push_back('%');
  }
  return out;
}

std::string YouTubeWatchUrl(const std::string& videoId) {
  return ServiceBase(Service::YouTubeWeb) + "/watch?v=" + videoId;
}

std::string YouTubePlaylistUrl(const std::string& listId) {
  return ServiceBase(Service::YouTubeWeb) + "/playlist?list=" + listId;
}

std::vector<std::string> SearchArgs(int count, const std::string& query) {
  // A count of 50 and the query "cats" give "ytsearch50:cats". The flat listing avoids opening
  // each video, and the JSON comes one object per line, as ParseYtdlpEntries expects.
  return {"--flat-playlist", "--dump-json", "--", "ytsearch" + std::to_string(count) + ":" + SanitizeArgument(query)};
}

std::vector<std::string> PlaylistArgs(const std::string& listId) {
  return {"--flat-playlist", "--dump-json", "--", YouTubePlaylistUrl(listId)};
}

std::vector<std::string> CacheDownloadArgs(const std::string& outputTemplate, const std::string& videoId) {
  return DownloadArgs(false, false, outputTemplate, videoId);
}

std::vector<std::string> RefreshDownloadArgs(const std::string& outputTemplate, const std::string& videoId) {
  return DownloadArgs(false, true, outputTemplate, videoId);
}

// Saving leaves a file that already exists under the target name untouched.
std::vector<std::string> SaveDownloadArgs(const std::string& outputTemplate, const std::string& videoId) {
  return DownloadArgs(true, false, outputTemplate, videoId);
}

std::vector<std::string> StreamUrlArgs(const std::string& videoId) {
  return {"-f", kAudioFormat, "--no-playlist", "--no-warnings", "--get-url", "--", YouTubeWatchUrl(videoId)};
}

std::vector<std::string> VersionArgs() { return {"--version"}; }

// ---- the test report --------------------------------------------------------------------------

YtdlpTestReport TestYouTubePlayback(bool videoEngine, const std::string& logPath) {
  YtdlpTestReport report;
  report.caption = Tr("Test YouTube playback");
  if (!IsYtdlpAvailable()) {
    report.text = Tr("The YouTube extractor was not found. Please reinstall Sonavik.");
    return report;
  }
  // Set before the run, so a tool that is present but does not work can be told from a missing
  // one.
  report.found = true;
  const YtdlpRun run = RunYtdlpProcess(VersionArgs(), YtdlpJob::Version);
  std::string version = run.output;
  // The printed version ends with a line break, which would split the report text and make blank
  // output look like a version.
  while (!version.empty() && (version.back() == '\n' || version.back() == '\r' || version.back() == ' ')) {
    version.pop_back();
  }
  // A run can start and still print nothing, for example when the time limit ends it first; both
  // cases get the same message.
  if (!run.started || version.empty()) {
    report.text = Tr("The YouTube extractor was found but failed to run. Please reinstall Sonavik.");
    return report;
  }
  report.ok = true;
  report.text = Tr("The YouTube extractor is working.\n\n") + Tr("Version: ") + version + "\n" + Tr("Video engine: ") +
                (videoEngine ? Tr("available") : Tr("not available")) + "\n\n" +
                Tr("If a YouTube video still fails, check the log file at:\n") + logPath;
  return report;
}

}  // namespace sonavik
