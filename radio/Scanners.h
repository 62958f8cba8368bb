#pragma once
// Small text helpers of the station directories: the attribute scanner of their OPML-style
// XML answers (JSON answers are read with storage/JsonReader.h) and the encoding of search
// queries. Texts are UTF-8. Pure functions: any thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace sonavik {

// The tag opening with the "<" at `at`, through the ">" that closes it (a ">" inside a quoted
// attribute value does not close it). Empty when it is not closed. Reads up to that ">" only.
std::string_view XmlStartTag(std::string_view text, std::size_t at);

// The value of name="..." in an element: the text after the name, "=" and a double quote up
// to the next double quote. Empty when absent.
std::string XmlAttribute(std::string_view element, std::string_view name);

// Query encoding: A-Z, a-z, 0-9, "-", ".", "_" and "~" pass; a space becomes "+"; every other
// character is written as the "%XX" escapes (upper-case hex) of its UTF-8 bytes. Works on
// whole code points: a byte sequence that is not valid UTF-8 is sent as U+FFFD.
std::string UrlEncode(std::string_view text);

}  // namespace sonavik
