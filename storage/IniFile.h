#pragma once
// An INI file in memory with the semantics of the Windows profile-string functions:
// sections and keys compare case-insensitively, the first of duplicate sections or keys
// wins, values are trimmed and lose one pair of enclosing quotes when read, integers are
// read as GetPrivateProfileInt reads them, and a write replaces a value in place or
// appends the key at the end of its section. Lines it does not understand (comments,
// foreign sections and keys) are kept verbatim, so a save never loses them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonavik {

class IniFile {
 public:
  // Reads and parses a file; false (and an empty file in memory) when it cannot be read.
  bool Load(const std::string& path);
  void Parse(std::string_view text);
  std::string Serialize() const;
  // Writes the file atomically (temporary file, then rename).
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

  void Set(std::string_view section, std::string_view key, std::string_view value);
  void RemoveKey(std::string_view section, std::string_view key);
  // Empties a section but keeps its header (WritePrivateProfileSection with nothing).
  void ClearSection(std::string_view section);
  void RemoveSection(std::string_view section);

 private:
  struct Line {
    std::string text;  // the line as read or written, without its line end
    std::string key;   // trimmed; empty when the line is no entry
    size_t valueStart = 0;
    bool isEntry = false;
  };
  struct Section {
    std::string name;  // empty for lines before the first header
    bool hasHeader = false;
    std::vector<Line> lines;
  };

  const Section* FindSection(std::string_view name) const;
  Section* FindSection(std::string_view name);
  Section* FindOrAddSection(std::string_view name);
  static Line MakeEntry(std::string_view key, std::string_view value);

  std::vector<Section> sections_;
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
