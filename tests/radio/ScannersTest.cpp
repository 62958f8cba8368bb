#include "radio/Scanners.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sonavik {
namespace {

TEST(ScannersTest, XmlStartTagEndsAtItsOwnClosingBracket) {
  const std::string text = R"(<body><outline text="a > b" URL='x>y'><outline type="audio"/></outline><outline text=")";
  const std::size_t first = text.find("<outline");
  EXPECT_EQ(XmlStartTag(text, first), R"(<outline text="a > b" URL='x>y'>)");
  EXPECT_EQ(XmlStartTag(text, text.find("<outline", first + 1)), R"(<outline type="audio"/>)");
  EXPECT_EQ(XmlStartTag(text, text.rfind("<outline")), "");  // never closed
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
