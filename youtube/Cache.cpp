/*
 * Keeps downloaded audio in a cache folder and saves videos into a Downloads subfolder, with
 * yt-dlp doing the fetching. Apart from the names held by running saves, the state lives on disk:
 * an id maps to a base path, and a lookup tries that base with one extension after another. A
 * cached play goes through lookup, download, second lookup and marker; a refresh is downloaded
 * beside the entry and takes its place only in a separate step. Size, clearing and trimming share
 * one folder listing.
 */
#include "youtube/Cache.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

#include "platform/Paths.h"
#include "platform/Utf.h"
#include "youtube/Ytdlp.h"

namespace sonavik {

namespace {

// The order is the preference: lookups return the first match, so with both .m4a and .opus present
// the .m4a is used.
constexpr std::array<const char*, 6> kCacheExtensions{".m4a", ".mp4", ".aac", ".mp3", ".webm", ".opus"};
constexpr std::array<const char*, 4> kRefreshExtensions{".m4a", ".mp4", ".aac", ".mp3"};
constexpr size_t kMaxNameBytes = 200;  // leaves room for the extension and yt-dlp's ".part"

// lstat does not follow links, so a symbolic link counts as no file even when it points to a
// regular one.
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct CacheEntry {
  std::string path;
  std::uint64_t size = 0;
  timespec written{};
};

// Every "yt-*.*" regular file of the cache folder (links and folders are left alone).
std::vector<CacheEntry> ListCacheFiles() {
  std::vector<CacheEntry> entries;
  const std::string folder = YouTubeCacheFolder();
  DIR* dir = opendir(folder.c_str());
  if (!dir) return entries;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // The dot is searched from index 3, just after "yt-". Chapter markers, refresh files and
    // partial downloads pass this test too, so they are counted, cleared and trimmed like the
    // audio.
    if (name.rfind("yt-", 0) != 0 || name.find('.', 3) == std::string::npos) continue;
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    entries.push_back({path, static_cast<std::uint64_t>(st.st_size), st.st_mtim});
  }
  closedir(dir);
  return entries;
}

// Does not check the id; lookups, downloads and marker writes here do so before they touch a file.
std::string CacheBase(const std::string& id) { return YouTubeCacheFolder() + "/yt-" + id; }

std::mutex savingMutex;
// --- guarded by savingMutex
std::set<std::string> savingBases;  // full paths without extension that running saves write

// Unlike IsRegularFile, anything that lstat finds counts as taken, including folders and dangling
// links.
bool AnyFileOf(const std::string& base) {
  struct stat st {};
  for (const char* ext : kCacheExtensions) {
    const std::string file = base + ext;
    if (lstat(file.c_str(), &st) == 0 || lstat((file + ".part").c_str(), &st) == 0) return true;
  }
  return false;
}

// Holds a name for one save: the first of "<base>", "<base> (2)", "<base> (3)"... that no
// file of the folder has with a known extension (finished or partly downloaded) and that no
// other save is writing, so that whatever appears under it was written by this save.
class SaveName {
 public:
  explicit SaveName(const std::string& base) {
    // One lock covers both the search for a free name and its reservation; otherwise two saves of
    // the same title could settle on the same name. Example: with "Song.m4a" on disk and "Song
    // (2)" reserved by a running save, the result is "Song (3)".
    std::lock_guard lock(savingMutex);
    name_ = base;
    for (int n = 2; savingBases.count(name_) || AnyFileOf(name_); ++n) {
      name_ = base + " (" + std::to_string(n) + ")";
    }
    savingBases.insert(name_);
  }
  ~SaveName() {
    std::lock_guard lock(savingMutex);
    savingBases.erase(name_);
  }
  SaveName(const SaveName&) = delete;
  SaveName& operator=(const SaveName&) = delete;
  const std::string& base() const { return name_; }

 private:
  std::string name_;
};

}  // namespace

std::string YouTubeCacheFolder() {
  const std::string folder = CacheDir() + "/YouTubeCache";
  MakeDirs(folder);
  return folder;
}

std::string FindCachedFile(const std::string& id) {
  if (!IsValidYouTubeId(id)) return {};
  const std::string base = CacheBase(id);
  for (const char* ext : kCacheExtensions) {
    if (IsRegularFile(base + ext)) return base + ext;
  }
  return {};
}

std::string FindRefreshFile(const std::string& id) {
  if (!IsValidYouTubeId(id)) return {};
  // Cache lookups test exact names, so "yt-<id>.refresh.m4a" is never taken for the entry
  // "yt-<id>.m4a".
  const std::string base = CacheBase(id) + ".refresh";
  for (const char* ext : kRefreshExtensions) {
    if (IsRegularFile(base + ext)) return base + ext;
  }
  return {};
}

std::string ChapterMarkerPath(const std::string& id) { return CacheBase(id) + ".v2"; }

bool HasChapterMarker(const std::string& id) { return IsValidYouTubeId(id) && IsRegularFile(ChapterMarkerPath(id)); }

void WriteChapterMarker(const std::string& id) {
  if (!IsValidYouTubeId(id)) return;
  if (FILE* file = std::fopen(ChapterMarkerPath(id).c_str(), "w")) std::fclose(file);
}

bool DownloadToCache(const std::string& videoId, std::string& path) {
  const std::string id = SanitizeArgument(videoId);
  if (!IsValidYouTubeId(id)) return false;
  path = FindCachedFile(id);
  if (!path.empty()) return true;
  if (!IsYtdlpAvailable()) return false;
  // Only the path is escaped; the extension field is appended afterwards so that yt-dlp still
  // fills it in.
  const std::string outputTemplate = EscapeOutputTemplate(CacheBase(id)) + ".%(ext)s";
  RunYtdlpProcess(CacheDownloadArgs(outputTemplate, id), YtdlpJob::Download);
  // The file on disk decides the outcome, not the exit status of the run.
  path = FindCachedFile(id);
  if (path.empty()) return false;
  WriteChapterMarker(id);
  return true;
}

void DownloadRefresh(const std::string& id) {
  if (!IsValidYouTubeId(id) || !IsYtdlpAvailable()) return;
  const std::string outputTemplate = EscapeOutputTemplate(CacheBase(id) + ".refresh") + ".%(ext)s";
  RunYtdlpProcess(RefreshDownloadArgs(outputTemplate, id), YtdlpJob::Download);
}

void PromoteRefreshFile(const std::string& id) {
  const std::string refresh = FindRefreshFile(id);
  if (refresh.empty()) return;
  // The last dot counts: "yt-<id>.refresh.m4a" gives ".m4a".
  const std::string ext = refresh.substr(refresh.rfind('.'));
  const std::string target = CacheBase(id) + ext;
  const std::string current = FindCachedFile(id);
  if (!current.empty() && current != target) std::remove(current.c_str());
  // rename() replaces the target in one step, so a failure keeps the old file playable.
  if (std::rename(refresh.c_str(), target.c_str()) == 0) WriteChapterMarker(id);
}

std::uint64_t CacheSize() {
  std::uint64_t total = 0;
  for (const CacheEntry& entry : ListCacheFiles()) total += entry.size;
  return total;
}

int ClearCache() {
  int removed = 0;
  // Adds 1 for each successful unlink; a file that cannot be deleted is skipped and not counted.
  for (const CacheEntry& entry : ListCacheFiles()) removed += unlink(entry.path.c_str()) == 0;
  return removed;
}

int TrimCache(int limitMB) {
  if (limitMB <= 0) return 0;
  // Widened before multiplying: 4096 MiB is 2^32 bytes, which would wrap to 0 in 32 bits.
  const std::uint64_t limit = static_cast<std::uint64_t>(limitMB) * 1048576u;
  std::vector<CacheEntry> entries = ListCacheFiles();
  std::uint64_t total = 0;
  for (const CacheEntry& entry : entries) total += entry.size;
  if (total <= limit) return 0;
  // Oldest write first, nanoseconds breaking ties within a second; reading a file does not make it
  // newer. Three 40 MiB files with a limit of 100 lose only the oldest: 120 becomes 80 and the
  // loop stops.
  std::stable_sort(entries.begin(), entries.end(), [](const CacheEntry& a, const CacheEntry& b) {
    return a.written.tv_sec != b.written.tv_sec ? a.written.tv_sec < b.written.tv_sec
                                                : a.written.tv_nsec < b.written.tv_nsec;
  });
  int removed = 0;
  for (const CacheEntry& entry : entries) {
    if (total <= limit) break;
    // A file that stays keeps its size in the total, so newer files are deleted in its place.
    if (unlink(entry.path.c_str()) != 0) continue;
    ++removed;
    total -= std::min(total, entry.size);
  }
  return removed;
}

// ---- saving into the Downloads folder ---------------------------------------------------------

std::string YouTubeDownloadsFolder() {
  const std::string folder = DownloadsDir() + "/Sonavik/YouTube";
  MakeDirs(folder);
  return folder;
}

std::string SanitizeVideoFileName(const std::string& title) {
  const std::u32string_view forbidden = U"\"*/:<>?\\|";
  std::u16string wide = Utf8ToUtf16(MakeValidUtf8(title));
  std::u16string kept;
  kept.reserve(wide.size());
  // Control characters vanish while forbidden ones leave a space: "AC/DC: Live?" becomes "AC DC
  // Live", with two spaces inside and the last one trimmed below.
  for (const char16_t c : wide) {
    if (c < 32 || c == 127) continue;
    kept.push_back(forbidden.find(c) != std::u32string_view::npos ? u' ' : c);
  }
  auto isSpace = [](char16_t c) { return c == u' ' || c == u'\t' || c == 0xA0 || c == 0x3000 || (c >= 0x2000 && c <= 0x200A); };
  while (!kept.empty() && isSpace(kept.back())) kept.pop_back();
  size_t first = 0;
  while (first < kept.size() && isSpace(kept[first])) ++first;
  kept.erase(0, first);
  std::string name = TruncateUtf16Units(Utf16ToUtf8(kept), 150);
  if (name.size() > kMaxNameBytes) {
    // Steps back from a UTF-8 continuation byte to the start of its character. With 3-byte
    // characters, byte 200 lies inside the 67th, so the cut moves to 198 and 66 whole characters
    // remain.
    size_t cut = kMaxNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  if (name.find_first_not_of('.') == std::string::npos) name = "video";
  return name;
}

bool DownloadToFolder(const std::string& videoId, const std::string& title, std::string& path) {
  path.clear();
  if (!IsYtdlpAvailable()) return false;
  const std::string id = SanitizeArgument(videoId);
  if (!IsValidYouTubeId(id)) return false;
  // Must live until the function returns: the reservation has to cover both the yt-dlp run and the
  // search for its file.
  const SaveName name(YouTubeDownloadsFolder() + "/" + SanitizeVideoFileName(title));
  const std::string& base = name.base();
  const YtdlpRun run =
      RunYtdlpProcess(SaveDownloadArgs(EscapeOutputTemplate(base) + ".%(ext)s", id), YtdlpJob::Download);
  // Stricter than DownloadToCache: a file left by a failed or cancelled run is not reported as
  // saved.
  if (!run.started || run.timedOut || run.cancelled || run.exitCode != 0) return false;
  for (const char* ext : kCacheExtensions) {
    if (IsRegularFile(base + ext)) {
      path = base + ext;
      return true;
    }
  }
  return false;
}

}  // namespace sonavik
