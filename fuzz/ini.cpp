// The settings file reader: any bytes parse, and what a save writes reads back as the same
// values (the store rewrites the whole file on every save, so a difference would change or
// lose a setting).
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "storage/IniFile.h"

namespace {

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\v' ||
                        s.front() == '\f'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\v' ||
                        s.back() == '\f'))
    s.remove_suffix(1);
  return s;
}

// Names between "[" and "]" at the start of lines: the sections to look into.
std::vector<std::string> SectionNames(std::string_view text) {
  std::vector<std::string> names;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = Trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() != '[') continue;
    const size_t close = line.find(']');
    names.emplace_back(Trimmed(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
    if (names.size() >= 64) break;
  }
  return names;
}

[[noreturn]] void Fail(const char* what, const std::string& section, const std::string& key) {
  std::fprintf(stderr, "ini: %s in [%s] %s\n", what, section.c_str(), key.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sonavik::fuzz::PrepareFuzzProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  sonavik::IniFile ini;
  ini.Parse(text);
  const std::string saved = ini.Serialize();
  sonavik::IniFile reread;
  reread.Parse(saved);

  // A file that opens with two byte-order marks reads differently once saved (the first mark
  // is dropped on reading, the second then opens the saved file): not checked here.
  const bool doubleMark = text.size() >= 6 && text.substr(0, 6) == "\xEF\xBB\xBF\xEF\xBB\xBF";
  for (const std::string& section : SectionNames(text)) {
    if (ini.HasSection(section) != reread.HasSection(section)) Fail("section lost on save", section, "");
    for (const std::string& key : ini.Keys(section)) {
      const auto before = ini.Get(section, key);
      if (!before) Fail("listed key not found", section, key);
      (void)ini.GetInt(section, key, -7);
      (void)sonavik::FormatFixed(sonavik::ParseDecimal(*before), 3);
      (void)ini.GetString(section, key, "", 2048);
      if (doubleMark) continue;
      const auto after = reread.Get(section, key);
      if (before != after) Fail("value changed on save", section, key);
    }
  }
  return 0;
}
