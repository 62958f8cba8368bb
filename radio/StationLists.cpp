/*
 * Turns PLS and M3U files into name and address pairs and writes such pairs back as an M3U. The
 * file extension picks the parser; both parsers pass their text through a decoder that yields
 * UTF-8, drop addresses that are not http or https, and use the address as the name when there is
 * no title. Writing builds the whole text in memory, stores it in a temporary file beside the
 * target and renames that over the target.
 */
#include "radio/StationLists.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/Utf.h"
#include "storage/IniFile.h"

namespace sonavik {

namespace {

constexpr int kMaxPlsEntries = 1000;
constexpr std::size_t kPlsUrlChars = 4096;    // buffer sizes: 4095 and 511 characters kept
constexpr std::size_t kPlsTitleChars = 512;
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    char p = prefix[i];
    if (p >= 'A' && p <= 'Z') p = static_cast<char>(p - 'A' + 'a');
    if (c != p) return false;
  }
  return true;
}

bool IsHttpUrl(std::string_view text) {
  return StartsWithNoCase(text, "http://") || StartsWithNoCase(text, "https://");
}

// Gives the extension with its dot, ".pls" for "/a/Radio.PLS". A dot with a slash after it belongs
// to a folder, so "/a.b/list" has none.
std::string LowerExtension(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return {};
  std::string extension = path.substr(dot);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

bool IsValidUtf8(std::string_view text) { return MakeValidUtf8(text) == text; }

// Lines that are not UTF-8 were written in the Windows code page of Western Europe. The five
// bytes that code page leaves undefined become U+FFFD. One converter serves a whole file.
class Windows1252Decoder {
 public:
  Windows1252Decoder() : cd_(iconv_open("UTF-8", "WINDOWS-1252")) {}
  Windows1252Decoder(const Windows1252Decoder&) = delete;
  Windows1252Decoder& operator=(const Windows1252Decoder&) = delete;
  ~Windows1252Decoder() {
    if (cd_ != kClosed) iconv_close(cd_);
  }

  std::string Decode(std::string_view line) {
    if (IsValidUtf8(line)) return std::string(line);
    std::string out;
    if (cd_ == kClosed) return MakeValidUtf8(line);
    // Returns the converter to its initial state, since the same one serves line after line.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(line.data());
    std::size_t inLeft = line.size();
    while (inLeft > 0) {
      char buffer[1024];
      char* outPtr = buffer;
      std::size_t outLeft = sizeof buffer;
      // iconv moves the pointers past what it converted. A full buffer (E2BIG) only means another
      // round; any other error leaves `in` at the failing byte, which must be skipped or the loop
      // would not end. Byte E9, for example, comes out as C3 A9.
      const std::size_t done = iconv(cd_, &in, &inLeft, &outPtr, &outLeft);
      out.append(buffer, sizeof buffer - outLeft);
      if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
        out += "\xEF\xBF\xBD";  // a byte with no character in the code page
        ++in;
        --inLeft;
      }
    }
    return out;
  }

 private:
  static inline const iconv_t kClosed = reinterpret_cast<iconv_t>(-1);
  iconv_t cd_;
};

std::vector<StationEntry> ReadPls(const std::string& path) {
  std::vector<StationEntry> stations;
  IniFile ini;
  if (!ini.Load(path)) return stations;
  Windows1252Decoder decoder;  // values that are not UTF-8, as in M3U lines
  for (int n = 1; n <= kMaxPlsEntries; ++n) {
    const std::string number = std::to_string(n);
    std::string url = decoder.Decode(ini.GetString("playlist", "File" + number, "", kPlsUrlChars));
    if (url.empty()) break;  // a missing entry ends the list
    // Another scheme does not end the list: when File2 is an ftp address, File3 is still read.
    if (!IsHttpUrl(url)) continue;
    std::string title = decoder.Decode(ini.GetString("playlist", "Title" + number, "", kPlsTitleChars));
    // Members are initialised left to right, so the name has copied `url` before `url` is moved
    // away.
    stations.push_back({title.empty() ? url : std::move(title), std::move(url)});
  }
  return stations;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::vector<StationEntry> ReadM3u(const std::string& path) {
  std::vector<StationEntry> stations;
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rbe"));
  if (!file) return stations;
  std::string text;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
    text.append(buffer, n);
    // Nothing has been parsed yet, so a file over the limit gives an empty list, not a shortened
    // one.
    if (text.size() > IniFile::kMaxFileBytes) return stations;  // no station list is this long
  }
  std::string_view rest(text);
  if (rest.substr(0, kUtf8Mark.size()) == kUtf8Mark) rest.remove_prefix(kUtf8Mark.size());

  Windows1252Decoder decoder;
  std::string pending;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view raw = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) raw.remove_prefix(1);
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r')) raw.remove_suffix(1);
    if (raw.empty()) continue;
    const std::string line = decoder.Decode(raw);
    if (StartsWithNoCase(line, "#EXTINF:")) {
      // The search starts after the 8 characters of the tag. In "#EXTINF:-1,Jazz" the comma is at
      // 10 and the name at 11; later commas stay in the name.
      const std::size_t comma = line.find(',', 8);
      if (comma != std::string::npos) {
        const std::size_t name = line.find_first_not_of(" \t", comma + 1);
        pending = name == std::string::npos ? std::string() : line.substr(name);
      }
    } else if (line.front() == '#') {
      // a comment keeps the pending name for the next address
    } else if (IsHttpUrl(line)) {
      stations.push_back({pending.empty() ? line : pending, line});
      pending.clear();
    } else {
      // An entry that is no web address, such as a local path, uses up its name; otherwise the
      // next address would get it.
      pending.clear();
    }
  }
  return stations;
}

// write may take only part of the data, so the loop goes on with the remainder. A result of 0
// counts as failure, or it could repeat without end.
bool WriteAllBytes(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::vector<StationEntry> ReadStationList(const std::string& path) {
  return LowerExtension(path) == ".pls" ? ReadPls(path) : ReadM3u(path);
}

bool WriteStationList(const std::string& path, const std::vector<StationEntry>& stations) {
  std::string text(kUtf8Mark);
  text += "#EXTM3U\r\n";
  for (const StationEntry& station : stations) {
    text += "#EXTINF:-1,";
    text += station.name;
    text += "\r\n";
    text += station.url;
    text += "\r\n";
  }
  // Written beside the chosen file and renamed over it once complete: a failed export leaves
  // a file that was there as it was. Saving over a link replaces the file it points to.
  std::string target = path;
  // Fails for a file that does not exist yet; `path` is then used as given.
  if (char* real = realpath(path.c_str(), nullptr)) {
    target = real;
    std::free(real);
  }
  static std::atomic<unsigned> counter{0};
  const std::size_t slash = target.rfind('/');
  // The temporary file shares the target's folder because rename cannot cross file systems. A bare
  // file name gives an empty folder, meaning the current one.
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = folder + ".sonavik-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".tmp";
    // O_EXCL refuses an existing name, so no other file is overwritten. Such a clash moves on to
    // the next number; any other error gives up at once.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  struct stat old {};
  const bool keepMode = stat(target.c_str(), &old) == 0;
  // A replaced file passes its permission bits on; a new one keeps 0666 less the umask. The data
  // is synced before the rename, so the old content is not given up for data that may not have
  // reached the disk.
  const bool written = (!keepMode || fchmod(fd, old.st_mode & 07777) == 0) && WriteAllBytes(fd, text) && fsync(fd) == 0;
  // Closed even after a failed write. close can itself report a write error, so its result is
  // needed before the target is replaced.
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || rename(temp.c_str(), target.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace sonavik
