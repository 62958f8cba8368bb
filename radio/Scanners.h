#pragma once
// Small text scanners for directory answers: JSON and OPML-style XML are read by looking for
// literal key patterns, not by a full parser. Every look-up finds the first occurrence,
// byte for byte and case-sensitively; no escape sequence is decoded (a value holding \" or
// \u00e9 is returned with its backslash). Texts are UTF-8. Pure functions: any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sonavik {

// The value after "key":" up to the next double quote that is not directly preceded by a
// backslash (no space allowed around the colon). Empty when the key is missing.
std::string JsonString(std::string_view text, std::string_view key);

// The integer after "key": (white space skipped), read like atoi: an optional sign and
// decimal digits, saturating at the 32-bit limits. 0 when the key is missing.
std::int32_t JsonInt(std::string_view text, std::string_view key);

// The value after "key": (spaces and tabs skipped): a quoted value up to its closing
// unescaped quote, else the raw text up to the next ",", "}" or "]" or the end.
std::string JsonValue(std::string_view text, std::string_view key);

// The next object at or after `from`: the text from its "{" through the brace that closes
// it, braces inside double quotes not counted (\" does not toggle the quoted state). On
// return `from` is just after that opening brace, so nested objects are visited too. Empty
// when there is no further "{" or the object is not closed, which ends the scan.
std::string_view NextJsonObject(std::string_view text, std::size_t& from);

// The array starting at the "[" at `at`, through its closing "]", with the walk of
// NextJsonObject. Empty when `at` is not a "[" or the array is not closed.
std::string_view JsonArrayAt(std::string_view text, std::size_t at);

// The value of name="..." in an element: the text after the name, "=" and a double quote up
// to the next double quote. Empty when absent.
std::string XmlAttribute(std::string_view element, std::string_view name);

// Query encoding: A-Z, a-z, 0-9, "-", ".", "_" and "~" pass; a space becomes "+"; every other
// character is written as the "%XX" escapes (upper-case hex) of its UTF-8 bytes. Works on
// whole code points: a byte sequence that is not valid UTF-8 is sent as U+FFFD.
std::string UrlEncode(std::string_view text);

}  // namespace sonavik
