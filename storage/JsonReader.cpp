/*
 * Turns JSON text from outside into a tree and picks single values out of it. ReadJson first
 * repairs the bytes, then has Normalize rewrite the string contents the parser would reject and
 * count the nesting, and only then parses, so a document over the limits never reaches the parser.
 * The value accessors find their member through JsonMember, and both document-wide searches run on
 * Walk. Nothing is shared between calls, and the pointers handed out point into the caller's tree,
 * so they last only while that tree is left unchanged.
 */
#include "storage/JsonReader.h"

#include <cmath>
#include <limits>

#include "platform/Utf.h"

namespace sonavik {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the "\uXXXX" escape whose backslash is at `at`; -1 when there is none.
long EscapedUnit(std::string_view text, std::size_t at) {
  // The length test comes first, so a position past the end simply gives -1; Normalize relies on
  // this when it looks for a second escape at i + 6.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool IsHighSurrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// `text` (valid UTF-8) rewritten so that the parser takes what servers write: raw control
// characters in strings escaped, escapes of unpaired surrogates made U+FFFD, unknown escapes
// kept as written. False when arrays and objects nest deeper than kMaxJsonDepth or number
// more than kMaxJsonContainers. One pass.
bool Normalize(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size() + 16);
  int depth = 0;
  std::size_t containers = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!quoted) {
      if (c == '"') {
        quoted = true;
      } else if (c == '[' || c == '{') {
        // Depth falls again at a closing bracket but the container count does not: "[[],[]]"
        // reaches depth 2 and counts 3 containers.
        if (++depth > kMaxJsonDepth || ++containers > kMaxJsonContainers) return false;
      } else if ((c == ']' || c == '}') && depth > 0) {
        // A surplus closing bracket leaves the depth at 0 and is still copied, so the parser is
        // what refuses it.
        --depth;
      }
      out += c;
      continue;
    }
    if (c == '"') {
      quoted = false;
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 15];
      out += kHex[c & 15];
    } else if (c != '\\') {
      out += c;
    } else if (i + 1 < text.size() && std::string_view("\"\\/bfnrt").find(text[i + 1]) != std::string_view::npos) {
      out += c;
      // Both characters are consumed together, so an escaped quote does not end the string and the
      // "u" after an escaped backslash does not start an escape.
      out += text[++i];
    } else if (const long unit = EscapedUnit(text, i); unit < 0) {
      out += "\\\\";  // an escape JSON does not know: the backslash is kept as text
    } else if (IsHighSurrogate(unit) && IsLowSurrogate(EscapedUnit(text, i + 6))) {
      out.append(text.substr(i, 12));
      i += 11;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      // Only this one escape is replaced. An escape right behind it is judged by itself in the
      // next round.
      out += "\\uFFFD";
      i += 5;
    } else {
      out.append(text.substr(i, 6));
      i += 5;
    }
  }
  return true;
}

// `stopped` is shared by the whole recursion: once a visitor returns false, the remaining calls
// return at once.
void Walk(const JsonValue& value, const std::function<bool(const JsonValue&)>& visit, bool& stopped) {
  if (stopped) return;
  if (value.is_object()) {
    if (!visit(value)) {
      stopped = true;
      return;
    }
    for (const auto& member : value.items()) Walk(member.value(), visit, stopped);
  } else if (value.is_array()) {
    for (const JsonValue& element : value) Walk(element, visit, stopped);
  }
}

}  // namespace

bool ReadJson(std::string_view text, JsonValue& out) {
  // Cleared before any work, so both failure returns leave `out` null.
  out = nullptr;
  std::string normalized;
  if (!Normalize(MakeValidUtf8(text), normalized)) return false;
  JsonValue parsed = JsonValue::parse(normalized, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, the parser reports bad input as a discarded value.
  if (parsed.is_discarded()) return false;
  out = std::move(parsed);
  return true;
}

const JsonValue* JsonMember(const JsonValue& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::string JsonString(const JsonValue& object, std::string_view key) {
  const JsonValue* value = JsonMember(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::string JsonText(const JsonValue& object, std::string_view key) {
  const JsonValue* value = JsonMember(object, key);
  if (!value) return {};
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number_integer()) return value->dump();
  // dump() writes a non-finite number as "null", which must not pass for an identifier.
  if (value->is_number_float() && std::isfinite(value->get<double>())) return value->dump();
  return {};
}

bool JsonNumber(const JsonValue& object, std::string_view key, double& value) {
  const JsonValue* member = JsonMember(object, key);
  if (!member || !member->is_number()) return false;
  const double number = member->get<double>();
  if (!std::isfinite(number)) return false;
  value = number;
  return true;
}

std::int32_t JsonInt(const JsonValue& object, std::string_view key) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  const JsonValue* value = JsonMember(object, key);
  if (!value || !value->is_number()) return 0;
  // Unsigned goes first because is_number_integer() is also true for it, and 18446744073709551615
  // read as int64 would turn into -1 instead of saturating.
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    return number > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int32_t>(number);
  }
  if (value->is_number_integer()) {
    const auto number = value->get<std::int64_t>();
    return number < kMin ? kMin : number > kMax ? kMax : static_cast<std::int32_t>(number);
  }
  const double number = std::trunc(value->get<double>());
  if (std::isnan(number)) return 0;
  // The limits are compared before the cast, as converting an out-of-range double to an integer is
  // undefined. -2.7 gives -2 and 1e10 gives 2147483647.
  return number <= kMin ? kMin : number >= kMax ? kMax : static_cast<std::int32_t>(number);
}

void ForEachJsonObject(const JsonValue& root, const std::function<void(const JsonValue&)>& visit) {
  bool stopped = false;
  Walk(
      root,
      [&](const JsonValue& object) {
        visit(object);
        return true;
      },
      stopped);
}

const JsonValue* FindJsonMember(const JsonValue& root, std::string_view key) {
  const JsonValue* found = nullptr;
  bool stopped = false;
  Walk(
      root,
      [&](const JsonValue& object) {
        found = JsonMember(object, key);
        // A member whose value is JSON null still ends the walk: its pointer is not nullptr.
        return found == nullptr;
      },
      stopped);
  return found;
}

}  // namespace sonavik
