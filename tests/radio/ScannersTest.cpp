#include "radio/Scanners.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sonavik {
namespace {

TEST(ScannersTest, JsonStringFindsLiteralKeyAndStopsAtUnescapedQuote) {
  struct Case {
    const char* text;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"name":"Jazz FM","url":"http://a/b"})", "name", "Jazz FM"},
      {R"({"name":"Say \"hi\" FM"})", "name", R"(Say \"hi\" FM)"},  // escapes kept as written
      {R"({"name": "spaced"})", "name", ""},                         // no space allowed
      {R"({"url":"x","url_resolved":""})", "url_resolved", ""},
      {R"({"url_resolved":"http://r","url":"http://u"})", "url", "http://u"},  // "url" ends in a quote
      {R"({"Name":"Upper"})", "name", ""},                                      // case-sensitive
      {R"({"name":"caf\u00e9"})", "name", R"(caf\u00e9)"},
      {R"({"name":"unterminated)", "name", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.text, c.key), c.expected) << c.text;
}

TEST(ScannersTest, JsonIntReadsLikeAtoi) {
  struct Case {
    const char* text;
    std::int32_t expected;
  };
  const Case cases[] = {
      {R"({"bitrate":128})", 128},       {R"({"bitrate": 	-64,})", -64},
      {"{\"bitrate\":\n    +96\n}", 96},
      {R"({"bitrate":"128"})", 0},       {R"({"other":5})", 0},
      {R"({"bitrate":12ab})", 12},       {R"({"bitrate":99999999999})", 2147483647},
      {R"({"bitrate":-99999999999})", -2147483647 - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonInt(c.text, "bitrate"), c.expected) << c.text;
}

TEST(ScannersTest, JsonValueReadsQuotedAndRawValues) {
  EXPECT_EQ(JsonValue(R"({"id":1469,"name":"Z100"})", "id"), "1469");
  EXPECT_EQ(JsonValue(R"({"id": "s24861"})", "id"), "s24861");
  EXPECT_EQ(JsonValue(R"({"list":[1,2],"id":7})", "id"), "7");
  EXPECT_EQ(JsonValue(R"({"id":42)", "id"), "42");  // raw value to the end
  EXPECT_EQ(JsonValue(R"({"id":true])", "id"), "true");
  EXPECT_EQ(JsonValue(R"({"x":1})", "id"), "");
}

TEST(ScannersTest, NextJsonObjectVisitsNestedObjectsAndIgnoresQuotedBraces) {
  const std::string text = R"([{"a":"}","b":{"c":1}},{"d":"say \"}\" here"}, {"open":)";
  std::vector<std::string> seen;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::string_view object = NextJsonObject(text, from);
    if (object.empty()) break;
    seen.emplace_back(object);
  }
  const std::vector<std::string> expected = {R"({"a":"}","b":{"c":1}})", R"({"c":1})",
                                             R"({"d":"say \"}\" here"})"};
  EXPECT_EQ(seen, expected);  // the unclosed last object ends the scan
}

TEST(ScannersTest, JsonArrayAtCutsTheBalancedArray) {
  const std::string text = R"({"hits":[{"n":"[x]"},[1,[2]]],"total":2})";
  EXPECT_EQ(JsonArrayAt(text, text.find('[')), R"([{"n":"[x]"},[1,[2]]])");
  EXPECT_EQ(JsonArrayAt(text, 0), "");
  EXPECT_EQ(JsonArrayAt(R"({"hits":[{"n":1})", 8), "");
}

TEST(ScannersTest, XmlAttributeTakesTheFirstMatchToTheNextQuote) {
  const std::string element = R"(<outline type="audio" text="Jazz &amp; Blues" URL="http://t/Tune.ashx?id=s1" bitrate="128"/>)";
  EXPECT_EQ(XmlAttribute(element, "text"), "Jazz &amp; Blues");
  EXPECT_EQ(XmlAttribute(element, "URL"), "http://t/Tune.ashx?id=s1");
  EXPECT_EQ(XmlAttribute(element, "url"), "");
  EXPECT_EQ(XmlAttribute(element, "subtext"), "");
}

TEST(ScannersTest, UrlEncodeWorksOnCodePoints) {
  struct Case {
    std::string text;
    const char* expected;
  };
  const Case cases[] = {
      {"café bar", "caf%C3%A9+bar"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a&b=c/d?e", "a%26b%3Dc%2Fd%3Fe"},
      {"\xF0\x9F\x8E\xB5", "%F0%9F%8E%B5"},   // one code point outside the BMP, never split
      {"caf\xE9", "caf%EF%BF%BD"},             // not UTF-8: sent as U+FFFD
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlEncode(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace sonavik
