#pragma once
// Scanning helpers shared by the feed and OPML readers (internal to podcasts/). Pure.
#include <string_view>

namespace sonavik::scan {

// The element starting at `at` through its closing ">" (a ">" inside a quoted attribute value
// does not close it), or to the end of `text` when it is not closed.
inline std::string_view ElementAt(std::string_view text, std::size_t at) {
  char quote = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return text.substr(at, i + 1 - at);
    }
  }
  return text.substr(at);
}

// The raw value of name=<quote>...<quote> (first occurrence, case-sensitive, no space around
// "="); empty when absent or not closed.
inline std::string_view QuotedAttribute(std::string_view element, std::string_view name, char quote) {
  const std::size_t at = element.find(name);
  for (std::size_t hit = at; hit != std::string_view::npos; hit = element.find(name, hit + 1)) {
    const std::size_t eq = hit + name.size();
    if (eq + 1 < element.size() && element[eq] == '=' && element[eq + 1] == quote) {
      const std::size_t start = eq + 2;
      const std::size_t end = element.find(quote, start);
      if (end == std::string_view::npos) return {};
      return element.substr(start, end - start);
    }
  }
  return {};
}

}  // namespace sonavik::scan
