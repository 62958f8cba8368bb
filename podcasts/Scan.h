#pragma once
// Scanning helpers shared by the feed and OPML readers (internal to podcasts/). Pure.
#include <string_view>

#include "radio/Scanners.h"

namespace sonavik::scan {

// The element starting at `at` through its closing ">" (a ">" inside a quoted attribute value
// does not close it), or to the end of `text` when it is not closed.
inline std::string_view ElementAt(std::string_view text, std::size_t at) {
  const std::string_view tag = XmlStartTag(text, at);
  return tag.empty() ? text.substr(at) : tag;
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
