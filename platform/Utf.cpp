/*
 * Converts text between UTF-8 and UTF-16, decodes JSON escapes and shortens text without splitting
 * characters. One decoder, stepping an index through the bytes, serves both the UTF-16 conversion
 * and the unit-counting truncation; one encoder writes the UTF-8 of decoded JSON escapes and of
 * converted UTF-16. The conversions replace malformed input with U+FFFD instead of failing, while
 * the functions that shorten text copy the original bytes, malformed ones included.
 */
#include "platform/Utf.h"

#include <algorithm>

namespace sonavik {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i`, advancing it; invalid input gives U+FFFD and one byte.
char32_t DecodeUtf8(std::string_view s, size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  const int extra = (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 0;
  if (extra == 0) {
    ++i;
    return kReplacement;
  }
  // The mask keeps the lead byte's payload: 5, 4 or 3 bits for 1, 2 or 3 further bytes. E2 82 AC
  // starts with 2, then becomes 0x82 and 0x20AC.
  char32_t cp = c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
      // Only the lead byte is skipped, so the bytes after it are decoded afresh and a valid
      // character following a cut sequence survives.
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  // A complete sequence is consumed whole before its value is checked: the overlong C0 80 gives
  // one U+FFFD, not two.
  i += extra + 1;
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

// The value of four hexadecimal digits at `at`, or -1.
long HexQuad(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return -1;
  long value = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace

std::string UnescapeJsonString(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 >= raw.size()) {
      out += raw[i];
      continue;
    }
    const char kind = raw[i + 1];
    const char* simple = nullptr;
    switch (kind) {
      case '"': simple = "\""; break;
      case '\\': simple = "\\"; break;
      case '/': simple = "/"; break;
      case 'b': simple = "\b"; break;
      case 'f': simple = "\f"; break;
      case 'n': simple = "\n"; break;
      case 'r': simple = "\r"; break;
      case 't': simple = "\t"; break;
      default: break;
    }
    if (simple) {
      out += simple;
      ++i;
      continue;
    }
    const long unit = kind == 'u' ? HexQuad(raw, i + 2) : -1;
    if (unit < 0) {
      // Only the backslash is copied here; the characters after it follow as ordinary text on the
      // next passes.
      out += raw[i];  // not an escape we know: kept as written
      continue;
    }
    // Leaves `i` on the last hex digit, since the loop adds one more; a second escape would
    // therefore start at i + 1 and its digits at i + 3.
    i += 5;
    char32_t cp = static_cast<char32_t>(unit);
    if (unit >= 0xD800 && unit <= 0xDBFF && raw.substr(i + 1, 2) == "\\u") {
      const long low = HexQuad(raw, i + 3);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
        i += 6;
      }
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    AppendUtf8(out, cp);
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const char32_t cp = DecodeUtf8(utf8, i);
    if (cp >= 0x10000) {
      // The reverse split: 0x1F600 less 0x10000 is 0xF600, whose upper ten bits give D83D and
      // lower ten DE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::string TruncateUtf16Units(std::string_view utf8, size_t maxUnits) {
  size_t units = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    size_t next = i;
    // Decoding moves `next`, and `i` follows only once the character fits, so a two-unit character
    // with one unit left is dropped whole.
    const char32_t cp = DecodeUtf8(utf8, next);
    const size_t width = cp >= 0x10000 ? 2 : 1;
    if (units + width > maxUnits) break;
    units += width;
    i = next;
  }
  return std::string(utf8.substr(0, i));
}

// The round trip does the repair, because decoding replaces whatever is malformed.
std::string MakeValidUtf8(std::string_view bytes) { return Utf16ToUtf8(Utf8ToUtf16(bytes)); }

std::string ShortenLongRuns(std::string_view text, size_t maxRun) {
  const auto isContinuation = [&](size_t at) { return at < text.size() && (text[at] & 0xC0) == 0x80; };
  std::string shown;
  shown.reserve(std::min(text.size(), size_t{4096}));
  size_t at = 0;
  while (at < text.size()) {
    // find_first_of gives npos for the last run, which the minimum turns into the end of the text.
    const size_t runEnd = std::min(text.find_first_of(" \t\r\n", at), text.size());
    if (runEnd - at <= maxRun) {
      shown.append(text, at, runEnd - at);
    } else {
      // Both cuts move inwards to a character boundary, so head and tail each keep at most maxRun
      // / 2 bytes.
      size_t headEnd = at + maxRun / 2;
      while (headEnd > at && isContinuation(headEnd)) --headEnd;
      size_t tailStart = runEnd - maxRun / 2;
      while (tailStart < runEnd && isContinuation(tailStart)) ++tailStart;
      shown.append(text, at, headEnd - at);
      shown += "\u2026";
      shown.append(text, tailStart, runEnd - tailStart);
    }
    const size_t next = std::min(text.find_first_not_of(" \t\r\n", runEnd), text.size());
    shown.append(text, runEnd, next - runEnd);
    at = next;
  }
  return shown;
}

}  // namespace sonavik
