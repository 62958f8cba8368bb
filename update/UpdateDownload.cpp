/*
 * Fetches update files with blocking libcurl requests and hands out an archive only after its
 * SHA-256 matched the release's listing. DownloadVerifiedUpdate drives the sequence: checksum text
 * into memory, a private folder, the archive streamed to disk, then the hash comparison. Both
 * request functions check the address before the transfer and again where it ended. The curl
 * callbacks get a sink or the cancel flag through their user pointer and abort a transfer by their
 * return value, so limits and cancelling work while the request is still running.
 */
#include "update/UpdateDownload.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>

#include "platform/Checksums.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/net/CurlEasy.h"

namespace sonavik {

namespace {

constexpr long kConnectTimeoutMs = 15000;
constexpr long kStallSeconds = 30;

// Applies what every updater request shares: time-outs and the status check.
void ConfigureRequest(CURL* h) {
  // Without this an HTTP error page would arrive as an ordinary body and be taken for the
  // requested file.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  // Less than one byte per second for kStallSeconds ends the transfer. There is no limit on total
  // time, so a slow but moving download may take as long as it needs.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
}

// After a transfer: the address it ended at (after redirects) must be allowed too.
bool EndedAtAllowedAddress(CURL* h) {
  // The string belongs to the curl handle, so it must be read before the handle is released.
  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  return effective && IsUpdateAddressAllowed(effective);
}

// Redirects of an https request stay on https; a plain-http (loopback) one may go either way
// and is checked once it ended.
void LimitRedirects(CURL* h, const std::string& url) {
  if (url.rfind("https://", 0) == 0 || url.rfind("HTTPS://", 0) == 0) {
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
}

struct TextSink {
  std::string* body;
  std::size_t limit;
};

size_t AppendText(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<TextSink*>(user);
  const size_t bytes = size * count;
  // Checked before appending, so the body never exceeds the limit: with a limit of 100, 90 bytes
  // held and 20 arriving, nothing is added. Returning a count other than the bytes offered makes
  // curl fail the transfer.
  if (sink->body->size() + bytes > sink->limit) return 0;  // too long: abort
  sink->body->append(data, bytes);
  return bytes;
}

// The two flags keep apart why a transfer was aborted, which curl's result code alone does not
// tell: `failed` for the size limit or a write error, `stopped` for a caller's wish.
struct FileSink {
  int fd = -1;
  std::int64_t limit = 0;
  std::int64_t written = 0;
  bool failed = false;
  const UpdateProgressFn* progress = nullptr;
  bool stopped = false;
};

size_t WriteFile(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  const size_t bytes = size * count;
  if (sink->written + static_cast<std::int64_t>(bytes) > sink->limit) {
    sink->failed = true;
    return 0;
  }
  size_t done = 0;
  // write() may take only part of a block, so the loop goes on from `done`; an interrupted call is
  // simply repeated.
  while (done < bytes) {
    const ssize_t n = ::write(sink->fd, data + done, bytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      sink->failed = true;  // a full disk
      return 0;
    }
    done += static_cast<size_t>(n);
  }
  sink->written += static_cast<std::int64_t>(bytes);
  return bytes;
}

// Refuses a file whose announced size is over the limit before its content is fetched. An unknown
// size comes as 0 and passes, which leaves the limit to WriteFile's running count.
int OnProgress(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
  auto* sink = static_cast<FileSink*>(user);
  if (total > sink->limit) {
    sink->failed = true;
    return 1;
  }
  if (*sink->progress && !(*sink->progress)(received, total)) {
    sink->stopped = true;
    return 1;
  }
  return 0;
}

// Curl calls this also while no data arrives, so cancelling works during a stall as well.
int OnTextProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(user);
  return cancel && cancel->load() ? 1 : 0;
}

}  // namespace

bool FetchUpdateText(const std::string& url, const std::string& header, std::size_t limit, std::string& body,
                     const std::atomic<bool>* cancel) {
  body.clear();
  if (!IsUpdateAddressAllowed(url)) return false;
  CurlEasyPtr curl = NewCurlRequest(url.c_str());
  if (!curl) return false;
  CURL* h = curl.get();
  ConfigureRequest(h);
  LimitRedirects(h, url);
  // Curl keeps only a pointer to this list, so it has to live until the transfer is over.
  CurlListPtr headers;
  if (!header.empty()) {
    AppendCurlHeader(headers, header.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  }
  TextSink sink{&body, limit};
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendText);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  if (cancel) {
    // Curl leaves the progress callback uncalled unless this option is switched off.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnTextProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
  }
  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK || !EndedAtAllowedAddress(h)) {
    LogFormat("UPDATE", "Request failed: %s", curl_easy_strerror(code));
    body.clear();
    return false;
  }
  return true;
}

DownloadOutcome DownloadToFile(const std::string& url, const std::string& path, std::int64_t limit,
                               const UpdateProgressFn& progress) {
  if (!IsUpdateAddressAllowed(url)) return DownloadOutcome::Failed;
  CurlEasyPtr curl = NewCurlRequest(url.c_str());
  if (!curl) return DownloadOutcome::Failed;
  CURL* h = curl.get();
  const std::string part = path + ".part";
  FileSink sink;
  // O_EXCL makes an existing ".part" file or link an error instead of writing into it; that early
  // return leaves the existing entry untouched.
  sink.fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (sink.fd < 0) return DownloadOutcome::Failed;
  sink.limit = limit;
  sink.progress = &progress;

  ConfigureRequest(h);
  LimitRedirects(h, url);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteFile);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &sink);
  const CURLcode code = curl_easy_perform(h);
  // Sync and close run whatever the transfer gave, so the descriptor is always released; their
  // results count because a write error may show up only here.
  const bool synced = ::fsync(sink.fd) == 0;
  const bool closed = ::close(sink.fd) == 0;
  // The rename stands last in the chain, so `path` appears only after every other check has
  // passed.
  const bool ok = code == CURLE_OK && !sink.failed && !sink.stopped && synced && closed &&
                  EndedAtAllowedAddress(h) && ::rename(part.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(part.c_str());
    if (!sink.stopped) LogFormat("UPDATE", "Download failed: %s", curl_easy_strerror(code));
  } else if (progress) {
    // The return value is ignored here: the file is already in place, so a stop can no longer
    // change the outcome.
    progress(sink.written, sink.written);  // the whole file, whatever the last report said
  }
  if (sink.stopped) return DownloadOutcome::Cancelled;
  return ok ? DownloadOutcome::Done : DownloadOutcome::Failed;
}

std::string MakePrivateTempFolder() {
  std::string pattern = TempDir() + "/sonavik-update-XXXXXX";
  if (!::mkdtemp(pattern.data())) return {};  // mkdtemp makes it with mode 0700
  return pattern;
}

bool RemoveTree(const std::string& path) {
  struct stat st {};
  // lstat looks at a link itself, so a link to a folder goes to unlink below and its target stays
  // untouched. A path that does not exist counts as removed.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* dir = ::opendir(path.c_str())) {
      while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // The result can be dropped, because an entry that stays behind makes the rmdir below
        // fail.
        RemoveTree(path + "/" + name);
      }
      ::closedir(dir);
    }
    return ::rmdir(path.c_str()) == 0;
  }
  return ::unlink(path.c_str()) == 0;
}

VerifiedDownload DownloadVerifiedUpdate(const UpdateCheckResult& release, const std::atomic<bool>& cancel,
                                        const UpdateProgressFn& progress) {
  VerifiedDownload result;
  const std::string name = release.archiveName;
  // The name becomes part of a path below, so one that could point outside the private folder is
  // refused.
  if (release.archiveUrl.empty() || release.checksumUrl.empty() || name.empty() ||
      name.find('/') != std::string::npos || name == "." || name == "..") {
    return result;
  }
  std::string listing;
  if (!FetchUpdateText(release.checksumUrl, {}, kChecksumFileLimit, listing, &cancel)) {
    if (cancel.load()) result.outcome = DownloadOutcome::Cancelled;
    return result;
  }
  // Looked up before the archive is requested, so a release without a listed checksum costs no
  // large download.
  const std::string expected = ChecksumFor(listing, name);
  if (expected.empty()) {
    LogText("UPDATE", "The checksum file does not list the archive");
    return result;
  }
  if (cancel.load()) {
    result.outcome = DownloadOutcome::Cancelled;
    return result;
  }

  result.folder = MakePrivateTempFolder();
  if (result.folder.empty()) return result;
  const std::string archive = result.folder + "/" + name;
  result.outcome = DownloadToFile(release.archiveUrl, archive, kUpdateArchiveLimit,
                                  [&](std::int64_t received, std::int64_t total) {
                                    // Returning false sets the sink's `stopped`, which
                                    // DownloadToFile reports as Cancelled. An empty `progress`
                                    // means carry on.
                                    if (cancel.load()) return false;
                                    return !progress || progress(received, total);
                                  });
  // The hash is taken from the finished file on disk, so it covers what was really stored.
  if (result.outcome == DownloadOutcome::Done && FileSha256(archive) != expected) {
    LogText("UPDATE", "The downloaded archive does not match its published checksum");
    result.outcome = DownloadOutcome::Failed;
  }
  // On Done the folder stays and the caller has to remove it; otherwise it is deleted here and its
  // name cleared.
  if (result.outcome != DownloadOutcome::Done) {
    RemoveTree(result.folder);
    result.folder.clear();
    return result;
  }
  result.archivePath = archive;
  return result;
}

}  // namespace sonavik
