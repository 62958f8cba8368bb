/*
 * Scans XML start tags and attributes by plain text search, without building a tree, and encodes
 * text for query strings. A caller cuts out a tag with XmlStartTag, then passes it to
 * XmlAttribute, so that a match cannot come from a later element.
 */
#include "radio/Scanners.h"

#include "platform/Utf.h"

namespace sonavik {

std::string_view XmlStartTag(std::string_view text, std::size_t at) {
  char quote = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    // Only the quote character that opened a value closes it, so the apostrophe in "it's" changes
    // nothing.
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return text.substr(at, i + 1 - at);
    }
  }
  return {};
}

std::string XmlAttribute(std::string_view element, std::string_view name) {
  std::string pattern(name);
  pattern += "=\"";
  const std::size_t at = element.find(pattern);
  if (at == std::string_view::npos) return {};
  const std::size_t start = at + pattern.size();
  const std::size_t end = element.find('"', start);
  if (end == std::string_view::npos) return {};
  // The value is returned raw; decoding entities is left to the caller.
  return std::string(element.substr(start, end - start));
}

std::string UrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string valid = MakeValidUtf8(text);
  std::string out;
  out.reserve(valid.size() * 3);
  for (const char c : valid) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      // The unsigned byte keeps both table indexes within 0 to 15: 0xC3 gives "%C3".
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

}  // namespace sonavik
