#include "radio/Scanners.h"

#include <limits>

#include "platform/Utf.h"

namespace sonavik {

namespace {

// Position just after `"key":` (plus `tail`), or npos.
std::size_t AfterKey(std::string_view text, std::string_view key, std::string_view tail) {
  std::string pattern;
  pattern.reserve(key.size() + 3 + tail.size());
  pattern += '"';
  pattern += key;
  pattern += "\":";
  pattern += tail;
  const std::size_t at = text.find(pattern);
  return at == std::string_view::npos ? at : at + pattern.size();
}

// The next double quote at or after `from` that is not directly preceded by a backslash.
std::size_t UnescapedQuote(std::string_view text, std::size_t from) {
  for (std::size_t at = text.find('"', from); at != std::string_view::npos; at = text.find('"', at + 1)) {
    if (at == 0 || text[at - 1] != '\\') return at;
  }
  return std::string_view::npos;
}

std::size_t SkipBlanks(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  return at;
}

// The balanced block opening at `at` with `open`, through the `close` that ends it.
std::string_view Balanced(std::string_view text, std::size_t at, char open, char close) {
  if (at >= text.size() || text[at] != open) return {};
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' && (i == 0 || text[i - 1] != '\\')) {
      quoted = !quoted;
    } else if (!quoted && c == open) {
      ++depth;
    } else if (!quoted && c == close && --depth == 0) {
      return text.substr(at, i - at + 1);
    }
  }
  return {};
}

}  // namespace

std::string JsonString(std::string_view text, std::string_view key) {
  const std::size_t start = AfterKey(text, key, "\"");
  if (start == std::string_view::npos) return {};
  const std::size_t end = UnescapedQuote(text, start);
  if (end == std::string_view::npos) return {};
  return std::string(text.substr(start, end - start));
}

std::int32_t JsonInt(std::string_view text, std::string_view key) {
  std::size_t at = AfterKey(text, key, "");
  if (at == std::string_view::npos) return 0;
  // atoi itself skips any white space, line breaks included.
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  std::int64_t value = 0;
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    if (value > kLimit) value = kLimit;
  }
  if (negative) return static_cast<std::int32_t>(-value);
  return static_cast<std::int32_t>(value == kLimit ? kLimit - 1 : value);
}

std::string JsonValue(std::string_view text, std::string_view key) {
  std::size_t at = AfterKey(text, key, "");
  if (at == std::string_view::npos) return {};
  at = SkipBlanks(text, at);
  if (at < text.size() && text[at] == '"') {
    const std::size_t end = UnescapedQuote(text, at + 1);
    if (end == std::string_view::npos) return {};
    return std::string(text.substr(at + 1, end - at - 1));
  }
  const std::size_t end = text.find_first_of(",}]", at);
  return std::string(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
}

std::string_view NextJsonObject(std::string_view text, std::size_t& from) {
  const std::size_t open = text.find('{', from);
  if (open == std::string_view::npos) {
    from = text.size();
    return {};
  }
  const std::string_view object = Balanced(text, open, '{', '}');
  from = object.empty() ? text.size() : open + 1;
  return object;
}

std::string_view JsonArrayAt(std::string_view text, std::size_t at) {
  return Balanced(text, at, '[', ']');
}

std::string XmlAttribute(std::string_view element, std::string_view name) {
  std::string pattern(name);
  pattern += "=\"";
  const std::size_t at = element.find(pattern);
  if (at == std::string_view::npos) return {};
  const std::size_t start = at + pattern.size();
  const std::size_t end = element.find('"', start);
  if (end == std::string_view::npos) return {};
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
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

}  // namespace sonavik
