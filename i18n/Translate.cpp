/*
 * Holds the English and French texts in two hash tables and looks them up by their English key.
 * RegisterAllTexts has ParsePo split each embedded PO file into entries and stores the usable ones
 * through RegisterText; Tr then reads the table of the active language. Only the language flag is
 * atomic. The tables have no lock, so they must be filled before other threads call Tr.
 */
#include "i18n/Translate.h"

#include <atomic>
#include <cstdlib>
#include <unordered_map>

extern const unsigned char sonavikEnPo[];
extern const std::size_t sonavikEnPo_size;
extern const unsigned char sonavikFrPo[];
extern const std::size_t sonavikFrPo_size;

namespace sonavik {

namespace {

// Together with std::equal_to<>, is_transparent lets find take a string_view, so a lookup builds
// no temporary std::string.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using Table = std::unordered_map<std::string, std::string, StringHash, std::equal_to<>>;

// Built at the first call, so use during static initialization doesn't depend on the order of
// source files. Elements of an unordered_map don't move on rehashing, which keeps the references
// returned by Tr valid as rows are added.
Table& EnglishTable() {
  static Table table;
  return table;
}
Table& FrenchTable() {
  static Table table;
  return table;
}

std::atomic<bool> frenchActive{false};
const std::string kEnglish = "en";
const std::string kFrench = "fr";

// Decodes the C escapes of one quoted PO string and appends it.
void AppendQuoted(std::string_view line, std::string& out) {
  const size_t open = line.find('"');
  const size_t close = line.rfind('"');
  // A line with a single quote finds the same position twice and is dropped like one with none.
  if (open == std::string_view::npos || close <= open) return;
  const std::string_view body = line.substr(open + 1, close - open - 1);
  for (size_t i = 0; i < body.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (body[i] != '\\' || i + 1 >= body.size()) {
      out += body[i];
      continue;
    }
    // Advances past the escaped character, so an escaped backslash followed by n gives a backslash
    // and an n, not a line break.
    switch (const char c = body[++i]) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'a': out += '\a'; break;
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      default: out += '\\'; out += c; break;
    }
  }
}

}  // namespace

// Reads line by line, with `target` pointing at the field that a following quoted line continues.
// Header and obsolete entries drop out without special code: the first has an empty msgid, the
// others start with '#' and count as comments.
std::vector<PoEntry> ParsePo(std::string_view text) {
  std::vector<PoEntry> entries;
  PoEntry current;
  bool inEntry = false;
  std::string* target = nullptr;
  auto finish = [&] {
    if (inEntry && !current.msgid.empty()) entries.push_back(std::move(current));
    // Resets the moved-from entry and clears its flags, which would otherwise pass to the next
    // one.
    current = PoEntry{};
    inEntry = false;
    target = nullptr;
  };
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') {
      // A blank or comment line ends the entry before it; flags belong to the next one.
      if (inEntry) finish();
      if (line.rfind("#,", 0) == 0) {
        current.fuzzy = current.fuzzy || line.find("fuzzy") != std::string_view::npos;
        // The leading space keeps "no-c-format" from counting as "c-format" as well.
        current.cFormat = current.cFormat || line.find(" c-format") != std::string_view::npos;
        current.noCFormat = current.noCFormat || line.find("no-c-format") != std::string_view::npos;
      }
    } else if (line.rfind("msgid ", 0) == 0) {
      if (inEntry) finish();
      inEntry = true;
      target = &current.msgid;
      AppendQuoted(line.substr(6), *target);
    } else if (line.rfind("msgstr ", 0) == 0 && inEntry) {
      target = &current.msgstr;
      AppendQuoted(line.substr(7), *target);
    } else if (line.front() == '"' && target) {
      AppendQuoted(line, *target);
    }
  }
  // The last entry may have no blank line after it to close it.
  finish();
  return entries;
}

void RegisterText(std::string_view language, std::string_view key, std::string_view text) {
  if (key.empty()) return;
  Table* table = language == "en" ? &EnglishTable() : language == "fr" ? &FrenchTable() : nullptr;
  if (!table) return;
  auto it = table->find(key);
  if (it != table->end()) {
    // Changes the row in place, so a reference already returned by Tr would see its text change.
    it->second = std::string(text);
  } else {
    table->emplace(std::string(key), std::string(text));
  }
}

std::string_view EmbeddedEnglishPo() {
  return {reinterpret_cast<const char*>(sonavikEnPo), sonavikEnPo_size};
}
std::string_view EmbeddedFrenchPo() {
  return {reinterpret_cast<const char*>(sonavikFrPo), sonavikFrPo_size};
}

void RegisterAllTexts() {
  // The French file lists every key; the English text is the key itself except for the
  // rows of the English file. Untranslated and fuzzy French entries have no French row.
  for (const PoEntry& entry : ParsePo(EmbeddedFrenchPo())) {
    RegisterText("en", entry.msgid, entry.msgid);
    if (!entry.msgstr.empty() && !entry.fuzzy) RegisterText("fr", entry.msgid, entry.msgstr);
  }
  // Has to follow the French loop: these rows replace the key stored there as its own English
  // text, and in the reverse order the keys would overwrite them.
  for (const PoEntry& entry : ParsePo(EmbeddedEnglishPo())) {
    if (!entry.msgstr.empty() && !entry.fuzzy) RegisterText("en", entry.msgid, entry.msgstr);
  }
}

void SetLanguage(std::string_view code) { frenchActive.store(code == "fr"); }

const std::string& CurrentLanguage() { return frenchActive.load() ? kFrench : kEnglish; }

// The first variable that is set and not empty decides alone: LANGUAGE "de:fr" gives English,
// whatever LANG says.
std::string DefaultLanguageFromLocale() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !value[0]) continue;
    const std::string_view locale(value);
    // LANGUAGE may list several languages separated by ':'; the first one decides.
    const std::string_view first = locale.substr(0, locale.find(':'));
    if (first == "C" || first == "POSIX" || first.rfind("C.", 0) == 0) return kEnglish;
    // The third character must be a separator, so "fr_CA.UTF-8" is French but "fry" isn't. The
    // size test comes first because a bare "fr" has no third character.
    return first.substr(0, 2) == "fr" && (first.size() == 2 || first[2] == '_' || first[2] == '.' || first[2] == '@')
               ? kFrench
               : kEnglish;
  }
  return kEnglish;
}

const std::string& Tr(std::string_view english) {
  const bool french = frenchActive.load();
  const Table& active = french ? FrenchTable() : EnglishTable();
  const Table& other = french ? EnglishTable() : FrenchTable();
  if (auto it = active.find(english); it != active.end()) return it->second;
  if (auto it = other.find(english); it != other.end()) return it->second;
  // One buffer per thread, so fallbacks on different threads don't overwrite each other. Two
  // fallback results used in one expression do share it.
  thread_local std::string fallback;
  fallback.assign(english);
  return fallback;
}

const std::string& Tr(const char* english) {
  // Building a string_view from a null pointer is undefined, hence the empty view; empty keys are
  // never registered, so the result is "".
  return Tr(english ? std::string_view(english) : std::string_view{});
}

std::string TrUtf8(std::string_view english) { return Tr(english); }

}  // namespace sonavik
