#include "hotkeys/GlobalHotkeys.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "storage/IniFile.h"
#include "storage/Settings.h"
#include "tests/TestUtil.h"

namespace sonavik {
namespace {

// Records what is held; combinations listed in `taken` belong to another program.
class FakeGrabber final : public KeyGrabber {
 public:
  struct Held {
    std::uint32_t modifiers;
    std::uint32_t keysym;
    bool operator<(const Held& o) const { return std::tie(modifiers, keysym) < std::tie(o.modifiers, o.keysym); }
  };
  std::map<int, Held> held;
  std::set<Held> taken;

  GrabResult Grab(int id, std::uint32_t modifiers, std::uint32_t keysym) override {
    held.erase(id);
    if (taken.count({modifiers, keysym})) return GrabResult::kTaken;
    held[id] = {modifiers, keysym};
    return GrabResult::kGrabbed;
  }
  void Release(int id) override { held.erase(id); }
  std::uint32_t KeysymAt(int) override { return 0; }
  int KeycodeOf(std::uint32_t) override { return 0; }
};

class GlobalHotkeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSettingsPath(dir_ / "Sonavik.ini");
    ClearGlobalHotkeysForTest();
  }
  void TearDown() override {
    UnregisterGlobalHotkeys();
    InstallKeyGrabber(nullptr);
    ClearGlobalHotkeysForTest();
  }
  void WriteSettings(const std::string& text) { test::WriteFile(dir_ / "Sonavik.ini", text); }
  IniFile Saved() {
    IniFile ini;
    ini.Load(dir_ / "Sonavik.ini");
    return ini;
  }

  test::TempDir dir_;
  FakeGrabber grabber;
};

TEST_F(GlobalHotkeysTest, LoadingDropsMalformedAndUnknownEntries) {
  WriteSettings(
      "[Hotkeys]\nEnabled=0\nCount=7\n"
      "Hotkey0=3,80,34\n"    // Ctrl+Alt+P: YouTube Search
      "Hotkey1=2,80\n"       // two numbers only
      "Hotkey2=2,80,39\n"    // no action 39
      "Hotkey3=2,80,-1\n"
      "Hotkey4=ctrl,80,1\n"
      "Hotkey6=4,38,38 trailing text\n"  // scanf stops after the third number
      "Hotkey7=1,65,1\n");               // beyond Count
  LoadHotkeys();
  EXPECT_FALSE(GlobalHotkeysEnabled());
  const std::vector<GlobalHotkey>& list = GlobalHotkeys();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].modifiers, 3u);
  EXPECT_EQ(list[0].vk, 80u);
  EXPECT_EQ(list[0].action, 34);
  EXPECT_EQ(list[1].action, 38);
  EXPECT_EQ(list[1].id, list[0].id + 1);
  EXPECT_EQ(HotkeyRowText(list[0]), "Ctrl+Alt+P - YouTube Search");
  EXPECT_EQ(HotkeyCommand(list[0].id), 105);
  EXPECT_EQ(HotkeyCommand(list[1].id), 218);

  // Loading again gives new ids: an id is never handed out twice.
  const int lastId = list[1].id;
  LoadHotkeys();
  EXPECT_EQ(GlobalHotkeys()[0].id, lastId + 1);
  EXPECT_EQ(HotkeyCommand(lastId), 0);
}

TEST_F(GlobalHotkeysTest, ChangesAreSavedAndIdsNeverReused) {
  WriteSettings("[Hotkeys]\nCount=4\nHotkey0=3,80,0\nHotkey1=3,78,5\nHotkey2=3,66,4\nHotkey3=3,83,3\n");
  LoadHotkeys();
  ASSERT_EQ(GlobalHotkeys().size(), 4u);
  const int second = GlobalHotkeys()[1].id, third = GlobalHotkeys()[2].id, fourth = GlobalHotkeys()[3].id;
  RemoveGlobalHotkey(0);
  RemoveGlobalHotkey(2);
  ASSERT_EQ(GlobalHotkeys().size(), 2u);
  EXPECT_EQ(GlobalHotkeys()[0].id, second);
  EXPECT_EQ(GlobalHotkeys()[1].id, third);
  AddGlobalHotkey(MOD_CONTROL | MOD_SHIFT, 0x70, 21);
  EXPECT_EQ(GlobalHotkeys()[2].id, fourth + 1);
  EditGlobalHotkey(0, MOD_ALT, 'N', 5);
  EXPECT_EQ(GlobalHotkeys()[0].id, second) << "editing keeps the id";

  const IniFile saved = Saved();
  EXPECT_EQ(saved.Get("Hotkeys", "Enabled"), "1");
  EXPECT_EQ(saved.Get("Hotkeys", "Count"), "3");
  EXPECT_EQ(saved.Get("Hotkeys", "Hotkey0"), "1,78,5");
  EXPECT_EQ(saved.Get("Hotkeys", "Hotkey1"), "3,66,4");
  EXPECT_EQ(saved.Get("Hotkeys", "Hotkey2"), "6,112,21");
  EXPECT_EQ(saved.Get("Hotkeys", "Hotkey3"), "3,83,3") << "left over, ignored through Count";

  LoadHotkeys();
  ASSERT_EQ(GlobalHotkeys().size(), 3u);
  EXPECT_EQ(HotkeyRowText(GlobalHotkeys()[2]), "Ctrl+Shift+F1 - Toggle Volume");
}

TEST_F(GlobalHotkeysTest, RegistrationReportsTakenCombinations) {
  WriteSettings("[Hotkeys]\nCount=2\nHotkey0=3,80,34\nHotkey1=2,0x51,0\nHotkey2=6,38,1\n");
  LoadHotkeys();
  ASSERT_EQ(GlobalHotkeys().size(), 1u) << "a hexadecimal vk is not a decimal number";
  grabber.taken.insert({MOD_CONTROL | MOD_ALT, XK_p});
  InstallKeyGrabber(&grabber);

  const std::vector<HotkeyFailure> failures = RegisterGlobalHotkeys();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].id, GlobalHotkeys()[0].id);
  EXPECT_EQ(failures[0].result, GrabResult::kTaken);
  EXPECT_EQ(grabber.held.size(), 4u) << "the media keys";
  EXPECT_EQ(grabber.held[kMediaKeyIdFirst].keysym, XF86XK_AudioPlay);
  EXPECT_EQ(grabber.held[kMediaKeyIdFirst].modifiers, 0u);
  EXPECT_EQ(HotkeyCommand(kMediaKeyIdFirst), 201);
  EXPECT_EQ(HotkeyCommand(kMediaKeyIdFirst + 3), 204);

  EXPECT_EQ(AddGlobalHotkey(MOD_CONTROL | MOD_SHIFT, 0x26, 11), GrabResult::kGrabbed);
  const int added = GlobalHotkeys()[1].id;
  EXPECT_EQ(grabber.held[added].keysym, XK_Up);
  EXPECT_EQ(EditGlobalHotkey(1, MOD_CONTROL | MOD_ALT, 'P', 11), GrabResult::kTaken);
  EXPECT_FALSE(grabber.held.count(added)) << "the old combination is given back";

  // Turned off: everything goes, the media keys too; editing then registers nothing.
  SetHotkeysEnabled(false);
  EXPECT_TRUE(grabber.held.empty());
  EXPECT_EQ(EditGlobalHotkey(1, MOD_ALT, 'M', 11), GrabResult::kGrabbed);
  EXPECT_TRUE(grabber.held.empty());
  EXPECT_EQ(Saved().Get("Hotkeys", "Enabled"), "0");

  grabber.taken.clear();
  EXPECT_TRUE(SetHotkeysEnabled(true).empty());
  EXPECT_EQ(grabber.held.size(), 6u);
  RemoveGlobalHotkey(1);
  EXPECT_FALSE(grabber.held.count(added));
}

}  // namespace
}  // namespace sonavik
