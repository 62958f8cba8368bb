/*
 * Fetches the latest release tag over HTTP, compares it with the tag stored in the settings and,
 * if an install is needed, replaces the local executable. Control runs from StartYtdlpUpdate into
 * a worker, through CheckAndUpdateYtdlp, and back to the GUI thread as a posted task. Each
 * download goes through Get, which feeds a Transfer describing the sink, the size limit and an
 * optional running hash. The order matters: checksum list, build, digest comparison, rename, then
 * the stored tag. One shared cancel flag is polled by the start-up wait, the transfers and Finish.
 */
#include "youtube/YtdlpUpdater.h"

#include <curl/curl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "i18n/Translate.h"
#include "platform/Checksums.h"
#include "platform/GuiDispatch.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/UiFacade.h"
#include "platform/net/CurlEasy.h"
#include "speech/Speech.h"
#include "storage/Services.h"
#include "storage/Settings.h"
#include "youtube/Workers.h"
#include "youtube/Ytdlp.h"

namespace sonavik {

namespace {

constexpr const char* kReleasePath = "/repos/yt-dlp/yt-dlp/releases/latest";
constexpr const char* kDownloadPath = "/yt-dlp/yt-dlp/releases/latest/download/";
// The limits are in bytes: 4u << 20 is 4 MiB, and the next two are 1 MiB and 256 MiB.
constexpr size_t kAnswerLimit = 4u << 20;
constexpr size_t kSumsLimit = 1u << 20;
constexpr size_t kBuildLimit = 256u << 20;

bool Cancelled() { return YtdlpCancelFlag().load(); }

// One GET into a sink, with the program's safe defaults; an https base keeps every hop on
// https. True for a complete 200 answer within `limit` bytes.
struct Transfer {
  size_t limit = 0;
  size_t received = 0;
  bool overflow = false;
  std::string* text = nullptr;        // one of the two sinks
  // Borrowed: the caller opens and closes the file, and must keep it and the hash state alive
  // until Get returns.
  FILE* file = nullptr;
  crypto_hash_sha256_state* hash = nullptr;
};

// libcurl calls this for each piece of the body. Returning a count other than the one offered
// makes the transfer fail with a write error, which is how the limit and a failed disk write stop
// it.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Tested before anything is stored, so a sink never holds more than `limit` bytes. With a limit
  // of 100 and 90 received, a piece of 10 is accepted and a piece of 11 ends the transfer.
  if (t->received + n > t->limit) {
    t->overflow = true;
    return 0;
  }
  t->received += n;
  if (t->text) t->text->append(data, n);
  if (t->file && std::fwrite(data, 1, n, t->file) != n) return 0;
  // Hashing the pieces as they arrive means the finished file need not be read again.
  if (t->hash) crypto_hash_sha256_update(t->hash, reinterpret_cast<const unsigned char*>(data), n);
  return n;
}

// A non-zero return makes libcurl abort the transfer, so a cancel also takes effect in the middle
// of a download.
int Progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return Cancelled() ? 1 : 0; }

bool Get(const std::string& url, Transfer& transfer) {
  CurlEasyPtr curl = NewCurlRequest(url.c_str());
  if (!curl) return false;
  if (url.rfind("https://", 0) == 0) {
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
  // Progress is called only while NOPROGRESS is off; without this line a cancel would not
  // interrupt the transfer.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, 15000L);
  // Together with the next line this gives up after 30 seconds below 1 byte per second. No total
  // time limit is set here, so a slow but moving download may continue.
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 30L);
  // Refuses a body whose announced size is above the limit; WriteBody counts the bytes that really
  // arrive, for answers that announce no size.
  curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.limit));
  const CURLcode code = curl_easy_perform(curl.get());
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // The body may already have reached the sink when this fails, so callers must not use the sink
  // after a false return.
  if (code != CURLE_OK || status != 200) {
    LogFormat("YTUPDATE", "request failed: %s (HTTP %ld)", curl_easy_strerror(code), status);
    return false;
  }
  return !transfer.overflow;
}

bool ExistsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A folder of our own (mode 0700) beside the copy, so the final rename stays on one file
// system; removed with its contents when the update ends.
class PrivateFolder {
 public:
  explicit PrivateFolder(const std::string& parent) {
    std::string pattern = parent + "/yt-dlp-update.XXXXXX";
    // mkdtemp fills in the XXXXXX inside the buffer. On failure path_ stays empty, which is what
    // the caller tests.
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~PrivateFolder() {
    if (path_.empty()) return;
    // rmdir removes only an empty folder, so a new file name used in it must be added to this
    // list. After a successful rename "/build" is already gone and its unlink simply fails.
    for (const char* name : {"/build", "/SHA2-256SUMS"}) unlink((path_ + name).c_str());
    rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

YtdlpUpdateResult Finish(YtdlpUpdateResult result, YtdlpUpdateOutcome outcome) {
  // A cancel wins over the given outcome, because an aborted transfer otherwise looks to the
  // caller like a failed check or download.
  result.outcome = Cancelled() ? YtdlpUpdateOutcome::Cancelled : outcome;
  return result;
}

void SayResult(const YtdlpUpdateResult& result) {
  const bool failed = result.outcome != YtdlpUpdateOutcome::Updated && result.outcome != YtdlpUpdateOutcome::UpToDate;
  const std::string text = YtdlpUpdateMessage(result);
  Speak(text);
  ShowMessage(text, Tr("yt-dlp update"), failed ? MessageIcon::Error : MessageIcon::Information);
}

}  // namespace

std::string ParseReleaseTag(const std::string& answer) {
  const size_t key = answer.find("\"tag_name\"");
  if (key == std::string::npos) return {};
  // 10 is the length of "tag_name" with its quotes. For `"tag_name": "1.2"` the colon is found at
  // 10 and the opening quote at 12, the closing quote is at 16, and substr(13, 3) gives 1.2.
  size_t at = answer.find_first_not_of(" \t\r\n", key + 10);
  if (at == std::string::npos || answer[at] != ':') return {};
  at = answer.find_first_not_of(" \t\r\n", at + 1);
  if (at == std::string::npos || answer[at] != '"') return {};
  const size_t end = answer.find('"', at + 1);
  if (end == std::string::npos) return {};
  const std::string tag = answer.substr(at + 1, end - at - 1);
  if (tag.empty() || tag.size() > 63) return {};
  // Escapes are not decoded: a backslash is outside the allowed set, so such a tag is rejected.
  // The cast is needed because isalnum is undefined for negative char values.
  for (const char c : tag) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return {};
  }
  return tag;
}

std::string YtdlpAssetName() {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/bin:/bin";
  // Walks the colon-separated folders. For "/usr/bin:/bin" `from` goes 0, 9, 14, and 14 is past
  // the size of 13, so the loop ends. Empty and relative entries are skipped.
  for (size_t from = 0; from <= rest.size();) {
    size_t colon = rest.find(':', from);
    if (colon == std::string::npos) colon = rest.size();
    const std::string folder = rest.substr(from, colon - from);
    from = colon + 1;
    if (!folder.empty() && folder[0] == '/' && access((folder + "/python3").c_str(), X_OK) == 0) return "yt-dlp";
  }
  utsname machine {};
  if (uname(&machine) != 0) return {};
  const std::string arch = machine.machine;
  if (arch == "x86_64") return "yt-dlp_linux";
  if (arch == "aarch64") return "yt-dlp_linux_aarch64";
  // A prefix test, since the machine name can carry a suffix, as in "armv7l".
  if (arch.rfind("armv7", 0) == 0) return "yt-dlp_linux_armv7l";
  return {};
}

YtdlpUpdateResult CheckAndUpdateYtdlp(bool force) {
  YtdlpUpdateResult result;
  // sodium_init returns 1 when it has run before, so only a negative value is a failure; the
  // result then keeps its default, CheckFailed.
  if (sodium_init() < 0) return result;
  std::string answer;
  Transfer release;
  release.limit = kAnswerLimit;
  release.text = &answer;
  if (!Get(ServiceBase(Service::YtdlpUpdateApi) + kReleasePath, release)) {
    return Finish(result, YtdlpUpdateOutcome::CheckFailed);
  }
  result.tag = ParseReleaseTag(answer);
  if (result.tag.empty()) return Finish(result, YtdlpUpdateOutcome::CheckFailed);

  const std::string target = OwnYtdlpPath();
  const std::string stored = ReadSettingsFile().GetString("YouTube", "YtdlpVersion", "", 64);
  // Tags are compared for equality, not order, so any different tag leads to an install. A missing
  // copy does too, even when the tags match.
  if (!force && result.tag == stored && ExistsFile(target)) return Finish(result, YtdlpUpdateOutcome::UpToDate);

  result.asset = YtdlpAssetName();
  if (result.asset.empty()) return Finish(result, YtdlpUpdateOutcome::NoBuild);
  if (!MakeDirs(DataDir())) return Finish(result, YtdlpUpdateOutcome::DownloadFailed);
  // Its destructor cleans up on every return below, whether the update succeeds or fails.
  PrivateFolder folder(DataDir());
  if (folder.path().empty()) return Finish(result, YtdlpUpdateOutcome::DownloadFailed);

  const std::string base = ServiceBase(Service::YtdlpUpdateDownload) + kDownloadPath;
  std::string sums;
  Transfer sumsTransfer;
  sumsTransfer.limit = kSumsLimit;
  sumsTransfer.text = &sums;
  if (!Get(base + "SHA2-256SUMS", sumsTransfer)) return Finish(result, YtdlpUpdateOutcome::DownloadFailed);
  const std::string expected = ChecksumFor(sums, result.asset);
  // Without a checksum to compare against, the large download is not started.
  if (expected.empty()) return Finish(result, YtdlpUpdateOutcome::ChecksumFailed);

  const std::string build = folder.path() + "/build";
  // The "x" makes fopen fail if the file already exists instead of truncating it.
  FILE* file = std::fopen(build.c_str(), "wbx");
  if (!file) return Finish(result, YtdlpUpdateOutcome::DownloadFailed);
  crypto_hash_sha256_state hash;
  crypto_hash_sha256_init(&hash);
  Transfer buildTransfer;
  buildTransfer.limit = kBuildLimit;
  buildTransfer.file = file;
  buildTransfer.hash = &hash;
  const bool downloaded = Get(base + result.asset, buildTransfer);
  // Flushed and synced before the rename, so that the data is on disk before it takes the place of
  // the old copy. The results are tested only after fclose, so the file is closed on failure too.
  const bool written = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
  const bool closed = std::fclose(file) == 0;
  if (!downloaded || !written || !closed || buildTransfer.received == 0) {
    return Finish(result, YtdlpUpdateOutcome::DownloadFailed);
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&hash, digest);
  if (HexDigest(digest, sizeof digest) != expected) {
    LogText("YTUPDATE", "the downloaded build does not match its published SHA-256; discarded");
    return Finish(result, YtdlpUpdateOutcome::ChecksumFailed);
  }
  // Only a checked file becomes executable, and it replaces the copy in one step.
  if (chmod(build.c_str(), 0755) != 0 || std::rename(build.c_str(), target.c_str()) != 0) {
    return Finish(result, YtdlpUpdateOutcome::DownloadFailed);
  }
  const std::string tag = result.tag;
  // Written after the rename: if the program stops in between, the old tag remains and the next
  // check installs again, rather than a new tag vouching for an old copy.
  UpdateSettingsFile([&tag](IniFile& ini) { ini.Set("YouTube", "YtdlpVersion", tag); });
  result.path = target;
  LogFormat("YTUPDATE", "yt-dlp %s installed (%s)", tag.c_str(), result.asset.c_str());
  return Finish(result, YtdlpUpdateOutcome::Updated);
}

void StartYtdlpUpdate(bool userAsked) {
  if (userAsked) Speak(Tr("Checking for yt-dlp update"));
  const bool started = StartYouTubeWorker([userAsked] {
    if (!userAsked) {
      // The start-up check waits until the player has settled; an exit ends the wait.
      for (int i = 0; i < 50 && !Cancelled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (Cancelled()) return;
    const YtdlpUpdateResult result = CheckAndUpdateYtdlp(false);
    // The result is captured by value because the worker's own copy may be gone when the task
    // runs.
    PostGuiTask([result, userAsked] {
      if (result.outcome == YtdlpUpdateOutcome::Updated) SetYtdlpPath(result.path);
      if (userAsked && result.outcome != YtdlpUpdateOutcome::Cancelled) SayResult(result);
    });
  });
  if (!started && userAsked) {
    // A default result carries CheckFailed, so a worker that could not start is reported as a
    // failed check. The start-up check stays silent here as well.
    YtdlpUpdateResult failed;
    SayResult(failed);
  }
}

std::string YtdlpUpdateMessage(const YtdlpUpdateResult& result) {
  // Replaces the first "%s" as plain text, not through printf, so a translation without it is
  // shown unchanged.
  auto format = [](const std::string& pattern, const std::string& value) {
    std::string text = pattern;
    if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, value);
    return text;
  };
  switch (result.outcome) {
    case YtdlpUpdateOutcome::Updated: return format(Tr("yt-dlp was updated to version %s."), result.tag);
    case YtdlpUpdateOutcome::UpToDate: return format(Tr("yt-dlp is up to date (version %s)."), result.tag);
    case YtdlpUpdateOutcome::CheckFailed:
      return Tr("The yt-dlp update check failed: the release information could not be read.");
    case YtdlpUpdateOutcome::DownloadFailed:
      return Tr("The yt-dlp update failed: the new version could not be downloaded or saved.");
    case YtdlpUpdateOutcome::ChecksumFailed:
      return Tr("The yt-dlp update failed: the download did not match its published checksum and was discarded.");
    case YtdlpUpdateOutcome::NoBuild: return Tr("There is no yt-dlp build for this computer.");
    // StartYtdlpUpdate filters this outcome out before SayResult, so the empty text is not spoken
    // or shown.
    case YtdlpUpdateOutcome::Cancelled: return {};
  }
  return {};
}

}  // namespace sonavik
