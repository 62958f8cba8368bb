#include "hotkeys/KeyboardHelp.h"

#include <gtest/gtest.h>

#include "i18n/Translate.h"
#include "tests/hotkeys/Layouts.h"

namespace sonavik {
namespace {

KeyPress Key(int key, int scan, bool ctrl = false, bool shift = false, bool alt = false) {
  return KeyPress{key, scan, ctrl, shift, alt};
}

struct Case {
  KeyPress key;
  const char* text;
};

class KeyboardHelp : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterAllTexts();
    SetLanguage("en");
  }
  void TearDown() override { SetLanguage("en"); }
};

TEST_F(KeyboardHelp, DescribesKeysOnAUsLayout) {
  const Case cases[] = {
      {Key('B', 0x30), "B : Next track"},
      {Key('B', 0x30, false, true), "Shift+B : no action assigned"},
      {Key('S', 0x1F), "S : Toggle skip silence"},
      {Key('S', 0x1F, false, true), "Shift+S : Speak time saved by skipping silence"},
      {Key('O', 0x18, true), "Ctrl+O : Open file"},
      {Key('O', 0x18, true, true), "Ctrl+Shift+O : Add folder"},
      {Key('T', 0x14, true, true), "Ctrl+Shift+T : Speak total duration"},
      {Key('T', 0x14, true), "Ctrl+T : Sleep timer"},
      {Key(',', 0x33, true), "Ctrl+, : Options"},
      {Key(KEY_UP, 0x48), "Up : Increase current parameter"},  // never the keypad's name
      {Key(KEY_UP, 0x48, true), "Ctrl+Up : Volume up"},
      {Key(KEY_PAGE_UP, 0x49), "Page Up : no action assigned"},
      {Key('1', 0x02), "1 : Speak title tag"},
      {Key('!', 0x02, false, true), "Shift+1 : Show title in window"},
      {Key('1', 0x02, true), "Ctrl+1 : Toggle Volume"},
      {Key(' ', 0x39), "Space : Play/Pause"},
      {Key(KEY_F1 + 11, 0x58), "F12 : Toggle keyboard help"},
      {Key('Q', 0x10), "Q : no action assigned"},
      {Key(KEY_NONE, 0), "? : no action assigned"},
      {Key(KEY_IGNORED, 0x1D, true), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeKey(c.key), c.text) << c.text;
}

TEST_F(KeyboardHelp, NamesKeysByTheFrenchLayout) {
  test::ScopedLayout french(test::FrenchLayout());
  const Case cases[] = {
      {Key('W', 0x2C), "W : Previous track"},  // the one-key commands stay in place
      {Key('A', 0x10), "A : no action assigned"},
      {Key('Q', 0x1E), "Q : Audio device menu"},
      {Key('&', 0x02), "& : Speak title tag"},
      {Key('1', 0x02, false, true), "Shift+& : Show title in window"},
      {Key(';', 0x33), "; : Decrease seek unit"},
      {Key(KEY_DOWN, 0x50, true), "Ctrl+Down : Volume down"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeKey(c.key), c.text) << c.text;

  SetLanguage("fr");
  EXPECT_EQ(DescribeKey(Key('O', 0x18, true, true)), "Ctrl+Maj+O : " + Tr("Add folder"));
  EXPECT_EQ(DescribeKey(Key('B', 0x30, false, true)), "Maj+B : " + Tr("no action assigned"));
  EXPECT_NE(Tr("Add folder"), "Add folder");
}

}  // namespace
}  // namespace sonavik
