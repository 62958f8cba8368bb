#pragma once
// Reading JSON from outside: directory and API answers, chapter files, yt-dlp's output and the
// release list all go through ReadJson, which parses with nlohmann/json and never throws.
// The readers then pick their fields with the small accessors below; each accessor looks at
// the members of one object only (never into nested objects) and gives an empty or zero value
// when a member is missing or of another type.
//
// What ReadJson accepts beyond strict JSON, because servers and tools write it: invalid UTF-8
// (each bad byte read as U+FFFD), a \u escape of an unpaired surrogate (U+FFFD), control
// characters written raw inside strings (kept as they are), and an unknown escape such as
// "\x" (kept as written, backslash included). What it refuses: anything else that is not one
// JSON document, documents nested deeper than kMaxJsonDepth arrays and objects, so that
// hostile nesting cannot exhaust the stack of the parser's users, and documents holding more
// than kMaxJsonContainers arrays and objects (each costs far more memory than its two bytes
// of text: 16 MiB of "{}," would take over half a GiB while it is read).
//
// Pure functions: any thread. Work and memory are linear in the size of the text.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sonavik {

using JsonValue = nlohmann::json;

// Deepest nesting of arrays and objects ReadJson accepts (the root counts as 1), and the most
// arrays and objects one document may hold (the largest answer read here holds a few
// thousand).
inline constexpr int kMaxJsonDepth = 64;
inline constexpr std::size_t kMaxJsonContainers = 200000;

// Parses `text` as one JSON document (a leading UTF-8 byte order mark and white space around
// it allowed). False, with `out` null, when it is no such document or is nested too deeply.
bool ReadJson(std::string_view text, JsonValue& out);

// The member `key` of `object`; nullptr when `object` is no object or has no such member.
const JsonValue* JsonMember(const JsonValue& object, std::string_view key);

// The string member `key` (escapes decoded, UTF-8); empty when missing or not a string.
std::string JsonString(const JsonValue& object, std::string_view key);

// The string member `key`, or the decimal text of a number member ("1469" for 1469); empty
// for any other type. For identifiers that servers write either way.
std::string JsonText(const JsonValue& object, std::string_view key);

// The number member `key`: false, leaving `value` alone, when missing, not a number or not
// finite. A string holding digits is no number.
bool JsonNumber(const JsonValue& object, std::string_view key, double& value);

// The number member `key` truncated toward zero and saturated to 32 bits; 0 when missing or
// not a number.
std::int32_t JsonInt(const JsonValue& object, std::string_view key);

// Calls `visit` with every object of the document: an object before the objects inside it,
// the elements of an array in their order, the members of an object in the order of their
// names. Recursion is bounded by kMaxJsonDepth for documents from ReadJson.
void ForEachJsonObject(const JsonValue& root, const std::function<void(const JsonValue&)>& visit);

// The first member named `key` met in the walk of ForEachJsonObject; nullptr when none.
const JsonValue* FindJsonMember(const JsonValue& root, std::string_view key);

}  // namespace sonavik
