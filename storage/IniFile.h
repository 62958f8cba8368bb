#pragma once
// An INI file in memory with the semantics of the Windows profile-string functions:
// sections and keys compare case-insensitively, the first of duplicate sections or keys
// wins, values are trimmed and lose one pair of enclosing quotes when read, integers are
// read as GetPrivateProfileInt reads them, and a write replaces a value in place or
// appends the key at the end of its section. Lines it does not understand (comments,
// foreign sections and keys) are kept verbatim, so a save never loses them.
//
// Sections and keys are found through hash indexes, so reading or writing n keys costs
// O(n) whatever the size of the file. Not thread-safe: one thread at a time per object.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sonavik {

// What loading a file found.
enum class IniLoadStatus {
  kLoaded,
  kMissing,     // the file does not exist (nor does a symbolic link's target)
  kUnreadable,  // it exists but could not be read: permissions, an I/O error, not a file
  kTooLarge,    // larger than IniFile::kMaxFileBytes; nothing of it was parsed
};

class IniFile {
 public:
  // Files larger than this are refused without being read further.
  static constexpr std::size_t kMaxFileBytes = std::size_t{16} << 20;

  // Reads and parses a file; false (and an empty file in memory) when it cannot be read.
  bool Load(const std::string& path);
  // The same, telling why a file could not be read; `problem` (optional) receives a
  // description for the log when the status is neither kLoaded nor kMissing.
  IniLoadStatus LoadWithStatus(const std::string& path, std::string* problem = nullptr);
  void Parse(std::string_view text);
  std::string Serialize() const;
  // Writes the file atomically (temporary file in the same folder, then rename). A
  // symbolic link is followed, so its target is replaced and the link stays; an existing
  // file keeps its permission bits (a new one gets 0644). Any failure leaves the old file
  // as it was and no temporary file behind. Sets SIGXFSZ to be ignored when it is at its
  // default, so that a file-size limit fails the write instead of killing the process.
  bool Save(const std::string& path) const;

  // The value as GetPrivateProfileString returns it, or nullopt when the key is absent.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  // The value cut to `bufferChars` - 1 UTF-16 units, or `fallback` when absent.
  std::string GetString(std::string_view section, std::string_view key,
                        std::string_view fallback, size_t bufferChars) const;
  int GetInt(std::string_view section, std::string_view key, int fallback) const;
  bool HasSection(std::string_view section) const;
  // Keys of a section, in file order.
  std::vector<std::string> Keys(std::string_view section) const;

  // False, with the file unchanged, when the value holds CR, LF or NUL (it would split
  // into lines of its own), the key holds one of those or "=", or the section name holds
  // one of those or "]": such a value cannot be read back as written.
  bool Set(std::string_view section, std::string_view key, std::string_view value);
  // Whether Set accepts `value` as a value.
  static bool IsStorableValue(std::string_view value);
  void RemoveKey(std::string_view section, std::string_view key);
  // Empties a section but keeps its header (WritePrivateProfileSection with nothing).
  void ClearSection(std::string_view section);
  void RemoveSection(std::string_view section);

 private:
  // Case-insensitive (ASCII) hashing and comparison, usable with string_view look-ups.
  struct NoCaseHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const;
  };
  struct NoCaseEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  using NameIndex = std::unordered_map<std::string, std::size_t, NoCaseHash, NoCaseEqual>;

  struct Line {
    std::string text;  // the line as read or written, without its line end
    std::uint32_t keyStart = 0;   // the trimmed key is text[keyStart, keyStart + keyLength)
    std::uint32_t keyLength = 0;  // 0 when the line is no entry
    std::uint32_t valueStart = 0;
    bool IsEntry() const { return keyLength != 0; }
    std::string_view Key() const { return std::string_view(text).substr(keyStart, keyLength); }
  };
  struct Section {
    std::string header;  // "[name]" exactly as written; empty for lines before the first
    bool hasHeader = false;
    std::vector<Line> lines;  // the lines after the header
    // Key -> index in `lines` of its first entry; built on first use, dropped when lines
    // are removed.
    mutable std::unique_ptr<NameIndex> keys;
    const NameIndex& KeyIndex() const;
    const Line* FindEntry(std::string_view key) const;
    std::string_view Name() const;  // the trimmed text between "[" and "]"
  };

  const Section* FindSection(std::string_view name) const;
  Section* FindSection(std::string_view name);
  Section* FindOrAddSection(std::string_view name);
  void RebuildSectionIndex();
  static Line MakeEntry(std::string_view key, std::string_view value);

  std::vector<Section> sections_;
  NameIndex sectionIndex_;  // name -> index in sections_ of the first section with a header
};

// GetPrivateProfileInt's reading of a value: optional white space, an optional sign and
// decimal digits (wrapping like a 32-bit unsigned value); anything else gives `fallback`.
int ParseProfileInt(std::string_view value, int fallback);

// A decimal-point conversion that ignores the locale, like atof: the longest number at the
// start (after white space), 0 when there is none or it is not finite.
double ParseDecimal(std::string_view value);

// printf("%.Nf") without the locale.
std::string FormatFixed(double value, int decimals);

}  // namespace sonavik
