#pragma once
// The program's release check: asks the release API ([Services] AppUpdateApi) for the list
// of releases, reads the newest one, compares its version with the running build and picks
// the files a portable copy needs to update itself.
//
// Release files. A release carries, among any other assets:
//   - the portable build for Linux, named "Sonavik-<version>-linux-<arch>.tar.gz" (arch as
//     `uname -m` gives it, e.g. x86_64 or aarch64): a gzip-compressed tar archive holding one
//     top-level folder whose content is the program folder (the "sonavik" executable, "lib",
//     "docs");
//   - "SHA256SUMS": lines "<64 hex digits>  <file name>" as sha256sum writes them. The
//     archive is installed only when its SHA-256 is the one written there.
// Download addresses are taken from the release with their scheme and host replaced by the
// [Services] AppUpdateDownload address (paths and queries kept), so every release file comes
// from the configured download host.
//
// Threads: CheckForUpdate blocks (network) and runs on a worker thread; the other functions
// are pure and may run anywhere.
#include <atomic>
#include <string>
#include <string_view>

namespace sonavik {

// What one check found; handed by value from the worker to the GUI thread.
struct UpdateCheckResult {
  bool updateAvailable = false;  // the release is newer than the running build
  std::string latestVersion;     // version of the newest release ("1.40")
  std::string latestCommit;      // commit id found in its notes, or empty
  std::string archiveUrl;        // the Linux archive of the portable build, or empty
  std::string archiveName;       // its file name, as listed in the checksum file
  std::string checksumUrl;       // the release's SHA256SUMS file, or empty
  std::string pageUrl;           // the release's web page, or empty
  std::string releaseNotes;      // the "body" text of the release (escapes decoded)
  std::string errorText;         // translated error message; empty when the check worked
  bool silent = false;           // the check was started automatically
};

// Version text and seven-digit commit of the running build (the commit may be empty when the
// build did not come from a git checkout).
const char* RunningVersion();
const char* RunningCommit();

// "uname -m" of the machine the build is for ("x86_64", "aarch64", ...).
const char* RunningArchitecture();

// The archive name a release must carry for `version` on this architecture.
std::string ExpectedArchiveName(std::string_view version);

// True when version `a` is newer than `b`: each is read as numbers separated by "." after one
// optional leading "v" or "V", up to the first other character; the shorter list is padded
// with zeros and the first differing number decides.
bool IsNewerVersion(std::string_view a, std::string_view b);

// Reads the answer of the release API (a JSON array of releases, newest first: its first
// object is read; its "tag_name", "html_url", "body" and "assets" with their "name" and
// "browser_download_url", strings only) as the check does, for the given running identity. errorText is set (translated) when there is no
// release or no Linux download; download addresses are rebased on `downloadBase`.
UpdateCheckResult ParseReleaseList(std::string_view text, std::string_view runningVersion,
                                   std::string_view runningCommit, std::string_view downloadBase);

// The whole check: fetches "/repos/brindlecap/Sonavik/releases" from the AppUpdateApi
// address and parses it for the running build. A transfer failure, an empty answer or an
// HTTP error status gives the connection error text. Worker thread; once `cancel` (optional)
// is set, the request ends soon.
UpdateCheckResult CheckForUpdate(const std::atomic<bool>* cancel = nullptr);

// True for the addresses the updater may fetch from: https, or http to this machine
// (127.0.0.1, ::1, localhost) for local mirrors and tests.
bool IsUpdateAddressAllowed(std::string_view url);

// `url` with its scheme, user information, host and port replaced by `base` ("scheme://host
// [:port]"); empty when `url` is not an absolute http or https address.
std::string RebaseUrl(std::string_view url, std::string_view base);

}  // namespace sonavik
