#pragma once
// The verified download of a release: small texts (release list, checksum file), the archive
// itself into a private temporary folder, and its SHA-256 checked against the release's
// checksum file before anything else may use it.
//
// Every request goes only to addresses IsUpdateAddressAllowed accepts (also after redirects),
// with a connect time-out and a stall time-out; an HTTP status of 400 or more is a failure.
//
// Threads: the fetch and download functions block and run on a worker thread. The progress
// callback runs on that thread too.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "update/AppUpdate.h"

namespace sonavik {

// Largest archive accepted, in bytes.
inline constexpr std::int64_t kUpdateArchiveLimit = std::int64_t{1} << 30;
// Largest checksum file accepted, in bytes.
inline constexpr std::size_t kChecksumFileLimit = 1u << 20;

// GETs a text with the header line `header` (may be empty). False on a transfer error, an
// HTTP error status, an address that is not allowed, a body longer than `limit`, or once
// `cancel` (optional) is set.
bool FetchUpdateText(const std::string& url, const std::string& header, std::size_t limit, std::string& body,
                     const std::atomic<bool>* cancel = nullptr);

// Called as bytes arrive: received and total (total 0 while unknown). Return false to stop.
using UpdateProgressFn = std::function<bool(std::int64_t received, std::int64_t total)>;

enum class DownloadOutcome { Done, Failed, Cancelled };

// Downloads `url` into `path` + ".part" and renames it to `path` once the whole body arrived.
// A failure, a body over `limit` bytes or a stop asked by `progress` removes the ".part" file.
DownloadOutcome DownloadToFile(const std::string& url, const std::string& path, std::int64_t limit,
                               const UpdateProgressFn& progress);

// The archive is checked with FileSha256 and ChecksumFor (platform/Checksums.h).

// A new folder TempDir()/sonavik-update-XXXXXX with mode 0700; empty on failure.
std::string MakePrivateTempFolder();

// Removes a file or a folder tree; symbolic links are removed, never followed. True when
// nothing is left at `path`.
bool RemoveTree(const std::string& path);

// One update's download: the archive of `release` in a private temporary folder, verified.
struct VerifiedDownload {
  DownloadOutcome outcome = DownloadOutcome::Failed;
  std::string folder;       // the private folder (removed again unless outcome is Done)
  std::string archivePath;  // inside `folder`, when outcome is Done
};

// Downloads the archive and the checksum file of `release`, and keeps the archive only when
// its SHA-256 is the one listed for its name. `cancel` is read between blocks: once set, the
// download stops and its files are removed (outcome Cancelled).
VerifiedDownload DownloadVerifiedUpdate(const UpdateCheckResult& release, const std::atomic<bool>& cancel,
                                        const UpdateProgressFn& progress);

}  // namespace sonavik
