#pragma once
// Texts between the program (UTF-8 std::string) and the toolkit (wxString), and counts said
// with a translated format. GUI thread.
#include <wx/arrstr.h>
#include <wx/string.h>

#include <cstdio>
#include <string>

#include "i18n/Translate.h"
#include "speech/Speech.h"

namespace sonavik {

inline wxString Wx(const std::string& text) { return wxString::FromUTF8(text); }
inline std::string Utf8(const wxString& text) { return text.utf8_string(); }

// The lines of a list box, one for each of `items` in order: `lineOf(item)` gives its text.
template <typename Items, typename LineOf>
wxArrayString WxLines(const Items& items, LineOf lineOf) {
  wxArrayString lines;
  lines.reserve(items.size());
  for (const auto& item : items) lines.push_back(Wx(lineOf(item)));
  return lines;
}

// Says the translation of `format` with `count` in place of its "%d".
inline void SpeakCount(const char* format, int count) {
  char text[256];
  std::snprintf(text, sizeof text, Tr(format).c_str(), count);
  Speak(text);
}

}  // namespace sonavik
