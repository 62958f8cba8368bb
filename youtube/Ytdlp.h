#pragma once
// The yt-dlp tool: where it is, how it is run, and the fixed argument vectors of every
// YouTube command. yt-dlp is never linked; it runs as a child process with an argument
// vector (no shell), standard input from /dev/null and standard output and error on one
// pipe, in a process group of its own that is killed when its time limit passes or the
// program closes.
//
// Threads: LocateYtdlp and SetYtdlpPath on the GUI thread (the updater hands its path over
// through the GUI dispatch); everything else on any thread. RunYtdlp blocks its caller.
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace sonavik {

// ---- location ---------------------------------------------------------------------------------
// The program's own copy: DataDir() + "/yt-dlp".
std::string OwnYtdlpPath();
// Looks in order at the own copy, "lib/yt-dlp" beside the executable, "yt-dlp" beside the
// executable, then every folder of PATH; the first regular executable file wins. Sets the
// path in force (empty when none) and Settings().ytdlpPath. Says nothing.
void LocateYtdlp();
// The path in force (a copy; empty when none).
std::string YtdlpPath();
// Replaces the path in force and Settings().ytdlpPath (GUI thread: the updater's hand-over).
void SetYtdlpPath(const std::string& path);
// The path is not empty and something exists there (looked at anew every time).
bool IsYtdlpAvailable();

// ---- running ----------------------------------------------------------------------------------
// How long a run may last before its process group is killed.
enum class YtdlpJob {
  Search,    // searches and playlist listings: 2 minutes
  Download,  // audio downloads: 10 minutes
  Version,   // the version report: 10 seconds
};
std::chrono::milliseconds YtdlpTimeLimit(YtdlpJob job);
// Tests shorten the limits; zero restores the defaults.
void SetYtdlpTimeLimitForTesting(std::chrono::milliseconds limit);

struct YtdlpRun {
  bool started = false;
  bool timedOut = false;
  bool cancelled = false;
  int exitCode = -1;
  std::string output;  // standard output and error as written, UTF-8 (invalid bytes replaced)
};
// Runs yt-dlp with `arguments` (argv[1...]); started = false without starting anything when
// the tool is not available. Output is capped at 16 MiB.
YtdlpRun RunYtdlpProcess(const std::vector<std::string>& arguments, YtdlpJob job);
// The output text only; empty when nothing ran or nothing was written.
std::string RunYtdlp(const std::vector<std::string>& arguments, YtdlpJob job = YtdlpJob::Search);

// Kills every running yt-dlp process group and refuses new runs (program exit). Any thread.
void CancelYtdlpRuns();
// Allows runs again (tests, after CancelYtdlpRuns).
void ResetYtdlpCancel();
bool YtdlpRunsCancelled();
// The flag that workers of the YouTube module look at to stop early.
const std::atomic<bool>& YtdlpCancelFlag();

// ---- arguments --------------------------------------------------------------------------------
// `text` without double quotes, "%", "&", "<", ">", "^" and "|"; everything else in order.
std::string SanitizeArgument(std::string_view text);
// A video or list id usable in a command and a file name: 1 to 64 of A-Z a-z 0-9 "_" "-".
bool IsValidYouTubeId(std::string_view id);
// "%" written as "%%", for the fixed part of an output template.
std::string EscapeOutputTemplate(std::string_view text);

// YouTubeWeb service + "/watch?v=" + id, and + "/playlist?list=" + id.
std::string YouTubeWatchUrl(const std::string& videoId);
std::string YouTubePlaylistUrl(const std::string& listId);

std::vector<std::string> SearchArgs(int count, const std::string& query);
std::vector<std::string> PlaylistArgs(const std::string& listId);
// `outputTemplate` is a full path ending in ".%(ext)s", its fixed part already escaped.
std::vector<std::string> CacheDownloadArgs(const std::string& outputTemplate, const std::string& videoId);
std::vector<std::string> RefreshDownloadArgs(const std::string& outputTemplate, const std::string& videoId);
std::vector<std::string> SaveDownloadArgs(const std::string& outputTemplate, const std::string& videoId);
// The address of the audio format that the downloads choose, printed on one line: what the
// audio engine streams while the download runs.
std::vector<std::string> StreamUrlArgs(const std::string& videoId);
std::vector<std::string> VersionArgs();

// ---- the Help menu's test report --------------------------------------------------------------
struct YtdlpTestReport {
  bool ok = false;       // the tool ran and printed a version
  bool found = false;    // the tool was found
  std::string caption;   // "Test YouTube playback", translated
  std::string text;      // the whole message, translated
};
// Runs `yt-dlp --version` (10 s) and builds the report. `videoEngine` says whether the video
// engine can be loaded; `logPath` is the log file named at the end.
YtdlpTestReport TestYouTubePlayback(bool videoEngine, const std::string& logPath);

}  // namespace sonavik
