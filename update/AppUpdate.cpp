/*
 * Asks the release host for its release list and decides whether the newest entry is an update for
 * this machine. CheckForUpdate fetches the text and hands it to ParseReleaseList with the running
 * version and commit; the parser makes no request itself. There the version and commit are read
 * from the release notes, ChooseAssets picks the archive and checksum addresses, and versions are
 * compared only when both were found. Addresses taken from the release are moved to the configured
 * download base by RebaseUrl. A failure comes back as errorText in the result.
 */
#include "update/AppUpdate.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include "i18n/Translate.h"
#include "platform/Log.h"
#include "storage/HttpFetch.h"
#include "storage/JsonReader.h"
#include "storage/Services.h"
#include "update/UpdateDownload.h"

#ifndef SONAVIK_VERSION
// Used when the build defines no version; a release with any number above zero then counts as
// newer.
#define SONAVIK_VERSION "0.0.0"
#endif
#ifndef SONAVIK_COMMIT
// An empty commit switches off the comparison of rebuilt releases in ParseReleaseList.
#define SONAVIK_COMMIT ""
#endif

namespace sonavik {

namespace {

constexpr const char* kReleasesPath = "/repos/brindlecap/Sonavik/releases";
constexpr const char* kConnectError = "Failed to connect to GitHub. Please check your internet connection.";

std::string Lower(std::string_view text) {
  std::string out(text);
  // The inner cast is needed because std::tolower is undefined for negative values, which a plain
  // char can hold for non-ASCII bytes.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// ---- Reading the release ----------------------------------------------------------------

// The run of characters of `allowed` that follows the first `prefix` that has one.
std::string FirstRunAfter(std::string_view text, std::string_view prefix, std::string_view allowed) {
  // A prefix followed by nothing usable is passed over. In "commit message, commit 3fa9c12" the
  // first "commit " is followed by "m", which is no hex digit, so the second one supplies
  // "3fa9c12".
  for (size_t at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, at + 1)) {
    size_t end = at + prefix.size();
    while (end < text.size() && allowed.find(text[end]) != std::string_view::npos) ++end;
    if (end > at + prefix.size()) return std::string(text.substr(at + prefix.size(), end - at - prefix.size()));
  }
  return {};
}

bool Contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

bool EndsWith(const std::string& text, std::string_view end) {
  // The length is compared first, since the subtraction would wrap around for a text shorter than
  // the ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The Linux archive for this architecture and the checksum file among the assets.
void ChooseAssets(const JsonValue& release, std::string_view downloadBase, UpdateCheckResult& result) {
  // Without a list of assets both addresses stay as they were, and ParseReleaseList reports that
  // there is no Linux download.
  const JsonValue* assets = JsonMember(release, "assets");
  if (!assets || !assets->is_array()) return;
  const std::string arch = Lower(RunningArchitecture());
  for (const JsonValue& asset : *assets) {
    // Matching uses the lower-case copy, while archiveName keeps the spelling of the release.
    const std::string rawName = JsonString(asset, "name");
    const std::string name = Lower(rawName);
    const std::string url = RebaseUrl(JsonString(asset, "browser_download_url"), downloadBase);
    // RebaseUrl gives an empty string for an address that is missing or not http(s); such an asset
    // is skipped.
    if (url.empty()) continue;
    if (name == "sha256sums" || name == "sha256sums.txt") {
      result.checksumUrl = url;
      continue;
    }
    // Builds for other systems never match: only a Linux tarball for this machine.
    if (Contains(name, "windows") || Contains(name, "macos") || Contains(name, "darwin")) continue;
    if (Contains(name, "linux") && Contains(name, arch) && EndsWith(name, ".tar.gz")) {
      result.archiveUrl = url;  // a later one replaces an earlier one
      result.archiveName = rawName;
    }
  }
}

// Reads the leading dotted numbers and stops at the first other character: "v1.10.2-beta" gives 1,
// 10, 2. Text without a leading number gives an empty list, which IsNewerVersion pads with zeros.
std::vector<long long> VersionNumbers(std::string_view text) {
  std::vector<long long> numbers;
  size_t i = 0;
  if (i < text.size() && (text[i] == 'v' || text[i] == 'V')) ++i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    long long value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      // The limit is tested before multiplying, so the value stays below 10^12 and cannot
      // overflow. Further digits are still consumed, or they would be read as the next part.
      if (value < 100000000000LL) value = value * 10 + (text[i] - '0');  // absurd numbers saturate
      ++i;
    }
    numbers.push_back(value);
    if (i < text.size() && text[i] == '.') {
      ++i;
    } else {
      break;
    }
  }
  return numbers;
}

bool IsLoopbackHost(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace

const char* RunningVersion() { return SONAVIK_VERSION; }
const char* RunningCommit() { return SONAVIK_COMMIT; }

const char* RunningArchitecture() {
  // Static so that uname is asked once and the returned pointer stays valid for the life of the
  // program.
  static const std::string machine = [] {
    utsname name{};
    return uname(&name) == 0 ? std::string(name.machine) : std::string("x86_64");
  }();
  return machine.c_str();
}

std::string ExpectedArchiveName(std::string_view version) {
  return "Sonavik-" + std::string(version) + "-linux-" + RunningArchitecture() + ".tar.gz";
}

bool IsNewerVersion(std::string_view a, std::string_view b) {
  std::vector<long long> x = VersionNumbers(a);
  std::vector<long long> y = VersionNumbers(b);
  const size_t n = std::max(x.size(), y.size());
  x.resize(n, 0);
  y.resize(n, 0);
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return x[i] > y[i];
  }
  return false;
}

std::string RebaseUrl(std::string_view url, std::string_view base) {
  const std::string lower = Lower(url.substr(0, 8));
  size_t from = 0;
  if (lower.rfind("https://", 0) == 0) {
    from = 8;
  } else if (lower.rfind("http://", 0) == 0) {
    from = 7;
  } else {
    return {};
  }
  const size_t pathStart = url.find_first_of("/?#", from);
  if (pathStart == from) return {};  // no host
  const std::string_view rest = pathStart == std::string_view::npos ? std::string_view() : url.substr(pathStart);
  return std::string(base) + std::string(rest);
}

// Accepts https for any host, but plain http only for this machine itself, as a local test server
// needs.
bool IsUpdateAddressAllowed(std::string_view url) {
  const std::string lower = Lower(url);
  if (lower.rfind("https://", 0) == 0) return lower.size() > 8;
  if (lower.rfind("http://", 0) != 0) return false;
  std::string_view authority = std::string_view(lower).substr(7);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Text before an "@" is user information and the real host follows it, so "localhost:80@other"
  // would otherwise be read as localhost.
  if (authority.find('@') != std::string_view::npos) return false;
  // Strip the port: after the last ":" unless it belongs to a bracketed IPv6 literal.
  const size_t colon = authority.rfind(':');
  // In "[::1]:8080" no bracket follows the last colon, so the port is cut. In "[::1]" the last
  // colon lies inside the brackets and the text is kept whole.
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    authority = authority.substr(0, colon);
  }
  return IsLoopbackHost(authority);
}

UpdateCheckResult ParseReleaseList(std::string_view text, std::string_view runningVersion,
                                   std::string_view runningCommit, std::string_view downloadBase) {
  UpdateCheckResult result;
  // The newest release is the first object of the list.
  JsonValue list;
  const JsonValue* newest = nullptr;
  if (ReadJson(text, list) && list.is_array()) {
    const auto first = std::find_if(list.begin(), list.end(), [](const JsonValue& v) { return v.is_object(); });
    // This points into list, which therefore has to live until the end of the function.
    if (first != list.end()) newest = &*first;
  }
  if (!newest) {
    result.errorText = TrUtf8("No releases found.");
    return result;
  }
  const JsonValue& release = *newest;
  result.releaseNotes = JsonString(release, "body");
  const std::string tag = JsonString(release, "tag_name");
  result.pageUrl = RebaseUrl(JsonString(release, "html_url"), downloadBase);
  result.latestCommit = FirstRunAfter(result.releaseNotes, "commit ", "0123456789abcdef");
  result.latestVersion = FirstRunAfter(result.releaseNotes, "**Version:** ", "0123456789.");
  // The version line in the notes takes precedence; the tag is only the fallback.
  if (result.latestVersion.empty()) result.latestVersion = tag;
  if (!result.latestVersion.empty() && (result.latestVersion[0] == 'v' || result.latestVersion[0] == 'V')) {
    result.latestVersion.erase(0, 1);
  }
  ChooseAssets(release, downloadBase, result);
  // An archive without a checksum file is treated like no archive at all.
  if (result.archiveUrl.empty() || result.checksumUrl.empty()) {
    result.errorText = TrUtf8("No Linux download available for this release.");
    return result;
  }
  result.updateAvailable = IsNewerVersion(result.latestVersion, runningVersion);
  // Neither version being newer means they are equal. The commits are then compared by their first
  // seven characters, so a short hash matches the full one; if either is unknown, no update is
  // offered.
  if (!result.updateAvailable && !IsNewerVersion(runningVersion, result.latestVersion) &&
      !result.latestCommit.empty() && !runningCommit.empty()) {
    // The same version rebuilt from another commit.
    result.updateAvailable = result.latestCommit.substr(0, 7) != runningCommit.substr(0, 7);
  }
  return result;
}

UpdateCheckResult CheckForUpdate(const std::atomic<bool>* cancel) {
  std::string text;
  const std::string url = ServiceBase(Service::AppUpdateApi) + kReleasesPath;
  // An empty body counts as a failed fetch, so it is reported as a connection error and not as an
  // empty release list.
  if (!FetchUpdateText(url, "Accept: application/vnd.github.v3+json", kTextBodyLimit, text, cancel) ||
      text.empty()) {
    LogText("UPDATE", "The release list could not be fetched");
    UpdateCheckResult result;
    result.errorText = TrUtf8(kConnectError);
    return result;
  }
  return ParseReleaseList(text, RunningVersion(), RunningCommit(), ServiceBase(Service::AppUpdateDownload));
}

}  // namespace sonavik
