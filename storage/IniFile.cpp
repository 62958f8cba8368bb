/*
 * Holds an INI file as a list of sections with their raw lines, so that comments, blank lines and
 * unknown text survive a load and a save. Parse fills sections_, whose first element collects the
 * lines before the first header, and sectionIndex_ maps names to positions in it; a section builds
 * its own key index at the first lookup. Both indexes ignore ASCII case and keep the first of
 * several equal names. They store positions, so code that moves lines or sections must drop or
 * rebuild them. Loading goes through ReadCapped to Parse, saving through Serialize to an atomic
 * write.
 */
#include "storage/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "platform/Paths.h"
#include "platform/Utf.h"

namespace sonavik {

namespace {

// A fixed ASCII set, so the result does not depend on the locale and bytes of UTF-8 characters
// never count as blanks.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Returns a view into the same characters, not a copy; Parse relies on this when it works out key
// offsets by pointer difference.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Folds A to Z only, and must fold exactly as LowerAscii does: names equal here have to get the
// same hash, or index lookups would miss them.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// An owned descriptor, closed on every path.
class FileDescriptor {
 public:
  // Takes ownership of the descriptor. The negative result of a failed open may be passed too; it
  // is never closed.
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads at most `limit` + 1 bytes, so that a file grown past the limit is noticed.
IniLoadStatus ReadCapped(const std::string& path, std::size_t limit, std::string& text,
                         std::string& problem) {
  // Non-blocking, so that a FIFO put in the file's place cannot hang the open.
  const FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) return IniLoadStatus::kMissing;
    problem = std::strerror(errno);
    return IniLoadStatus::kUnreadable;
  }
  // Asks about the open descriptor rather than the path, so the checks concern the very file that
  // is read even if the path is replaced meanwhile.
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) {
    problem = std::strerror(errno);
    return IniLoadStatus::kUnreadable;
  }
  if (!S_ISREG(st.st_mode)) {
    problem = "not a regular file";
    return IniLoadStatus::kUnreadable;
  }
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    problem = std::to_string(st.st_size) + " bytes";
    return IniLoadStatus::kTooLarge;
  }
  // The spare byte lets a file of unchanged size end without growing the buffer: for 100 bytes the
  // buffer is 101, the first read may bring 100 and the next one returns 0.
  text.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    // A full buffer means the file grew after fstat. With limit + 1 bytes read it is too large;
    // otherwise the buffer doubles, capped at limit + 1, which still adds at least one byte.
    if (filled == text.size()) {
      if (filled > limit) {
        problem = "more than " + std::to_string(limit) + " bytes";
        return IniLoadStatus::kTooLarge;
      }
      text.resize(std::min(limit + 1, text.size() * 2));
    }
    const ssize_t n = read(fd.get(), text.data() + filled, text.size() - filled);
    // A signal interrupted the read before data came; nothing is lost, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      problem = std::strerror(errno);
      return IniLoadStatus::kUnreadable;
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  text.resize(filled);
  return IniLoadStatus::kLoaded;
}

// Follows symbolic links to the path a write must replace. A link whose target is missing
// gives that target (the save creates it). False on a loop or an unreadable link.
bool ResolveLinks(const std::string& path, std::string& target) {
  target = path;
  // The hop count bounds the walk, so links that point at each other end in false instead of
  // looping for ever.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (lstat(target.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISLNK(st.st_mode)) return true;
    std::string link(PATH_MAX, '\0');
    const ssize_t n = readlink(target.c_str(), link.data(), link.size());
    // readlink cuts a long target without an error, so a completely filled buffer is treated as a
    // failure.
    if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return false;
    link.resize(static_cast<std::size_t>(n));
    // A relative link counts from the directory that holds it: /etc/app.ini pointing to
    // conf/app.ini becomes /etc/conf/app.ini.
    if (link.front() != '/') {
      const std::size_t slash = target.rfind('/');
      link = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + link;
    }
    target = std::move(link);
  }
  return false;
}

// With SIGXFSZ at its default, a write past the file-size limit kills the process; ignored,
// the write fails with EFBIG. A handler someone installed is left alone.
void IgnoreFileSizeSignal() {
  // Passing null as the new action only queries the current one. The change made below holds for
  // the whole process and is not undone after the save.
  struct sigaction current {};
  if (sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    std::signal(SIGXFSZ, SIG_IGN);
  }
}

// The length 3 is given because a plain C string would end before its zero byte, which then would
// not be searched for.
bool HasLineBreakOrNul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

}  // namespace

// Hashes the lower-cased bytes, so that names NoCaseEqual takes as equal land in the same bucket.
std::size_t IniFile::NoCaseHash::operator()(std::string_view s) const {
  std::size_t hash = 14695981039346656037ull;  // FNV-1a
  for (const char c : s) {
    hash ^= static_cast<unsigned char>(LowerAscii(c));
    hash *= 1099511628211ull;
  }
  return hash;
}

bool IniFile::NoCaseEqual::operator()(std::string_view a, std::string_view b) const { return EqualsNoCase(a, b); }

bool IniFile::Load(const std::string& path) { return LoadWithStatus(path) == IniLoadStatus::kLoaded; }

IniLoadStatus IniFile::LoadWithStatus(const std::string& path, std::string* problem) {
  // Empties the document first: after a failed load it holds no old entries, and lookups give
  // their fallbacks.
  Parse({});
  std::string text;
  std::string why;
  const IniLoadStatus status = ReadCapped(path, kMaxFileBytes, text, why);
  // Written on every outcome, so an earlier message is cleared on success. For a missing file it
  // is empty as well; the status alone tells.
  if (problem) *problem = why;
  if (status == IniLoadStatus::kLoaded) Parse(text);
  return status;
}

void IniFile::Parse(std::string_view text) {
  sections_.clear();
  sectionIndex_.clear();
  // A UTF-8 byte order mark would otherwise stick to the first line and hide a header or key
  // there. Serialize does not write it back.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // Sized once: a damaged file may hold millions of headers.
  std::size_t headers = 0;
  // Counts the lines whose first non-blank character is '[', the same test as in the main loop. On
  // a blank line start is the newline itself, and the scan moves on to the next line.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = text.find_first_not_of(" \t\r\v\f", at);
    if (start == std::string_view::npos) break;
    if (text[start] == '[') ++headers;
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  // One more than the headers, for the section without a header that is always at position 0.
  sections_.reserve(headers + 1);
  sections_.push_back(Section{});
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

    const std::string_view trimmed = Trim(raw);
    if (!trimmed.empty() && trimmed.front() == '[') {
      Section section;
      section.header = std::string(raw);  // kept exactly as written
      section.hasHeader = true;
      // The current size is the position this section is about to take. A second section of the
      // same name is kept in the list and saved, but lookups reach the first.
      sectionIndex_.try_emplace(std::string(section.Name()), sections_.size());
      sections_.push_back(std::move(section));
      continue;
    }
    Line line{std::string(raw)};
    // The first '=' divides the line, so "a=b=c" has the key a and the value b=c.
    const size_t eq = raw.find('=');
    if (!trimmed.empty() && trimmed.front() != ';' && trimmed.front() != '#' &&
        eq != std::string_view::npos) {
      const std::string_view head = raw.substr(0, eq);
      const std::string_view key = Trim(head);
      if (!key.empty()) {
        // Offsets instead of views, because the text may move with its Line. For " Name = x"
        // keyStart is 1, keyLength 4 and valueStart 7. Lines without a key skip this and are kept
        // as plain text.
        line.keyStart = static_cast<std::uint32_t>(key.data() - head.data());
        line.keyLength = static_cast<std::uint32_t>(key.size());
        line.valueStart = static_cast<std::uint32_t>(eq + 1);
      }
    }
    sections_.back().lines.push_back(std::move(line));
  }
}

// Adds up the exact size first, so the output is allocated once. Each line ends with "\n", also
// the last one; a '\r' removed by Parse is not restored.
std::string IniFile::Serialize() const {
  std::size_t size = 0;
  for (const Section& section : sections_) {
    if (section.hasHeader) size += section.header.size() + 1;
    for (const Line& line : section.lines) size += line.text.size() + 1;
  }
  std::string out;
  out.reserve(size);
  for (const Section& section : sections_) {
    if (section.hasHeader) out.append(section.header).append("\n");
    for (const Line& line : section.lines) {
      out += line.text;
      out += '\n';
    }
  }
  return out;
}

bool IniFile::Save(const std::string& path) const {
  IgnoreFileSizeSignal();
  std::string target;
  // The link's target is what gets written, so a symbolic link stays a link instead of being
  // replaced by a plain file.
  if (!ResolveLinks(path, target)) return false;
  unsigned mode = 0644;
  struct stat st {};
  // An existing file passes its permission bits on to the new one; 0644 serves only when there is
  // none yet. Other stat errors give up before anything is written.
  if (stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return false;
  }
  return WriteFileAtomic(target, Serialize(), mode);
}

// Built at first use and kept until the section's keys are reset, so even a const lookup may write
// to the section; threads sharing one IniFile need a lock of their own. For duplicate keys
// try_emplace keeps the first line.
const IniFile::NameIndex& IniFile::Section::KeyIndex() const {
  if (!keys) {
    keys = std::make_unique<NameIndex>();
    keys->reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].IsEntry()) keys->try_emplace(std::string(lines[i].Key()), i);
    }
  }
  return *keys;
}

// The pointer leads into the section's lines and is good only until they are changed.
const IniFile::Line* IniFile::Section::FindEntry(std::string_view key) const {
  const NameIndex& index = KeyIndex();
  const auto found = index.find(key);
  return found == index.end() ? nullptr : &lines[found->second];
}

// Takes what lies between '[' and the first ']': "[ Net ] ; note" gives Net. Without a ']' the
// rest of the line is the name, and a section without a header has an empty one.
std::string_view IniFile::Section::Name() const {
  const std::string_view trimmed = Trim(header);
  if (trimmed.empty()) return {};
  const std::size_t close = trimmed.find(']');
  return Trim(trimmed.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const {
  const auto found = sectionIndex_.find(name);
  return found == sectionIndex_.end() ? nullptr : &sections_[found->second];
}

IniFile::Section* IniFile::FindSection(std::string_view name) {
  // The cast only takes back the const added for the call; the object itself is not const here.
  return const_cast<Section*>(static_cast<const IniFile*>(this)->FindSection(name));
}

// Needed after an erase, which shifts the positions of later sections. The section without a
// header is left out, so no name leads to it.
void IniFile::RebuildSectionIndex() {
  sectionIndex_.clear();
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    if (sections_[i].hasHeader) sectionIndex_.try_emplace(std::string(sections_[i].Name()), i);
  }
}

// Gives nullopt for a missing section or key, but an empty string for "key=".
std::optional<std::string> IniFile::Get(std::string_view sectionName, std::string_view key) const {
  const Section* section = FindSection(sectionName);
  if (!section) return std::nullopt;
  const Line* line = section->FindEntry(key);
  if (!line) return std::nullopt;
  std::string_view value = Trim(std::string_view(line->text).substr(line->valueStart));
  // Strips one pair of equal quotes after trimming, so blanks inside them are kept. The size test
  // leaves a lone quote as it is.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

std::string IniFile::GetString(std::string_view section, std::string_view key,
                               std::string_view fallback, size_t bufferChars) const {
  const std::optional<std::string> value = Get(section, key);
  // Returned early because bufferChars - 1 would wrap round at 0. The one taken off is room for a
  // terminator: 10 allows 9 units, and the fallback is shortened in the same way.
  if (bufferChars == 0) return {};
  return TruncateUtf16Units(value ? std::string_view(*value) : fallback, bufferChars - 1);
}

int IniFile::GetInt(std::string_view section, std::string_view key, int fallback) const {
  const std::optional<std::string> value = Get(section, key);
  // The fallback serves twice: for a missing key and for a value that does not begin with a
  // number.
  return value ? ParseProfileInt(*value, fallback) : fallback;
}

bool IniFile::HasSection(std::string_view section) const { return FindSection(section) != nullptr; }

// Lists the keys in file order with their stored spelling. Duplicates appear each time, although
// Get reads only the first.
std::vector<std::string> IniFile::Keys(std::string_view sectionName) const {
  std::vector<std::string> keys;
  if (const Section* section = FindSection(sectionName)) {
    for (const Line& line : section->lines) {
      if (line.IsEntry()) keys.emplace_back(line.Key());
    }
  }
  return keys;
}

// The pointer leads into sections_, so adding or removing a section afterwards may leave it
// dangling.
IniFile::Section* IniFile::FindOrAddSection(std::string_view name) {
  if (Section* section = FindSection(name)) return section;
  // Keeps position 0 for the section without a header when nothing has been parsed yet.
  if (sections_.empty()) sections_.push_back(Section{});
  Section added;
  added.header.append("[").append(name).append("]");
  added.hasHeader = true;
  sectionIndex_.try_emplace(std::string(name), sections_.size());
  sections_.push_back(std::move(added));
  return &sections_.back();
}

// Builds the offsets along with the text, so the line needs no parsing: "vol=5" has keyLength 3
// and valueStart 4.
IniFile::Line IniFile::MakeEntry(std::string_view key, std::string_view value) {
  Line line;
  line.text.reserve(key.size() + 1 + value.size());
  line.text.append(key).append("=").append(value);
  line.keyLength = static_cast<std::uint32_t>(key.size());
  line.valueStart = static_cast<std::uint32_t>(key.size() + 1);
  return line;
}

// A line break inside a value would be read back as the start of another line.
bool IniFile::IsStorableValue(std::string_view value) { return !HasLineBreakOrNul(value); }

bool IniFile::Set(std::string_view sectionName, std::string_view key, std::string_view value) {
  const std::string_view trimmedKey = Trim(key);
  // Checks come before any change, so false leaves the document untouched. The refused characters
  // would change how the line is read back: a leading '[' makes a header, ';' or '#' a comment,
  // '=' ends the key early and ']' the section name.
  if (!IsStorableValue(value) || HasLineBreakOrNul(key) || trimmedKey.empty() ||
      trimmedKey.front() == '[' || trimmedKey.front() == ';' || trimmedKey.front() == '#' ||
      key.find('=') != std::string_view::npos || HasLineBreakOrNul(sectionName) ||
      sectionName.find(']') != std::string_view::npos) {
    return false;
  }
  // A value the reader would change (blanks at either end, or enclosed in a pair of quotes,
  // as a file name may be) is stored inside one more pair of quotes, which reading removes.
  std::string quoted;
  const bool enclosed = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                        value.back() == value.front();
  // The value "a" with its quotes is stored as ""a"", and Get takes off the outer pair only. The
  // view then points into quoted, which therefore has to outlive this block.
  if (enclosed || Trim(value).size() != value.size()) {
    quoted.append("\"").append(value).append("\"");
    value = quoted;
  }
  Section* section = FindOrAddSection(sectionName);
  const NameIndex& index = section->KeyIndex();
  if (const auto found = index.find(key); found != index.end()) {
    Line& line = section->lines[found->second];
    // Replaced in place, so its position and the index stay right. The new line is complete before
    // the assignment, as its key is a view into the old text. Blanks around the '=' are not kept.
    line = MakeEntry(line.Key(), value);  // keep the key's spelling as stored
    return true;
  }
  // After the last entry, so blank lines that separate sections stay at the end. Only
  // those blank lines move, and they are no entries, so the key index stays valid.
  size_t insertAt = section->lines.size();
  while (insertAt > 0 && Trim(section->lines[insertAt - 1].text).empty()) --insertAt;
  // With the lines a=1, b=2 and two blank ones, insertAt is 2: the new entry follows b=2 and the
  // blanks move down.
  section->lines.insert(section->lines.begin() + static_cast<std::ptrdiff_t>(insertAt),
                        MakeEntry(key, value));
  section->keys->try_emplace(std::string(key), insertAt);
  return true;
}

// Removes the one entry Get would find. With a=1 and a=2 in the section, Get returns 2 afterwards.
void IniFile::RemoveKey(std::string_view sectionName, std::string_view key) {
  Section* section = FindSection(sectionName);
  if (!section) return;
  const NameIndex& index = section->KeyIndex();
  const auto found = index.find(key);
  if (found == index.end()) return;
  section->lines.erase(section->lines.begin() + static_cast<std::ptrdiff_t>(found->second));
  section->keys.reset();  // later lines moved, and a duplicate of the key may now be first
}

// Adds the section if it is missing, so it exists afterwards in either case. Comments inside it go
// as well.
void IniFile::ClearSection(std::string_view sectionName) {
  Section* section = FindOrAddSection(sectionName);
  section->lines.clear();  // the header stays
  section->lines.shrink_to_fit();
  section->keys.reset();
}

// Takes the first section of that name with its lines; a later one of the same name becomes the
// one found.
void IniFile::RemoveSection(std::string_view sectionName) {
  const auto found = sectionIndex_.find(sectionName);
  if (found == sectionIndex_.end()) return;
  sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(found->second));
  RebuildSectionIndex();
}

int ParseProfileInt(std::string_view value, int fallback) {
  size_t i = 0;
  while (i < value.size() && IsSpace(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
    negative = value[i] == '-';
    ++i;
  }
  if (i >= value.size() || value[i] < '0' || value[i] > '9') return fallback;
  // Unsigned, so too many digits wrap modulo 2^32 without undefined behaviour: 4294967297 gives 1.
  // Reading stops at the first other character, so "12abc" is 12.
  std::uint32_t result = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    result = result * 10u + static_cast<std::uint32_t>(value[i] - '0');
  }
  // Negates within the unsigned range: 5 becomes 4294967291, which the cast turns into -5.
  if (negative) result = 0u - result;
  return static_cast<int>(result);
}

double ParseDecimal(std::string_view value) {
  size_t i = 0;
  while (i < value.size() && IsSpace(value[i])) ++i;
  value.remove_prefix(i);
  bool negative = false;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  // from_chars accepts a minus of its own, so without this check "--5" would be read as 5.
  if (value.empty() || value.front() == '+' || value.front() == '-') return 0.0;
  double result = 0.0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), result);
  // Text after the number is ignored: "1.5 dB" gives 1.5. Out-of-range numbers such as 1e999, and
  // "inf" or "nan", which from_chars accepts, give 0. The decimal sign is a point in every locale.
  if (error != std::errc{} || !std::isfinite(result)) return 0.0;
  (void)end;
  return negative ? -result : result;
}

std::string FormatFixed(double value, int decimals) {
  char buffer[64];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  // A number too long for the buffer comes out as "0", for example 1e70 with its 71 digits.
  if (error != std::errc{}) return "0";
  return std::string(buffer, end);
}

}  // namespace sonavik
