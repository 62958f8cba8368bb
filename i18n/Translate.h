#pragma once
// The English and French string tables. Every user-visible English text goes through Tr
// before it reaches the screen or the screen reader. The tables are filled once at
// start-up on the GUI thread and only read afterwards, so any thread may call Tr.
#include <string>
#include <string_view>
#include <vector>

namespace sonavik {

// Adds a row, or replaces the text of an existing one. Languages other than "en" and "fr"
// and empty keys are ignored.
void RegisterText(std::string_view language, std::string_view key, std::string_view text);

// Fills both tables from the translation files compiled into the program.
void RegisterAllTexts();

// "fr" when `code` is exactly "fr", else "en".
void SetLanguage(std::string_view code);
const std::string& CurrentLanguage();

// "fr" when the user's locale (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) is French, else "en".
std::string DefaultLanguageFromLocale();

// The text for `english` in the active language, else in the other one, else `english`
// itself. A returned table row stays valid for the life of the process; a fallback result
// stays valid until the next fallback lookup on the same thread.
const std::string& Tr(std::string_view english);
const std::string& Tr(const char* english);  // nullptr gives ""
// Tr, copied.
std::string TrUtf8(std::string_view english);

// One entry of a gettext PO file.
struct PoEntry {
  std::string msgid;
  std::string msgstr;
  bool fuzzy = false;
  bool cFormat = false;
  bool noCFormat = false;
};
// Parses a PO file (the header entry and obsolete entries are left out).
std::vector<PoEntry> ParsePo(std::string_view text);

// The embedded translation files.
std::string_view EmbeddedEnglishPo();
std::string_view EmbeddedFrenchPo();

}  // namespace sonavik
