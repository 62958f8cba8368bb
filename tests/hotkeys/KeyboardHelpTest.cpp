#include "hotkeys/KeyboardHelp.h"

#include <gtest/gtest.h>

#include "i18n/Translate.h"

namespace sonavik {
namespace {

KeyPress Key(int key, int scan, bool ctrl = false, bool shift = false, bool alt = false) {
  return KeyPress{key, scan, ctrl, shift, alt};
}

TEST(KeyboardHelp, DescribesSingleKeysCombinationsAndTheRest) {
  RegisterAllTexts();
  SetLanguage("en");
  struct Case { KeyPress key; const char* text; };
  const Case cases[] = {
      {Key('B', 48), "B : Next track"},
      {Key('W', 44), "W : Previous track"},  // AZERTY W sits where US Z is
      {Key('B', 48, false, true), "Shift+B : no action assigned"},
      {Key('O', 24, true), "Ctrl+O : Open file"},
      {Key('O', 24, true, true), "Ctrl+Shift+O : Add folder"},
      {Key('T', 20, true, true), "Ctrl+Shift+T : Speak total duration"},
      {Key('T', 20, true), "Ctrl+T : Sleep timer"},
      {Key(KEY_UP, 0), "Up : Increase current parameter"},
      {Key(KEY_UP, 0, true), "Ctrl+Up : Volume up"},
      {Key('&', 2), "& : Speak title tag"},
      {Key('!', 2, false, true), "Shift+! : Show title in window"},
      {Key(' ', 57), "Space : Play/Pause"},
      {Key(KEY_F12, 0), "F12 : Toggle keyboard help"},
      {Key('Q', 16), "Q : no action assigned"},
      {Key(KEY_NONE, 0x70), "? : no action assigned"},
      {Key(KEY_IGNORED, 29, true), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeKey(c.key), c.text) << c.text;

  SetLanguage("fr");
  EXPECT_EQ(DescribeKey(Key('O', 24, true, true)), "Ctrl+Maj+O : " + Tr("Add folder"));
  SetLanguage("en");
}

}  // namespace
}  // namespace sonavik
