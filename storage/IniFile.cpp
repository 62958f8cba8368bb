#include "storage/IniFile.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "platform/Paths.h"
#include "platform/Utf.h"

namespace sonavik {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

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

}  // namespace

bool IniFile::Load(const std::string& path) {
  sections_.clear();
  std::string text;
  if (!ReadWholeFile(path, text)) return false;
  Parse(text);
  return true;
}

void IniFile::Parse(std::string_view text) {
  sections_.clear();
  sections_.push_back(Section{});
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

    const std::string_view trimmed = Trim(raw);
    if (!trimmed.empty() && trimmed.front() == '[') {
      const size_t close = trimmed.find(']');
      Section section;
      section.name = std::string(Trim(trimmed.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
      section.hasHeader = true;
      sections_.push_back(std::move(section));
      // Keep the header exactly as written.
      sections_.back().lines.push_back(Line{std::string(raw), {}, 0, false});
      continue;
    }
    Line line{std::string(raw), {}, 0, false};
    const size_t eq = raw.find('=');
    if (!trimmed.empty() && trimmed.front() != ';' && trimmed.front() != '#' &&
        eq != std::string_view::npos) {
      const std::string_view key = Trim(raw.substr(0, eq));
      if (!key.empty()) {
        line.key = std::string(key);
        line.valueStart = eq + 1;
        line.isEntry = true;
      }
    }
    sections_.back().lines.push_back(std::move(line));
  }
}

std::string IniFile::Serialize() const {
  std::string out;
  for (const Section& section : sections_) {
    for (const Line& line : section.lines) {
      out += line.text;
      out += '\n';
    }
  }
  return out;
}

bool IniFile::Save(const std::string& path) const { return WriteFileAtomic(path, Serialize()); }

const IniFile::Section* IniFile::FindSection(std::string_view name) const {
  for (const Section& section : sections_) {
    if (section.hasHeader && EqualsNoCase(section.name, name)) return &section;
  }
  return nullptr;
}

IniFile::Section* IniFile::FindSection(std::string_view name) {
  return const_cast<Section*>(static_cast<const IniFile*>(this)->FindSection(name));
}

std::optional<std::string> IniFile::Get(std::string_view sectionName, std::string_view key) const {
  const Section* section = FindSection(sectionName);
  if (!section) return std::nullopt;
  for (const Line& line : section->lines) {
    if (!line.isEntry || !EqualsNoCase(line.key, key)) continue;
    std::string_view value = Trim(std::string_view(line.text).substr(line.valueStart));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

std::string IniFile::GetString(std::string_view section, std::string_view key,
                               std::string_view fallback, size_t bufferChars) const {
  const std::optional<std::string> value = Get(section, key);
  if (bufferChars == 0) return {};
  return TruncateUtf16Units(value ? std::string_view(*value) : fallback, bufferChars - 1);
}

int IniFile::GetInt(std::string_view section, std::string_view key, int fallback) const {
  const std::optional<std::string> value = Get(section, key);
  return value ? ParseProfileInt(*value, fallback) : fallback;
}

bool IniFile::HasSection(std::string_view section) const { return FindSection(section) != nullptr; }

std::vector<std::string> IniFile::Keys(std::string_view sectionName) const {
  std::vector<std::string> keys;
  if (const Section* section = FindSection(sectionName)) {
    for (const Line& line : section->lines) {
      if (line.isEntry) keys.push_back(line.key);
    }
  }
  return keys;
}

IniFile::Section* IniFile::FindOrAddSection(std::string_view name) {
  if (Section* section = FindSection(name)) return section;
  if (sections_.empty()) sections_.push_back(Section{});
  Section added;
  added.name = std::string(name);
  added.hasHeader = true;
  std::string header = "[";
  header.append(name).append("]");
  added.lines.push_back(Line{std::move(header), {}, 0, false});
  sections_.push_back(std::move(added));
  return &sections_.back();
}

IniFile::Line IniFile::MakeEntry(std::string_view key, std::string_view value) {
  Line line;
  line.text = std::string(key) + "=" + std::string(value);
  line.key = std::string(key);
  line.valueStart = key.size() + 1;
  line.isEntry = true;
  return line;
}

void IniFile::Set(std::string_view sectionName, std::string_view key, std::string_view value) {
  Section* section = FindOrAddSection(sectionName);
  for (Line& line : section->lines) {
    if (line.isEntry && EqualsNoCase(line.key, key)) {
      line = MakeEntry(line.key, value);  // keep the key's spelling as stored
      return;
    }
  }
  // After the last entry, so blank lines that separate sections stay at the end.
  size_t insertAt = section->lines.size();
  while (insertAt > 1 && Trim(section->lines[insertAt - 1].text).empty()) --insertAt;
  section->lines.insert(section->lines.begin() + static_cast<std::ptrdiff_t>(insertAt),
                        MakeEntry(key, value));
}

void IniFile::RemoveKey(std::string_view sectionName, std::string_view key) {
  Section* section = FindSection(sectionName);
  if (!section) return;
  for (auto it = section->lines.begin(); it != section->lines.end(); ++it) {
    if (it->isEntry && EqualsNoCase(it->key, key)) {
      section->lines.erase(it);
      return;
    }
  }
}

void IniFile::ClearSection(std::string_view sectionName) {
  FindOrAddSection(sectionName)->lines.resize(1);  // the header
}

void IniFile::RemoveSection(std::string_view sectionName) {
  for (auto it = sections_.begin(); it != sections_.end(); ++it) {
    if (it->hasHeader && EqualsNoCase(it->name, sectionName)) {
      sections_.erase(it);
      return;
    }
  }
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
  std::uint32_t result = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    result = result * 10u + static_cast<std::uint32_t>(value[i] - '0');
  }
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
  if (value.empty() || value.front() == '+' || value.front() == '-') return 0.0;
  double result = 0.0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), result);
  if (error != std::errc{} || !std::isfinite(result)) return 0.0;
  (void)end;
  return negative ? -result : result;
}

std::string FormatFixed(double value, int decimals) {
  char buffer[64];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (error != std::errc{}) return "0";
  return std::string(buffer, end);
}

}  // namespace sonavik
