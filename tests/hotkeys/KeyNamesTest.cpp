#include "hotkeys/KeyNames.h"

#include <gtest/gtest.h>

#include "tests/hotkeys/Layouts.h"

namespace sonavik {
namespace {

constexpr std::uint32_t CTRL = MOD_CONTROL, ALT = MOD_ALT, SHIFT = MOD_SHIFT, WIN = MOD_WIN;

struct TextCase {
  std::uint32_t modifiers;
  std::uint32_t vk;
  const char* list;   // HotkeyText: the Options list
  const char* field;  // HotkeyFieldText: the capture field
};

void CheckTexts(const TextCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const TextCase& c = cases[i];
    EXPECT_EQ(HotkeyText(c.modifiers, c.vk), c.list) << "vk " << c.vk;
    EXPECT_EQ(HotkeyFieldText(c.modifiers, c.vk), c.field) << "vk " << c.vk;
  }
}

TEST(KeyNames, HotkeyTextOnAUsLayout) {
  const TextCase cases[] = {
      {CTRL | ALT, 'P', "Ctrl+Alt+P", "Ctrl+Alt+P"},
      {WIN | SHIFT | ALT | CTRL, 0x70, "Ctrl+Alt+Shift+Win+F1", "Ctrl+Alt+Shift+Win+F1"},
      // The list names the scan code without its extended bit: the keypad key.
      {CTRL | SHIFT, 0x26, "Ctrl+Shift+Num 8", "Ctrl+Shift+Up"},
      {CTRL, 0x22, "Ctrl+Num 3", "Ctrl+Page Down"},
      {ALT, 0x68, "Alt+Num 8", "Alt+Num 8"},
      {CTRL, 0xBC, "Ctrl+,", "Ctrl+,"},
      {CTRL, 0xDB, "Ctrl+[", "Ctrl+["},
      {SHIFT, 0x20, "Shift+Space", "Shift+Space"},
      {CTRL, 0x87, "Ctrl+F24", "Ctrl+F24"},  // no key on the keyboard: named by its symbol
      {CTRL, 0xFF, "Ctrl+0xFF", "Ctrl+0xFF"},
      {0, 0, "0x00", "0x00"},
  };
  CheckTexts(cases, std::size(cases));
}

TEST(KeyNames, HotkeyTextOnAFrenchLayout) {
  test::ScopedLayout french(test::FrenchLayout());
  const TextCase cases[] = {
      {CTRL | ALT, 'P', "Ctrl+Alt+P", "Ctrl+Alt+P"},
      {CTRL, 'A', "Ctrl+A", "Ctrl+A"},
      {CTRL, '1', "Ctrl+&", "Ctrl+&"},       // the digit key is named by its own symbol
      {CTRL, '2', "Ctrl+\xC3\x89", "Ctrl+\xC3\x89"},  // "É"
      {CTRL, 0xDB, "Ctrl+[", "Ctrl+["},      // no key gives "[" without AltGr: the symbol
      {CTRL | SHIFT, 0x26, "Ctrl+Shift+Num 8", "Ctrl+Shift+Up"},
  };
  CheckTexts(cases, std::size(cases));
}

TEST(KeyNames, KeysAreFoundByLayoutThenPosition) {
  EXPECT_EQ(VkOfKeycode(38), 'A');
  EXPECT_EQ(VkOfKeycode(111), 0x26u);
  EXPECT_EQ(VkOfKeycode(80), 0x68u) << "keypad 8 without Num Lock";
  EXPECT_EQ(KeyNameFromScan(0x48), "Num 8");
  EXPECT_EQ(KeyNameFromScan(0x148), "Up");
  EXPECT_EQ(KeyNameFromVk(0x2E), "Delete");

  test::ScopedLayout french(test::FrenchLayout());
  EXPECT_EQ(VkOfKeycode(38), 'Q');
  EXPECT_EQ(VkOfKeycode(24), 'A');
  EXPECT_EQ(VkOfKeycode(10), '1') << "the digit row keeps its digits";
  EXPECT_EQ(VkOfKeycode(58), 0xBCu);
  EXPECT_EQ(KeyNameFromScan(0x10), "A");
  EXPECT_EQ(KeyNameFromScan(0x1A), "^");
  EXPECT_EQ(KeyNameFromScan(0x28), "\xC3\x99");  // "Ù"
  EXPECT_EQ(KeyNameFromVk('M'), "M");
}

}  // namespace
}  // namespace sonavik
