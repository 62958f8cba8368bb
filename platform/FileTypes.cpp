/*
 * Edits the user's XDG files so that the desktop offers this player for its file types, and takes
 * that back. Registration writes the desktop entry first and, only when that worked, puts its name
 * into mimeapps.list for the MIME types derived from kTypes. Unregistration walks the keys found
 * in mimeapps.list instead, then strips the type list from the entry. Both load the list into a
 * MimeApps, change its lines in memory, write them with a single Save and end by refreshing the
 * desktop database.
 */
#include "platform/FileTypes.h"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <unistd.h>

#include "platform/Paths.h"
#include "platform/Process.h"

namespace sonavik {

namespace {

struct ExtensionType {
  const char* extension;
  const char* mimeType;  // used when shared-mime-info does not know the extension
};

// The order here is the order FileTypeExtensions hands out. Several extensions share a type (.mid,
// .midi, .rmi and .kar are all audio/midi), so OurMimeTypes has to filter repeats.
constexpr ExtensionType kTypes[] = {
    {".mp3", "audio/mpeg"}, {".mp2", "audio/mp2"}, {".mp1", "audio/mpeg"}, {".wav", "audio/x-wav"},
    {".ogg", "audio/ogg"}, {".oga", "audio/ogg"}, {".aiff", "audio/x-aiff"}, {".aif", "audio/x-aiff"},
    {".flac", "audio/flac"}, {".aac", "audio/aac"}, {".m4a", "audio/mp4"}, {".m4b", "audio/x-m4b"},
    {".m4r", "audio/x-m4r"}, {".mp4", "video/mp4"}, {".wma", "audio/x-ms-wma"}, {".wmv", "video/x-ms-wmv"},
    {".opus", "audio/x-opus+ogg"}, {".wv", "audio/x-wavpack"}, {".ape", "audio/x-ape"}, {".alac", "audio/x-alac"},
    {".mid", "audio/midi"}, {".midi", "audio/midi"}, {".rmi", "audio/midi"}, {".kar", "audio/midi"},
    {".dff", "audio/x-dff"}, {".dsf", "audio/x-dsf"}, {".mod", "audio/x-mod"},
    {".s3m", "audio/x-s3m"}, {".xm", "audio/x-xm"}, {".it", "audio/x-it"}, {".mtm", "audio/x-mod"},
    {".umx", "audio/x-mod"}, {".m3u", "audio/x-mpegurl"}, {".m3u8", "application/vnd.apple.mpegurl"},
    {".pls", "audio/x-scpls"}, {".mkv", "video/x-matroska"}, {".avi", "video/x-msvideo"},
    {".mov", "video/quicktime"}, {".webm", "video/webm"}, {".flv", "video/x-flv"}, {".ts", "video/mp2t"},
    {".m2ts", "video/mp2t"}, {".vob", "video/mpeg"}, {".ogv", "video/ogg"}, {".3gp", "video/3gpp"},
    {".mpg", "video/mpeg"}, {".mpeg", "video/mpeg"}, {".m4v", "video/x-m4v"},
};

constexpr const char* kDefaults = "Default Applications";
constexpr const char* kAdded = "Added Associations";

// An empty or relative value counts as unset, since the XDG base directory rules accept absolute
// paths only. `fallback` is appended to the home directory as it stands, so it must begin with a
// slash.
std::string BaseDir(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return value;
  return HomeDir() + fallback;
}

std::string ApplicationsDir() { return BaseDir("XDG_DATA_HOME", "/.local/share") + "/applications"; }
std::string MimeAppsPath() { return BaseDir("XDG_CONFIG_HOME", "/.config") + "/mimeapps.list"; }

// Asks GIO by name alone: no content is passed, so "file.mp3" need not exist. The result is empty
// when GIO has no better answer than the generic application/octet-stream, which lets the callers
// turn to the built-in type.
std::string SystemMimeType(const std::string& extension) {
  gboolean uncertain = FALSE;
  const std::string name = "file" + extension;
  gchar* type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
  std::string result;
  if (type) {
    gchar* mime = g_content_type_get_mime_type(type);
    if (mime) result = mime;
    g_free(mime);
    g_free(type);
  }
  if (result == "application/octet-stream") result.clear();
  return result;
}

// Every MIME type we list: the system's answer and the built-in one, without repeats.
std::vector<std::string> OurMimeTypes() {
  std::vector<std::string> types;
  auto add = [&types](const std::string& type) {
    if (!type.empty() && std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
  };
  // Where the two answers differ, both are listed. The system's answer is the one
  // MimeTypeOfExtension prefers, so the type IsFileTypeRegistered asks about is among those
  // registered, as long as the MIME database stays the same.
  for (const ExtensionType& entry : kTypes) {
    add(SystemMimeType(entry.extension));
    add(entry.mimeType);
  }
  return types;
}

// mimeapps.list as lines, edited in place so that everything else in it stays as written.
class MimeApps {
 public:
  // A list that does not exist yet gives no lines; Set then builds its sections from nothing and
  // Save creates the file.
  explicit MimeApps(std::string path) : path_(std::move(path)) {
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) lines_.push_back(line);
  }

  // Returns everything after the first '=', so "audio/mpeg=a.desktop;b.desktop;" gives
  // "a.desktop;b.desktop;". No value means the key is absent, while a key with nothing after its
  // '=' gives an empty string. FindKey returns only lines that contain '=', so the search for it
  // here cannot miss.
  std::optional<std::string> Get(const std::string& section, const std::string& key) const {
    const std::optional<std::size_t> line = FindKey(section, key);
    if (!line) return std::nullopt;
    return lines_[*line].substr(lines_[*line].find('=') + 1);
  }

  // An existing key keeps its place in the file and has its whole line replaced. A new key goes to
  // the end of its section, and a missing section is added at the end of the file.
  void Set(const std::string& section, const std::string& key, const std::string& value) {
    if (const std::optional<std::size_t> line = FindKey(section, key)) {
      lines_[*line] = key + "=" + value;
      return;
    }
    std::optional<std::size_t> header = FindSection(section);
    if (!header) {
      if (!lines_.empty() && !lines_.back().empty()) lines_.emplace_back();
      lines_.push_back("[" + section + "]");
      header = lines_.size() - 1;
    }
    // With the header at 0, keys at 1 and 2, a blank line at 3 and the next header at 4, `end`
    // starts at 4 and steps back to 3, so the new key lands right under the last one. The lower
    // bound keeps it below its own header when the section holds only blank lines.
    std::size_t end = SectionEnd(*header);
    while (end > *header + 1 && Trim(lines_[end - 1]).empty()) --end;  // before the blank lines
    lines_.insert(lines_.begin() + static_cast<long>(end), key + "=" + value);
  }

  void Remove(const std::string& section, const std::string& key) {
    if (const std::optional<std::size_t> line = FindKey(section, key)) lines_.erase(lines_.begin() + static_cast<long>(*line));
  }

  // Returns copies of the names, so a caller can go on calling Set and Remove while looping over
  // them.
  std::vector<std::string> KeysOf(const std::string& section) const {
    std::vector<std::string> keys;
    const std::optional<std::size_t> header = FindSection(section);
    if (!header) return keys;
    for (std::size_t i = *header + 1; i < SectionEnd(*header); ++i) {
      const std::size_t equals = lines_[i].find('=');
      // The first character is looked at only once an '=' was found, so the line cannot be empty
      // there.
      if (equals != std::string::npos && lines_[i][0] != '#') keys.push_back(Trim(lines_[i].substr(0, equals)));
    }
    return keys;
  }

  // Writes a temporary file beside it and renames it over, so a crash leaves the old file.
  bool Save() const {
    // Being in the same folder keeps both names on one file system, which rename needs in order to
    // replace the old file in one step.
    const std::string temporary = path_ + ".sonavik-tmp";
    {
      std::ofstream out(temporary, std::ios::trunc);
      for (const std::string& line : lines_) out << line << '\n';
      // Buffered output can fail as late as the flush, so the stream is tested only after it. The
      // enclosing block closes the file before the rename.
      out.flush();
      if (!out) {
        std::remove(temporary.c_str());
        return false;
      }
    }
    if (std::rename(temporary.c_str(), path_.c_str()) != 0) {
      std::remove(temporary.c_str());
      return false;
    }
    return true;
  }

 private:
  static std::string Trim(const std::string& text) {
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
  }
  std::optional<std::size_t> FindSection(const std::string& section) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (Trim(lines_[i]) == "[" + section + "]") return i;
    }
    return std::nullopt;
  }
  // Index of the next line that starts a section, or the number of lines when this section is the
  // last; the section's own lines are those from header + 1 up to but not including it.
  std::size_t SectionEnd(std::size_t header) const {
    std::size_t i = header + 1;
    while (i < lines_.size() && !Trim(lines_[i]).starts_with("[")) ++i;
    return i;
  }
  // Spaces around the key are ignored, so "audio/mpeg = x" is found too. A commented-out
  // "#audio/mpeg=x" is not, because the '#' counts as part of the key. The first match in the
  // first section of that name wins.
  std::optional<std::size_t> FindKey(const std::string& section, const std::string& key) const {
    const std::optional<std::size_t> header = FindSection(section);
    if (!header) return std::nullopt;
    for (std::size_t i = *header + 1; i < SectionEnd(*header); ++i) {
      const std::size_t equals = lines_[i].find('=');
      if (equals != std::string::npos && Trim(lines_[i].substr(0, equals)) == key) return i;
    }
    return std::nullopt;
  }

  std::string path_;
  std::vector<std::string> lines_;
};

// Empty pieces are dropped, so "a;;b;" gives a and b, and an empty value gives an empty list.
std::vector<std::string> SplitList(const std::string& value) {
  std::vector<std::string> items;
  std::stringstream in(value);
  for (std::string item; std::getline(in, item, ';');) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

// Ends every item with a semicolon, the last one included: a and b become "a;b;".
std::string JoinList(const std::vector<std::string>& items) {
  std::string value;
  for (const std::string& item : items) value += item + ";";
  return value;
}

// readlink does not terminate what it writes, so the string is built from the returned length. On
// failure the result is empty, which WriteDesktopEntry refuses, and registration stops there.
std::string RunningExecutable() {
  char buffer[4096];
  const ssize_t size = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return size > 0 ? std::string(buffer, static_cast<std::size_t>(size)) : std::string();
}

// True only when the new entry is in place. It is written under a temporary name and then renamed,
// so a program reading the folder meets either the old entry or the complete new one.
bool WriteDesktopEntry(const std::string& executable) {
  // A path with a line break cannot be written into the entry.
  if (executable.empty() || executable.find_first_of("\r\n") != std::string::npos) return false;
  const std::string folder = ApplicationsDir();
  if (!MakeDirs(folder)) return false;
  std::string types;
  for (const std::string& type : OurMimeTypes()) types += type + ";";
  // This entry stands in for the installed one: it offers to play audio CDs as that one does
  // (the desktop hands over the drive's folder, which the program takes as the disc).
  types += "x-content/audio-cdda;";
  const std::string path = folder + "/" + kDesktopFileName;
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Sonavik\n"
           "Comment=Sonavik Audio File\n"
           "Exec=" << DesktopExecLine(executable) << "\n"
           "Terminal=false\n"
           "Categories=AudioVideo;Audio;Player;\n"
           "MimeType=" << types << "\n";
    out.flush();
    if (!out) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// The entry stays (a moved executable is written into it again at the next registration) but
// no longer offers itself for any type, so nothing falls back to it.
void DropDesktopEntryTypes() {
  const std::string path = ApplicationsDir() + "/" + kDesktopFileName;
  std::ifstream in(path);
  if (!in) return;
  std::string kept;
  bool dropped = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("MimeType=")) {
      dropped = true;
      continue;
    }
    kept += line + "\n";
  }
  in.close();
  // After an earlier unregistration the line is already gone, and the file is left untouched.
  if (!dropped) return;
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << kept;
    out.flush();
    if (!out) return;
  }
  std::rename(temporary.c_str(), path.c_str());
}

void RefreshDesktopDatabase() {
  // Missing on many systems; the associations work without its cache.
  RunProcess({"update-desktop-database", ApplicationsDir()}, std::chrono::seconds(30), 64 * 1024);
}

}  // namespace

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<std::string>& FileTypeExtensions() {
  static const std::vector<std::string> extensions = [] {
    std::vector<std::string> list;
    for (const ExtensionType& entry : kTypes) list.emplace_back(entry.extension);
    return list;
  }();
  return extensions;
}

// Case is ignored, so ".MP3" finds ".mp3". The table's own spelling is what goes to
// SystemMimeType, which keeps the answer independent of how the caller wrote the extension.
std::string MimeTypeOfExtension(const std::string& extension) {
  for (const ExtensionType& entry : kTypes) {
    if (g_ascii_strcasecmp(entry.extension, extension.c_str()) != 0) continue;
    const std::string system = SystemMimeType(entry.extension);
    return system.empty() ? entry.mimeType : system;
  }
  return {};
}

std::string DesktopExecLine(const std::string& executable) {
  // Inside a quoted argument ", `, $ and \ take a backslash; % is doubled as a field code
  // escape; then the value's own escaping doubles every backslash.
  std::string quoted = "\"";
  // The path /opt/a$b/100% becomes "/opt/a\$b/100%%" in this pass, quotes included.
  for (char c : executable) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  std::string line;
  // The same path now reads "/opt/a\\$b/100%%". A backslash in the path itself ends up as four:
  // two from the quoting, each doubled here.
  for (char c : quoted) {
    if (c == '\\') line += '\\';
    line += c;
  }
  return line + " %F";
}

bool IsFileTypeRegistered(const std::string& extension) {
  const std::string type = MimeTypeOfExtension(extension);
  if (type.empty()) return false;
  const std::optional<std::string> value = MimeApps(MimeAppsPath()).Get(kDefaults, type);
  if (!value) return false;
  const std::vector<std::string> items = SplitList(*value);
  // The list is in order of preference, so being named further back does not make us the default.
  return !items.empty() && items.front() == kDesktopFileName;
}

void RegisterAllFileTypes(const std::string& executable) {
  // The entry comes first, so that mimeapps.list is never made to name an entry that could not be
  // written.
  if (!WriteDesktopEntry(executable.empty() ? RunningExecutable() : executable)) return;
  // Save creates its temporary file in this folder and would fail if the folder were missing.
  MakeDirs(BaseDir("XDG_CONFIG_HOME", "/.config"));
  MimeApps apps(MimeAppsPath());
  for (const std::string& type : OurMimeTypes()) {
    std::vector<std::string> added = SplitList(apps.Get(kAdded, type).value_or(""));
    // Added at the front only when absent, so registering again neither repeats the name nor
    // changes an order the user has set since.
    if (std::find(added.begin(), added.end(), kDesktopFileName) == added.end()) {
      added.insert(added.begin(), kDesktopFileName);
      apps.Set(kAdded, type, JoinList(added));
    }
    // A default already there is the user's choice (or ours): it stays.
    if (SplitList(apps.Get(kDefaults, type).value_or("")).empty()) apps.Set(kDefaults, type, JoinList({kDesktopFileName}));
  }
  apps.Save();
  RefreshDesktopDatabase();
}

void UnregisterAllFileTypes() {
  MimeApps apps(MimeAppsPath());
  for (const char* section : {kDefaults, kAdded}) {
    // Going by the keys in the file rather than by OurMimeTypes also catches types registered when
    // the system gave other answers.
    for (const std::string& key : apps.KeysOf(section)) {
      std::vector<std::string> items = SplitList(apps.Get(section, key).value_or(""));
      // std::remove moves the other programs' entries forward in their order and returns the new
      // end: "a.desktop;sonavik.desktop;b.desktop;" is written back as "a.desktop;b.desktop;".
      // When nothing matched, that end is the old one and the line stays exactly as it was.
      const auto ours = std::remove(items.begin(), items.end(), std::string(kDesktopFileName));
      if (ours == items.end()) continue;
      items.erase(ours, items.end());
      // A key left without programs is taken out whole rather than kept with an empty value.
      if (items.empty()) {
        apps.Remove(section, key);
      } else {
        apps.Set(section, key, JoinList(items));
      }
    }
  }
  apps.Save();
  DropDesktopEntryTypes();
  RefreshDesktopDatabase();
}

}  // namespace sonavik
