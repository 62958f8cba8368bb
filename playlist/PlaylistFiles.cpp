#include "playlist/PlaylistFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "platform/Utf.h"
#include "playlist/FolderLoad.h"

namespace sonavik {

namespace {

constexpr size_t kMaxLineBytes = 4095;
constexpr int kMaxScanDepth = 32;
constexpr size_t kMaxScanFiles = 100000;
constexpr int kMaxPlsEntries = 1000;

std::string LowerExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

bool IsFolderScanAudio(const std::string& path) {
  static const char* const kAudio[] = {".mp3", ".wav", ".ogg", ".oga", ".flac", ".m4a", ".m4b", ".wma", ".aac",
                                       ".opus", ".aiff", ".ape", ".wv", ".mid", ".midi", ".dff", ".dsf"};
  const std::string ext = LowerExtension(path);
  return std::any_of(std::begin(kAudio), std::end(kAudio), [&](const char* a) { return ext == a; });
}

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool IsUrl(std::string_view entry) {
  return StartsWithNoCase(entry, "http://") || StartsWithNoCase(entry, "https://") || StartsWithNoCase(entry, "ftp://");
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
    if (extra < 0 || (extra > 0 && i + extra >= text.size())) return false;
    for (int k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

// Lines that are not UTF-8 were written in the Windows code page of Western Europe. One
// converter serves a whole file.
class Windows1252Reader {
 public:
  Windows1252Reader() = default;
  Windows1252Reader(const Windows1252Reader&) = delete;
  Windows1252Reader& operator=(const Windows1252Reader&) = delete;
  ~Windows1252Reader() {
    if (cd_ != kClosed) iconv_close(cd_);
  }

  // The text as UTF-8; empty when it cannot be converted.
  std::string ToUtf8(std::string_view text) {
    if (cd_ == kClosed) cd_ = iconv_open("UTF-8", "WINDOWS-1252");
    if (cd_ == kClosed) return {};
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // a fresh start for every line
    std::string out(text.size() * 3 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    if (iconv(cd_, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) return {};
    out.resize(out.size() - outLeft);
    return out;
  }

  // The text itself when it is UTF-8, else its conversion.
  std::string Decode(std::string_view text) { return ValidUtf8(text) ? std::string(text) : ToUtf8(text); }

 private:
  static inline const iconv_t kClosed = reinterpret_cast<iconv_t>(-1);
  iconv_t cd_ = kClosed;
};

std::string PlaylistFolder(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Applies the entry rules: URLs stay as they are; Windows separators become "/"; a
// relative path gets the playlist's folder in front; a folder gives its audio files.
// An entry holding a zero byte names no file (the system would read it only up to that
// byte, often as the playlist's own folder) and is left out.
void AddEntry(std::string&& entry, const std::string& folder, std::vector<std::string>& out) {
  if (entry.empty() || entry.find('\0') != std::string::npos) return;
  if (IsUrl(entry)) {
    out.push_back(entry);
    return;
  }
  std::replace(entry.begin(), entry.end(), '\\', '/');
  if (entry[0] != '/') entry = folder + entry;
  if (IsFolder(entry)) {
    ScanFolderRecursive(entry, out);
  } else {
    out.push_back(entry);
  }
}

// M3U lines lose blanks and tabs in front, and blanks, tabs, CR and LF behind.
std::string_view TrimM3u(std::string_view line) {
  size_t start = 0;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  size_t end = line.size();
  while (end > start && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r' || line[end - 1] == '\n')) {
    --end;
  }
  return line.substr(start, end - start);
}

// Initialisation-file lines lose all white space at both ends.
bool IsIniSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view TrimIni(std::string_view s) {
  while (!s.empty() && IsIniSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsIniSpace(s.back())) s.remove_suffix(1);
  return s;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Reads the file in blocks and hands every line to `onLine` without its "\n", in one pass:
// the time is linear in the file's size and the memory that of its longest line. The last
// line needs no "\n". False when the file cannot be opened or read.
template <typename OnLine>
bool ForEachLine(const std::string& path, OnLine&& onLine) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return false;
  std::string block(64 * 1024, '\0');
  std::string partial;  // the start of a line that runs past the block
  for (;;) {
    const ssize_t n = ::read(file.get(), block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    std::string_view rest(block.data(), size_t(n));
    for (size_t newline; (newline = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(newline + 1)) {
      if (partial.empty()) {
        onLine(rest.substr(0, newline));
      } else {
        partial.append(rest.substr(0, newline));
        onLine(std::string_view(partial));
        partial.clear();
      }
    }
    partial.append(rest);
  }
  if (!partial.empty()) onLine(std::string_view(partial));
  return true;
}

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// A "File<n>" key with n from 1 to kMaxPlsEntries, written as the decimal number itself
// (no sign, no leading zero) and compared without regard to case: its n, else 0.
int PlsFileIndex(std::string_view key) {
  if (key.size() < 5 || key.size() > 8 || strncasecmp(key.data(), "file", 4) != 0) return 0;
  if (key[4] == '0') return 0;
  int n = 0;
  for (const char c : key.substr(4)) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n <= kMaxPlsEntries ? n : 0;
}

// A value as the profile-string functions hand it out: trimmed, one pair of enclosing
// quotes removed, cut to the reader's buffer.
std::string PlsValue(std::string_view raw) {
  std::string_view value = TrimIni(raw);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return TruncateUtf16Units(value, kMaxLineBytes);
}

// Hands every entry of an M3U file to `onEntry`, line by line: the byte-order mark is
// skipped, lines are trimmed, comments and directives skipped, a line longer than the
// reader's buffer is read in pieces (each an entry of its own), and each entry is decoded
// as UTF-8, else from the Windows code page.
class M3uLineReader {
 public:
  explicit M3uLineReader(std::function<void(std::string&&)> onEntry) : onEntry_(std::move(onEntry)) {}

  void operator()(std::string_view line) {
    if (first_ && line.substr(0, kUtf8Mark.size()) == kUtf8Mark) line.remove_prefix(kUtf8Mark.size());
    first_ = false;
    do {
      const std::string_view piece = TrimM3u(line.substr(0, kMaxLineBytes));
      if (!piece.empty() && piece[0] != '#') onEntry_(ansi_.Decode(piece));
      line.remove_prefix(std::min(line.size(), kMaxLineBytes));
    } while (!line.empty());
  }

 private:
  std::function<void(std::string&&)> onEntry_;
  Windows1252Reader ansi_;
  bool first_ = true;
};

// Reads a PLS file as an initialisation file, line by line: in the first "[playlist]"
// section (the first of duplicate sections and keys wins) the values of File1 ... File1000
// are kept; the entries then run from File1 to the first missing or empty one.
class PlsLineReader {
 public:
  PlsLineReader() : values_(kMaxPlsEntries + 1) {}

  void operator()(std::string_view raw) {
    if (first_ && raw.substr(0, kUtf8Mark.size()) == kUtf8Mark) raw.remove_prefix(kUtf8Mark.size());
    first_ = false;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string_view trimmed = TrimIni(raw);
    if (!trimmed.empty() && trimmed.front() == '[') {
      const size_t close = trimmed.find(']');
      const std::string_view name =
          TrimIni(trimmed.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
      inPlaylist_ = !playlistSeen_ && name.size() == 8 && strncasecmp(name.data(), "playlist", 8) == 0;
      playlistSeen_ = playlistSeen_ || inPlaylist_;
      return;
    }
    if (!inPlaylist_ || trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') return;
    const size_t eq = raw.find('=');
    if (eq == std::string_view::npos) return;
    const int index = PlsFileIndex(TrimIni(raw.substr(0, eq)));
    if (index > 0 && !values_[size_t(index)]) values_[size_t(index)] = PlsValue(raw.substr(eq + 1));
  }

  template <typename OnEntry>
  void ForEachEntry(OnEntry&& onEntry) {
    Windows1252Reader ansi;
    for (int i = 1; i <= kMaxPlsEntries; ++i) {
      const std::optional<std::string>& value = values_[size_t(i)];
      if (!value || value->empty()) break;
      onEntry(ansi.Decode(*value));
    }
  }

 private:
  std::vector<std::optional<std::string>> values_;
  bool first_ = true;
  bool inPlaylist_ = false;
  bool playlistSeen_ = false;
};

// The lines of a text held in memory, as ForEachLine hands them out.
template <typename OnLine>
void ForEachTextLine(std::string_view text, OnLine&& onLine) {
  for (size_t newline; (newline = text.find('\n')) != std::string_view::npos; text.remove_prefix(newline + 1)) {
    onLine(text.substr(0, newline));
  }
  if (!text.empty()) onLine(text);
}

// Creates a new file with a fresh name beside `path`, with the usual mode of a new file
// (the process's umask applies). The descriptor, or -1; `temp` receives the name.
int CreateSiblingFile(const std::string& path, std::string& temp) {
  static std::atomic<unsigned> counter{0};
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = folder + ".sonavik-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}

// Folders entered by one scan, by device and inode: however a folder is spelt, it is
// listed once.
using VisitedFolders = std::set<std::pair<dev_t, ino_t>>;

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

void ScanFolder(const std::string& folder, std::vector<std::string>& out, int depth, VisitedFolders& visited) {
  if (depth > kMaxScanDepth || out.size() >= kMaxScanFiles) return;
  if (folder.find('\0') != std::string::npos) return;
  const std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return;
  struct stat self {};
  if (fstat(dirfd(dir.get()), &self) != 0 || !visited.emplace(self.st_dev, self.st_ino).second) return;
  const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = base + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;  // links are skipped
    if (S_ISDIR(st.st_mode)) {
      ScanFolder(path, out, depth + 1, visited);
    } else if (S_ISREG(st.st_mode) && IsFolderScanAudio(name)) {
      out.push_back(path);
    }
    if (out.size() >= kMaxScanFiles) break;
  }
}

}  // namespace

bool IsPlaylistFile(const std::string& path) {
  const std::string ext = LowerExtension(path);
  return ext == ".m3u" || ext == ".m3u8" || ext == ".pls";
}

std::vector<std::string> ReadPlaylistFile(const std::string& path) {
  return LowerExtension(path) == ".pls" ? ReadPlsFile(path) : ReadM3uFile(path);
}

std::vector<std::string> ReadM3uFile(const std::string& path) {
  std::vector<std::string> entries;
  const std::string folder = PlaylistFolder(path);
  M3uLineReader reader([&](std::string&& entry) { AddEntry(std::move(entry), folder, entries); });
  if (!ForEachLine(path, reader)) entries.clear();  // a file that breaks off while being read counts as unreadable
  return entries;
}

std::vector<std::string> ReadPlsFile(const std::string& path) {
  PlsLineReader reader;
  std::vector<std::string> entries;
  if (!ForEachLine(path, reader)) return entries;
  const std::string folder = PlaylistFolder(path);
  reader.ForEachEntry([&](std::string&& entry) { AddEntry(std::move(entry), folder, entries); });
  return entries;
}

std::vector<std::string> StreamUrlsInPlaylistText(std::string_view text, bool pls) {
  std::vector<std::string> urls;
  const auto keepUrl = [&](std::string&& entry) {
    if (IsUrl(entry) && entry.find('\0') == std::string::npos) urls.push_back(std::move(entry));
  };
  if (pls) {
    PlsLineReader reader;
    ForEachTextLine(text, reader);
    reader.ForEachEntry(keepUrl);
  } else {
    M3uLineReader reader(keepUrl);
    ForEachTextLine(text, reader);
  }
  return urls;
}

bool WriteM3uFile(const std::string& chosenPath, const std::vector<std::string>& items) {
  // Saving over a link replaces the file it points to, not the link.
  std::string path = chosenPath;
  if (char* real = realpath(chosenPath.c_str(), nullptr)) {
    path = real;
    free(real);
  }
  for (const std::string& item : items) {
    if (item.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos) {
      errno = EINVAL;
      return false;
    }
  }
  std::string temp;
  FileDescriptor file(CreateSiblingFile(path, temp));
  if (file.get() < 0) return false;
  // A file replaced keeps its mode.
  struct stat old {};
  const bool replacing = stat(path.c_str(), &old) == 0;
  std::string text(kUtf8Mark);
  text += "#EXTM3U\n";
  for (const std::string& item : items) {
    text += item;
    text += '\n';
  }
  const bool written = (!replacing || fchmod(file.get(), old.st_mode & 07777) == 0) && WriteAll(file.get(), text) && fsync(file.get()) == 0;
  const int closed = ::close(file.release());
  if (!written || closed != 0 || rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    unlink(temp.c_str());
    errno = error;
    return false;
  }
  return true;
}

void ScanFolderRecursive(const std::string& folder, std::vector<std::string>& out, int depth) {
  VisitedFolders visited;
  ScanFolder(folder, out, depth, visited);
}

int LoadFolderOfFile(const std::string& file, std::vector<std::string>& out) {
  out.clear();
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) {
    out.push_back(file);
    return 0;
  }
  const std::string folder = file.substr(0, slash + 1);
  const std::string name = file.substr(slash + 1);
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    out.push_back(file);
    return 0;
  }
  int index = -1;
  while (const dirent* entry = readdir(dir)) {
    const std::string entryName = entry->d_name;
    struct stat st {};
    const std::string path = folder + entryName;
    if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    const bool isOpened = strcasecmp(entryName.c_str(), name.c_str()) == 0;
    if (!IsFolderScanAudio(entryName) && !(isOpened && entryName == name)) continue;
    if (isOpened && index < 0) index = static_cast<int>(out.size());
    out.push_back(path);
  }
  closedir(dir);
  if (index < 0) {  // the opened file is always there, whatever its extension
    index = static_cast<int>(out.size());
    out.push_back(file);
  }
  return index;
}

std::vector<std::string> ExpandOpenedPath(const std::string& path) {
  if (IsUrl(path)) return {path};
  if (IsPlaylistFile(path)) return ReadPlaylistFile(path);
  if (IsFolder(path)) return CollectFolderSorted(path);
  return {path};
}

}  // namespace sonavik
