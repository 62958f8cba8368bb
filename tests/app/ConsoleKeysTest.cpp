// The console player's reading of terminal input: bytes and escape sequences to keys, and
// keys to the window's commands.
#include <gtest/gtest.h>

#include <string>

#include "console/ConsoleKeys.h"
#include "console/ConsolePlayer.h"

namespace sonavik {
namespace {

struct Expected {
  int key;
  int scanCode;
  bool ctrl, shift, alt;
};

TEST(ConsoleKeysTest, BytesAndSequencesBecomeKeys) {
  struct Case {
    const char* what;
    std::string bytes;
    Expected key;
  };
  const Case cases[] = {
      {"letter", "b", {'B', 0x30, false, false, false}},
      {"capital", "B", {'B', 0x30, false, true, false}},
      {"digit", "7", {'7', 0x08, false, false, false}},
      {"shifted digit", "!", {'1', 0x02, false, true, false}},
      {"comma", ",", {',', 0x33, false, false, false}},
      {"bracket", "]", {']', 0x1B, false, false, false}},
      {"space", " ", {' ', 0x39, false, false, false}},
      {"Ctrl+E", "\x05", {'E', 0x12, true, false, false}},
      {"Ctrl+C", "\x03", {'C', 0x2E, true, false, false}},
      {"DEL is Backspace", "\x7f", {KEY_BACKSPACE, 0x0E, false, false, false}},
      {"Ctrl+H is Backspace", "\x08", {KEY_BACKSPACE, 0x0E, false, false, false}},
      {"Up", "\x1b[A", {KEY_UP, 0, false, false, false}},
      {"Left, application mode", "\x1bOD", {KEY_LEFT, 0, false, false, false}},
      {"Ctrl+Up", "\x1b[1;5A", {KEY_UP, 0, true, false, false}},
      {"Ctrl+Shift+Right", "\x1b[1;6C", {KEY_RIGHT, 0, true, true, false}},
      {"Home", "\x1b[H", {KEY_HOME, 0, false, false, false}},
      {"Home, vt", "\x1b[1~", {KEY_HOME, 0, false, false, false}},
      {"Ctrl+End", "\x1b[4;5~", {KEY_END, 0, true, false, false}},
      {"Delete", "\x1b[3~", {KEY_DELETE, 0, false, false, false}},
      {"F1", "\x1bOP", {KEY_F1, 0, false, false, false}},
      {"F1, Linux console", "\x1b[[A", {KEY_F1, 0, false, false, false}},
      {"F12", "\x1b[24~", {KEY_F12, 0, false, false, false}},
      {"Alt+x", "\x1bx", {'X', 0x2D, false, false, true}},
      {"Ctrl+1 as CSI u", "\x1b[49;5u", {'1', 0x02, true, false, false}},
      {"Ctrl+Shift+E, modifyOtherKeys", "\x1b[27;6;101~", {'E', 0x12, true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TerminalKeyDecoder decoder;
    const auto keys = decoder.Feed(c.bytes);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].key, c.key.key);
    if (c.key.scanCode) {
      EXPECT_EQ(keys[0].scanCode, c.key.scanCode);
    }
    EXPECT_EQ(keys[0].ctrl, c.key.ctrl);
    EXPECT_EQ(keys[0].shift, c.key.shift);
    EXPECT_EQ(keys[0].alt, c.key.alt);
    EXPECT_FALSE(decoder.HasPending());
  }
}

TEST(ConsoleKeysTest, SequencesSplitAcrossReadsAndWhatIsNoKey) {
  TerminalKeyDecoder decoder;
  EXPECT_TRUE(decoder.Feed("b\x1b[1;").size() == 1);  // the B, the rest waits
  EXPECT_TRUE(decoder.HasPending());
  auto keys = decoder.Feed("5A");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].key, KEY_UP);
  EXPECT_TRUE(keys[0].ctrl);

  // A lone Escape stays until nothing more comes.
  EXPECT_TRUE(decoder.Feed("\x1b").empty());
  keys = decoder.Flush();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].key, KEY_ESCAPE);
  EXPECT_FALSE(decoder.HasPending());

  // Enter, Tab and other scripts are no key; what follows them is read.
  keys = decoder.Feed("\r\t\xc3\xa9\xe2\x82\xac" "u");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].key, 'U');
  // An unknown sequence is dropped whole.
  keys = decoder.Feed("\x1b[99~x");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].key, 'X');
}

TEST(ConsoleKeysTest, KeysRunTheWindowsCommands) {
  struct Case {
    const char* bytes;
    int command;
  };
  const Case cases[] = {
      {" ", 201},          {"x", 212},      {"c", 213},       {"v", 202},      {"z", 203},
      {"b", 204},          {"\x1b[D", 205}, {"\x1b[C", 206},  {"\x1b[1;5A", 207}, {"\x1b[1;5B", 208},
      {"\x05", 209},       {"\x12", 210},   {"\x14", 211},    {"u", 218},      {"[", 230},
      {"]", 231},          {"\x1b[A", 232}, {"\x7f", 234},    {"\x1b[1;5H", 235}, {"1", 261},
      {"q", kConsoleQuit}, {"\x03", kConsoleQuit}, {"j", 217}, {"Q", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    TerminalKeyDecoder decoder;
    const auto keys = decoder.Feed(c.bytes);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(ConsoleKeyCommand(keys[0]), c.command);
  }
  EXPECT_FALSE(ConsoleCommandAvailable(217)) << "jump to time asks in a dialog";
  EXPECT_FALSE(ConsoleCommandAvailable(271)) << "Shift+digit shows a tag in a window";
  EXPECT_TRUE(ConsoleCommandAvailable(209));
}

}  // namespace
}  // namespace sonavik
