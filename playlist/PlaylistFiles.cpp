#include "playlist/PlaylistFiles.h"

#include <dirent.h>
#include <iconv.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "platform/Paths.h"
#include "storage/IniFile.h"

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

bool IsFolderScanAudio(const std::string& path) {
  static const char* const kAudio[] = {".mp3", ".wav", ".ogg", ".oga", ".flac", ".m4a", ".m4b", ".wma", ".aac",
                                       ".opus", ".aiff", ".ape", ".wv", ".mid", ".midi", ".dff", ".dsf"};
  const std::string ext = LowerExtension(path);
  return std::any_of(std::begin(kAudio), std::end(kAudio), [&](const char* a) { return ext == a; });
}

bool IsUrl(const std::string& entry) {
  return strncasecmp(entry.c_str(), "http://", 7) == 0 || strncasecmp(entry.c_str(), "https://", 8) == 0 ||
         strncasecmp(entry.c_str(), "ftp://", 6) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ValidUtf8(const std::string& text) {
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

// Lines that are not UTF-8 were written in the Windows code page of Western Europe.
std::string FromWindows1252(const std::string& text) {
  iconv_t cd = iconv_open("UTF-8", "WINDOWS-1252");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out(text.size() * 3 + 4, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  const size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  if (result == static_cast<size_t>(-1)) return {};
  out.resize(out.size() - outLeft);
  return out;
}

std::string PlaylistFolder(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Applies the entry rules: URLs stay as they are; Windows separators become "/"; a
// relative path gets the playlist's folder in front; a folder gives its audio files.
void AddEntry(std::string entry, const std::string& folder, std::vector<std::string>& out) {
  if (entry.empty()) return;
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

std::string Trim(const std::string& line) {
  size_t start = 0;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  size_t end = line.size();
  while (end > start && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r' || line[end - 1] == '\n')) {
    --end;
  }
  return line.substr(start, end - start);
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
  std::string content;
  if (!ReadWholeFile(path, content)) return entries;
  if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);
  const std::string folder = PlaylistFolder(path);
  size_t at = 0;
  while (at < content.size()) {
    size_t end = content.find('\n', at);
    if (end == std::string::npos) end = content.size();
    // A line longer than the reader's buffer is read in pieces, each a line of its own.
    for (size_t piece = at; piece < end || piece == at; piece += kMaxLineBytes) {
      const std::string line = Trim(content.substr(piece, std::min(kMaxLineBytes, end - piece)));
      if (!line.empty() && line[0] != '#') {
        const std::string text = ValidUtf8(line) ? line : FromWindows1252(line);
        AddEntry(text, folder, entries);
      }
      if (end - piece <= kMaxLineBytes) break;
    }
    at = end + 1;
  }
  return entries;
}

std::vector<std::string> ReadPlsFile(const std::string& path) {
  std::vector<std::string> entries;
  IniFile ini;
  if (!ini.Load(path)) return entries;
  const std::string folder = PlaylistFolder(path);
  for (int i = 1; i <= kMaxPlsEntries; ++i) {
    const std::string value = ini.GetString("playlist", "File" + std::to_string(i), "", kMaxLineBytes + 1);
    if (value.empty()) break;
    AddEntry(ValidUtf8(value) ? value : FromWindows1252(value), folder, entries);
  }
  return entries;
}

void ScanFolderRecursive(const std::string& folder, std::vector<std::string>& out, int depth) {
  if (depth > kMaxScanDepth || out.size() >= kMaxScanFiles) return;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = base + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;  // links are skipped
    if (S_ISDIR(st.st_mode)) {
      ScanFolderRecursive(path, out, depth + 1);
    } else if (S_ISREG(st.st_mode) && IsFolderScanAudio(name)) {
      out.push_back(path);
    }
    if (out.size() >= kMaxScanFiles) break;
  }
  closedir(dir);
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
  if (IsPlaylistFile(path)) return ReadPlaylistFile(path);
  return {path};
}

}  // namespace sonavik
