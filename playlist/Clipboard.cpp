/*
 * Turns what the clipboard holds into playlist entries and plays them. MediaFromClipboard chooses
 * one file list, has PathsInFileList and PathFromFileUri reduce it to local paths, and looks each
 * one up on disk; the plain text is read line by line only when that yields nothing. PasteMedia
 * takes the finished entries and replaces the playlist. Nothing is kept between calls, but results
 * depend on the file system at that moment.
 */
#include "playlist/Clipboard.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "i18n/Translate.h"
#include "playlist/Playlist.h"
#include "playlist/PlaylistFiles.h"
#include "speech/Speech.h"

namespace sonavik {

namespace {

constexpr size_t kMaxPastedPath = 32767;

// Header of a file list that some file managers put into plain text.
constexpr std::string_view kNautilusTextHeader = "x-special/nautilus-clipboard";

// Judges by the extension alone, in any letter case. A dot before the last slash belongs to a
// folder, so "/clips.mp4/notes" is not a video.
bool IsPastedVideo(const std::string& path) {
  static const char* const kVideo[] = {".mp4", ".mkv", ".avi", ".mov", ".webm", ".wmv", ".flv", ".ts", ".m2ts",
                                       ".vob", ".ogv", ".3gp", ".mpg", ".mpeg", ".m4v", ".divx", ".rmvb"};
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = path.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::any_of(std::begin(kVideo), std::end(kVideo), [&](const char* v) { return ext == v; });
}

enum class Kind { Missing, Folder, File };

// stat follows symbolic links, so a link to a folder is a Folder and a broken link is Missing.
// Devices, sockets and paths that cannot be examined are Missing too.
Kind KindOf(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return Kind::Missing;
  if (S_ISDIR(st.st_mode)) return Kind::Folder;
  return S_ISREG(st.st_mode) ? Kind::File : Kind::Missing;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lines split at CR and LF (runs of line breaks count as one), trimmed of blanks and tabs.
template <typename OnLine>
void ForEachTrimmedLine(std::string_view text, OnLine&& onLine) {
  while (!text.empty()) {
    // With no line break left, find_first_of gives npos, and min turns that into the rest of the
    // text. At a leading break the line is empty, but the breaks are removed below, so each pass
    // shortens the text and the loop ends.
    const size_t end = std::min(text.find_first_of("\r\n"), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end);
    while (!text.empty() && (text.front() == '\r' || text.front() == '\n')) text.remove_prefix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (!line.empty()) onLine(line);
  }
}

// Only `text` is lowered, so `prefix` must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

bool IsPastedStreamAddress(std::string_view line) {
  for (std::string_view scheme : {"http://", "https://", "mms://", "rtsp://"}) {
    if (line.substr(0, scheme.size()) == scheme) return true;
  }
  return false;
}

}  // namespace

std::string PathFromFileUri(std::string_view uri) {
  if (!StartsWithNoCase(uri, "file:")) return {};
  std::string_view rest = uri.substr(5);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return {};
    const std::string_view host = rest.substr(0, slash);
    // The length check is needed because the comparison only tests a prefix: without it
    // "localhost.example" would pass as this machine.
    if (!host.empty() && !(host.size() == 9 && StartsWithNoCase(host, "localhost"))) return {};
    rest.remove_prefix(slash);
  }
  // Only absolute paths count; "file:song.mp3" gives nothing.
  if (rest.empty() || rest.front() != '/') return {};
  // A query or fragment is not part of a file's path.
  rest = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
  std::string path;
  path.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    // An escape needs two hex digits within the text; otherwise the percent sign is kept as it
    // stands. "%20" gives 2 * 16 + 0 = 32, a space. As the query was cut off before decoding, an
    // escaped "%3F" stays in the path as a question mark.
    if (rest[i] == '%' && i + 2 < rest.size() && HexValue(rest[i + 1]) >= 0 && HexValue(rest[i + 2]) >= 0) {
      path += static_cast<char>(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2]));
      i += 2;
    } else {
      path += rest[i];
    }
  }
  // A zero byte from "%00" would end the path early in C calls such as stat, which would then
  // examine another file.
  if (path.find('\0') != std::string::npos) return {};
  return path;
}

std::vector<std::string> PathsInFileList(std::string_view list) {
  std::vector<std::string> paths;
  bool first = true;
  ForEachTrimmedLine(list, [&](std::string_view line) {
    const bool header = first && (line == "copy" || line == "cut");
    first = false;
    // front() is valid because ForEachTrimmedLine passes on no empty lines.
    if (header || line.front() == '#') return;
    std::string path = PathFromFileUri(line);
    if (!path.empty()) paths.push_back(std::move(path));
  });
  return paths;
}

std::vector<std::string> MediaFromClipboard(const ClipboardContent& content) {
  std::vector<std::string> media;
  // The lists are not merged: files offered in both formats would otherwise be added twice.
  std::string_view fileList = !content.gnomeCopiedFiles.empty() ? std::string_view(content.gnomeCopiedFiles)
                                                                 : std::string_view(content.uriList);
  std::string_view text = content.text;
  if (fileList.empty() && text.substr(0, kNautilusTextHeader.size()) == kNautilusTextHeader) {
    fileList = text.substr(kNautilusTextHeader.size());
    // Emptied so that the fallback below does not go through the same list again as text.
    text = {};
  }
  for (const std::string& path : PathsInFileList(fileList)) {
    if (path.size() > kMaxPastedPath) continue;
    switch (KindOf(path)) {
      case Kind::Folder: ScanFolderRecursive(path, media, 0); break;
      case Kind::File:
        if (IsFolderScanAudio(path) || IsPastedVideo(path)) media.push_back(path);
        break;
      case Kind::Missing: break;
    }
  }
  if (!media.empty()) return media;
  ForEachTrimmedLine(text, [&](std::string_view line) {
    if (IsPastedStreamAddress(line)) {
      media.emplace_back(line);
      return;
    }
    // A URI that names no local path becomes an empty string, which KindOf reports as Missing.
    std::string path = StartsWithNoCase(line, "file:") ? PathFromFileUri(line) : std::string(line);
    if (path.size() > kMaxPastedPath || path.find('\0') != std::string::npos) return;
    switch (KindOf(path)) {
      case Kind::Folder: ScanFolderRecursive(path, media, 0); break;
      case Kind::File:
        if (IsFolderScanAudio(path)) media.push_back(std::move(path));
        break;
      case Kind::Missing: break;
    }
  });
  return media;
}

void PasteMedia(std::vector<std::string> media) {
  if (media.empty()) {
    Speak(Tr("No media in clipboard"));
    return;
  }
  // Counted before the move below hands the entries over.
  const size_t count = media.size();
  ReplacePlaylist(std::move(media));
  PlayIndex(0, true);
  Speak(count == 1 ? Tr("Pasted 1 item") : std::to_string(count) + " " + Tr("items pasted"));
}

}  // namespace sonavik
