#include "player/KeyMap.h"

#include <gtest/gtest.h>

namespace sonavik {
namespace {

KeyPress Key(int key, int scan, bool ctrl = false, bool shift = false, bool alt = false) {
  return KeyPress{key, scan, ctrl, shift, alt};
}

TEST(KeyMap, AcceleratorsMatchInTableOrder) {
  struct Case { KeyPress key; int command; const char* what; };
  const Case cases[] = {
      {Key('O', 0x18, true), 101, "Ctrl+O"},
      {Key('O', 0x18, true, true), 110, "Ctrl+Shift+O"},
      {Key(',', 0x33, true), 103, "Ctrl+comma"},
      {Key(' ', 0x39), 201, "Space"},
      {Key(KEY_UP, 0), 232, "Up changes the effect parameter"},
      {Key(KEY_UP, 0, true), 207, "Ctrl+Up is the volume"},
      {Key('T', 0x14, true, true), 211, "Ctrl+Shift+T speaks the total, never subtitles"},
      {Key('T', 0x14, true), 825, "Ctrl+T is the sleep timer"},
      {Key('L', 0x26, true, true), 802, "Ctrl+Shift+L: continue listening"},
      {Key(KEY_HOME, 0, true), 235, "Ctrl+Home"},
      {Key(KEY_F12, 0), 123, "F12"},
      {Key('&', 0x02), 261, "key 1 by position (AZERTY gives '&')"},
      {Key('1', 0x02, true), 240, "Ctrl+1"},
      {Key('0', 0x0B, true), 249, "Ctrl+0"},
      {Key('!', 0x02, false, true), 270, "Shift+1"},
      {Key('0', 0x0B), 260, "key 0"},
      {Key('1', 0x4F), 0, "keypad 1 is not the digit row"},
      {Key('=', 0x0D, true), 251, "Ctrl+equals"},
      {Key('-', 0x0C, true), 252, "Ctrl+minus"},
      {Key('O', 0x18, false, false, true), 0, "Alt+O is the menu's"},
      {Key('X', 0x2D), 0, "single keys are not accelerators"},
  };
  for (const Case& c : cases) EXPECT_EQ(AcceleratorCommand(c.key), c.command) << c.what;
}

TEST(KeyMap, SingleKeysGoByPositionAndIgnoreModifiedKeys) {
  EXPECT_EQ(SingleKeyCommand(Key('W', 0x2C)), 203) << "AZERTY 'W' sits where US 'Z' is: previous";
  EXPECT_EQ(SingleKeyCommand(Key('X', 0x2D)), 212);
  EXPECT_EQ(SingleKeyCommand(Key('X', 0x2D, false, true)), 0) << "Shift+X does nothing";
  EXPECT_EQ(SingleKeyCommand(Key('X', 0x2D, true)), 0);
  EXPECT_EQ(SingleKeyCommand(Key('A', 0x1E)), 237);
  EXPECT_EQ(SingleKeyCommand(Key('.', 0x34)), 221);
  EXPECT_EQ(SingleKeyCommand(Key('Q', 0x10)), 0);
  EXPECT_EQ(SingleKeyCommand(Key('S', 0x1F)), 290) << "skip silence";
  EXPECT_EQ(AcceleratorCommand(Key('S', 0x1F, false, true)), 291) << "the time it saved";
}

}  // namespace
}  // namespace sonavik
