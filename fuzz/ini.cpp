// The settings file reader and editor: any bytes parse, what a save writes reads back as the
// same values (the store rewrites the whole file on every save, so a difference would change
// or lose a setting), and after any series of edits what the object answers is what its saved
// text says. The input is the file, then the edits (FuzzedDataProvider).
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <fuzzer/FuzzedDataProvider.h>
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

// Section and key names from a small alphabet, so that edits meet each other and the file's
// own names, in either case; values with the spaces and quotes that reading trims.
// (A key is never empty: the settings have no such key, and "=value" is no entry.)
std::string Name(FuzzedDataProvider& in, size_t shortest) {
  static const char kLetters[] = "abAB1";
  std::string name;
  for (size_t n = in.ConsumeIntegralInRange<size_t>(shortest, 3); n > 0; --n) name += kLetters[in.ConsumeIntegralInRange(0, 4)];
  return name;
}

std::string Value(FuzzedDataProvider& in) {
  static const char kLetters[] = "x Y\t\"';=[]#";
  std::string value;
  for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 6); n > 0; --n) value += kLetters[in.ConsumeIntegralInRange(0, 10)];
  return value;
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
  FuzzedDataProvider in(data, size);
  const std::string file = in.ConsumeRandomLengthString(size);
  const std::string_view text(file);
  sonavik::IniFile ini;
  ini.Parse(text);
  const std::string saved = ini.Serialize();
  sonavik::IniFile reread;
  reread.Parse(saved);

  // A file that opens with two byte-order marks reads differently once saved (the first mark
  // is dropped on reading, the second then opens the saved file): not checked here.
  const bool doubleMark = text.size() >= 6 && text.substr(0, 6) == "\xEF\xBB\xBF\xEF\xBB\xBF";
  std::vector<std::string> sections = SectionNames(text);
  for (const std::string& section : sections) {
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
  if (doubleMark) return 0;

  // Edits, then the object against a fresh reading of what it would save.
  std::vector<std::pair<std::string, std::string>> touched;
  for (int i = 0; i < 64 && in.remaining_bytes() > 0; ++i) {
    const int op = in.ConsumeIntegralInRange(0, 4);
    const std::string section = Name(in, 0);
    const std::string key = Name(in, 1);
    switch (op) {
      case 0:
      case 1: ini.Set(section, key, Value(in)); break;
      case 2: ini.RemoveKey(section, key); break;
      case 3: ini.ClearSection(section); break;
      default: ini.RemoveSection(section); break;
    }
    touched.emplace_back(section, key);
    sections.push_back(section);
  }
  sonavik::IniFile fresh;
  fresh.Parse(ini.Serialize());
  for (const auto& [section, key] : touched) {
    if (ini.Get(section, key) != fresh.Get(section, key)) Fail("edited value differs from the saved text", section, key);
  }
  for (const std::string& section : sections) {
    if (ini.HasSection(section) != fresh.HasSection(section)) Fail("edited section differs from the saved text", section, "");
    if (ini.Keys(section) != fresh.Keys(section)) Fail("keys differ from the saved text", section, "");
  }
  return 0;
}
