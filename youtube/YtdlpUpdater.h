#pragma once
// Keeps the program's own copy of yt-dlp (OwnYtdlpPath) current: reads the latest
// release's tag from the release API, and when it differs from the tag installed last
// (YtdlpVersion in [YouTube]) or the copy is missing, downloads the release's Linux build
// and its SHA2-256SUMS into a private temporary folder beside the copy, checks the build's
// SHA-256 against that list, makes it executable and renames it over the copy. Only then
// is YtdlpVersion written and the new path handed to the GUI thread.
//
// The build is the "yt-dlp" zipapp when python3 is on PATH: one file for every processor,
// a few MB, and it starts at once (the standalone builds unpack themselves on every run,
// which every search and play would wait for). Without python3 the standalone build of the
// machine ("yt-dlp_linux", "yt-dlp_linux_aarch64", "yt-dlp_linux_armv7l") is taken.
//
// Threads: CheckAndUpdateYtdlp blocks (any thread, normally a YouTube worker); it stops
// early when the yt-dlp runs are cancelled (program exit). StartYtdlpUpdate on the GUI
// thread.
#include <string>

namespace sonavik {

enum class YtdlpUpdateOutcome {
  Updated,         // a new copy is in place
  UpToDate,        // the installed tag is the latest and the copy exists
  CheckFailed,     // the release information could not be read
  DownloadFailed,  // the build or its checksum list could not be downloaded or stored
  ChecksumFailed,  // the build did not match its published SHA-256
  NoBuild,         // no build for this machine
  Cancelled,
};

struct YtdlpUpdateResult {
  YtdlpUpdateOutcome outcome = YtdlpUpdateOutcome::CheckFailed;
  std::string tag;    // the latest release's tag, when it was read
  std::string path;   // the own copy, when Updated
  std::string asset;  // the build's file name
};

// The release tag of an API answer: the string after `"tag_name":` (white space allowed),
// kept only when it is 1-63 of letters, digits, ".", "_", "-".
std::string ParseReleaseTag(const std::string& answer);
// The build is checked against its line of SHA2-256SUMS with ChecksumFor (platform/Checksums.h).
// The build to download on this machine; "" when there is none.
std::string YtdlpAssetName();

YtdlpUpdateResult CheckAndUpdateYtdlp(bool force = false);

// Starts the check on a YouTube worker. `userAsked` false: the start-up check, after a
// 5-second pause, silent. True: says "Checking for yt-dlp update" and then the outcome in a
// message box. An Updated result hands the path to the YouTube runner on the GUI thread.
void StartYtdlpUpdate(bool userAsked);
// The text shown for a result the user asked for (translated).
std::string YtdlpUpdateMessage(const YtdlpUpdateResult& result);

}  // namespace sonavik
