#pragma once
// UTF-8 / UTF-16 conversions. Strings in memory are UTF-8; where a rule counts characters
// the way the original UTF-16 program did (buffer sizes, sort order), count UTF-16 units.
#include <cstddef>
#include <string>
#include <string_view>

namespace sonavik {

// Invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// Appends the UTF-8 form of one code point (below 0x110000).
void AppendUtf8(std::string& out, char32_t codePoint);

// The text of a JSON string (between its quotes) with its escapes decoded: \" \\ \/ \b \f
// \n \r \t and \uXXXX, surrogate pairs joined; an escape that is not one of these is kept
// as written, and an unpaired surrogate becomes U+FFFD.
std::string UnescapeJsonString(std::string_view raw);

// Text from outside made valid UTF-8: invalid sequences become U+FFFD.
std::string MakeValidUtf8(std::string_view bytes);

// Keeps at most `maxUnits` UTF-16 units of `utf8`, never splitting a character.
std::string TruncateUtf16Units(std::string_view utf8, size_t maxUnits);

// `text` for a message box or a status line: a run of characters without a space (an address,
// a path) longer than `maxRun` bytes keeps its start and its end, "…" between them, so that a
// huge name cannot make a box that takes minutes to lay out. Characters are never split.
std::string ShortenLongRuns(std::string_view text, size_t maxRun);

}  // namespace sonavik
