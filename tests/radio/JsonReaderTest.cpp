// The JSON reader every answer from outside goes through (storage/JsonReader.h): what it
// accepts as servers write it, what it refuses, and the accessors the readers pick fields with.
#include "storage/JsonReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sonavik {
namespace {

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonReaderTest, ReadsDocumentsInTheShapesServersWrite) {
  struct Case {
    std::string text;
    const char* name;  // "name" of the first object; nullptr: refused
  };
  const Case cases[] = {
      {R"([{"name":"Jazz"}])", "Jazz"},
      {R"([{"name": "Jazz"}])", "Jazz"},
      {"[\n  {\n    \"id\" : 1,\n    \"name\" : \"Jazz\"\n  }\n]\n", "Jazz"},
      {"\xEF\xBB\xBF\r\n\t[{\"name\":\"Jazz\"}]  ", "Jazz"},           // byte order mark, blanks
      {R"([{"name":"Say \"hi\" caf\u00e9 \/ \ud83c\udfb5"}])", "Say \"hi\" caf\u00e9 / \U0001F3B5"},
      {R"([{"name":"lone \ud800 and \udc00"}])", "lone \uFFFD and \uFFFD"},
      {"[{\"name\":\"caf\xE9 \xFF\"}]", "caf\uFFFD \uFFFD"},           // not UTF-8
      {"[{\"name\":\"tab\there\nnext\"}]", "tab\there\nnext"},        // raw control characters
      {R"([{"name":"C:\x \u12"}])", R"(C:\x \u12)"},                  // unknown escapes as written
      {R"([{"name":"Jazz"})", nullptr},                                 // never closed
      {R"([{"name":"Jazz"}] trailing)", nullptr},
      {"<html><body>502 Bad Gateway</body></html>", nullptr},
      {"", nullptr},
      {R"([{"name":'single'}])", nullptr},
  };
  for (const Case& c : cases) {
    JsonValue root;
    const bool read = ReadJson(c.text, root);
    EXPECT_EQ(read, c.name != nullptr) << c.text;
    if (!read) {
      EXPECT_TRUE(root.is_null()) << c.text;
      continue;
    }
    ASSERT_TRUE(root.is_array() && !root.empty()) << c.text;
    EXPECT_EQ(JsonString(root[0], "name"), c.name) << c.text;
  }
}

TEST(JsonReaderTest, RefusesNestingAndSizesBeyondTheLimits) {
  JsonValue root;
  EXPECT_TRUE(ReadJson(Nested(kMaxJsonDepth), root));
  EXPECT_FALSE(ReadJson(Nested(kMaxJsonDepth + 1), root));
  // Brackets inside strings are text, not nesting.
  EXPECT_TRUE(ReadJson("[\"" + std::string(100000, '[') + "\"]", root));
  // Hostile nesting, as a directory answer of 80,000 objects one inside the other.
  std::string hostile;
  for (int i = 0; i < 80000; ++i) hostile += "{\"a\":";
  hostile += "1" + std::string(80000, '}');
  EXPECT_FALSE(ReadJson(hostile, root));
  EXPECT_TRUE(root.is_null());

  // The root array and its empty objects, up to the most arrays and objects a document holds.
  std::string many = "[{}";
  for (std::size_t i = 2; i < kMaxJsonContainers; ++i) many += ",{}";
  EXPECT_TRUE(ReadJson(many + "]", root));
  EXPECT_EQ(root.size(), kMaxJsonContainers - 1);
  EXPECT_FALSE(ReadJson(many + ",[]]", root));
}

TEST(JsonReaderTest, AccessorsTakeOnlyTheirType) {
  JsonValue o;
  ASSERT_TRUE(ReadJson(R"({"s":"128","i":1469,"neg":-99999999999,"big":18446744073709551615,"f":128.9,
                           "nf":-7.5,"e":1e3,"t":true,"n":null,"a":[1],"o":{"s":"inner"}})",
                       o));
  struct Case {
    const char* key;
    const char* string;
    const char* text;
    std::int32_t integer;
    bool isNumber;
  };
  const Case cases[] = {
      {"s", "128", "128", 0, false},           {"i", "", "1469", 1469, true},
      {"neg", "", "-99999999999", INT32_MIN, true}, {"big", "", "18446744073709551615", INT32_MAX, true},
      {"f", "", "128.9", 128, true},           {"nf", "", "-7.5", -7, true},
      {"e", "", "1000.0", 1000, true},         {"t", "", "", 0, false},
      {"n", "", "", 0, false},                 {"a", "", "", 0, false},
      {"o", "", "", 0, false},                 {"missing", "", "", 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonString(o, c.key), c.string) << c.key;
    EXPECT_EQ(JsonText(o, c.key), c.text) << c.key;
    EXPECT_EQ(JsonInt(o, c.key), c.integer) << c.key;
    double number = -1;
    EXPECT_EQ(JsonNumber(o, c.key, number), c.isNumber) << c.key;
  }
  EXPECT_EQ(JsonMember(o["a"], "s"), nullptr);  // not an object
  EXPECT_EQ(JsonString(o["a"], "s"), "");
}

TEST(JsonReaderTest, WalksObjectsParentFirstAndArraysInOrder) {
  JsonValue root;
  ASSERT_TRUE(ReadJson(R"({"list":[{"n":"1","inner":{"n":"1a"}},7,{"n":"2"},[{"n":"3"}]],"n":"root"})", root));
  std::vector<std::string> seen;
  ForEachJsonObject(root, [&](const JsonValue& object) { seen.push_back(JsonString(object, "n")); });
  EXPECT_EQ(seen, (std::vector<std::string>{"root", "1", "1a", "2", "3"}));

  const JsonValue* found = FindJsonMember(root, "inner");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(JsonString(*found, "n"), "1a");
  EXPECT_EQ(FindJsonMember(root, "absent"), nullptr);
}

}  // namespace
}  // namespace sonavik
