// Key grabs on a real X server (the test runs on a private Xvfb): two connections are two
// programs, keys are typed with xdotool, presses arrive through the GLib main loop.
#include <X11/keysym.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "hotkeys/KeyNames.h"
#include "platform/Hotkeys.h"

namespace sonavik {
namespace {

bool RunLoopUntil(const std::function<bool()>& condition, double seconds = 30.0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

// The server resets (refusing connections for a moment and dropping its keyboard map) each
// time its last client leaves, and every test here opens and closes its own clients: one
// connection, opened once the server answers, stays for the whole run.
class HoldTheDisplay : public ::testing::Environment {
 public:
  void SetUp() override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string problem;
    while (!(holder_ = OpenX11KeyGrabber([](int) {}, &problem)) && std::chrono::steady_clock::now() < deadline) {
      g_usleep(50000);
    }
    ASSERT_TRUE(holder_) << problem;
  }
  void TearDown() override { holder_.reset(); }

 private:
  std::unique_ptr<KeyGrabber> holder_;
};
[[maybe_unused]] ::testing::Environment* const kHoldTheDisplay =
    ::testing::AddGlobalTestEnvironment(new HoldTheDisplay);

void Type(const char* keys) {
  ASSERT_EQ(std::system((std::string("xdotool key --clearmodifiers ") + keys).c_str()), 0) << keys;
}

TEST(X11Grab, GrabbedCombinationArrivesAndATakenOneIsReported) {
  std::vector<int> ours, theirs;
  std::string problem;
  auto player = OpenX11KeyGrabber([&](int id) { ours.push_back(id); }, &problem);
  ASSERT_TRUE(player) << problem;
  auto other = OpenX11KeyGrabber([&](int id) { theirs.push_back(id); }, &problem);
  ASSERT_TRUE(other) << problem;

  ASSERT_EQ(other->Grab(7, GRAB_CONTROL | GRAB_SHIFT, XK_F5), GrabResult::kGrabbed);
  EXPECT_EQ(player->Grab(1, GRAB_CONTROL | GRAB_SHIFT, XK_F5), GrabResult::kTaken);
  EXPECT_EQ(player->Grab(2, GRAB_CONTROL | GRAB_ALT, XK_p), GrabResult::kGrabbed);
  EXPECT_EQ(player->Grab(3, GRAB_CONTROL, 0x0DFFFFFF), GrabResult::kNoSuchKey);

  Type("ctrl+alt+p");
  ASSERT_TRUE(RunLoopUntil([&] { return !ours.empty(); }));
  EXPECT_EQ(ours, std::vector<int>{2});
  Type("ctrl+shift+F5");
  ASSERT_TRUE(RunLoopUntil([&] { return !theirs.empty(); }));
  EXPECT_EQ(theirs, std::vector<int>{7});

  // With Num Lock and Caps Lock lit the combination still works.
  Type("Num_Lock Caps_Lock");
  Type("ctrl+alt+p");
  ASSERT_TRUE(RunLoopUntil([&] { return ours.size() == 2; }));
  Type("Num_Lock Caps_Lock");

  // Given back, the other program can have it; a released id no longer answers.
  player->Release(2);
  EXPECT_EQ(other->Grab(8, GRAB_CONTROL | GRAB_ALT, XK_p), GrabResult::kGrabbed);
  Type("ctrl+alt+p");
  ASSERT_TRUE(RunLoopUntil([&] { return theirs.size() == 2; }));
  EXPECT_EQ(theirs.back(), 8);
  EXPECT_EQ(ours.size(), 2u);
  other.reset();  // its grabs end with its connection
  EXPECT_EQ(player->Grab(2, GRAB_CONTROL | GRAB_ALT, XK_p), GrabResult::kGrabbed);
}

// Key names follow the server's layout: US first, then French (AZERTY).
TEST(X11Grab, KeyNamesFollowTheServerLayout) {
  struct Restore {
    ~Restore() {
      InstallKeyboardLayout({});
      if (std::system("setxkbmap us") != 0) ADD_FAILURE() << "setxkbmap us";
    }
  } restore;
  // The server resets its keyboard map when its last client leaves: one stays connected.
  std::string anchorProblem;
  auto anchor = OpenX11KeyGrabber([](int) {}, &anchorProblem);
  ASSERT_TRUE(anchor) << anchorProblem;
  for (const char* layout : {"us", "fr"}) {
    ASSERT_EQ(std::system((std::string("setxkbmap ") + layout).c_str()), 0) << layout;
    std::string problem;
    auto grabber = OpenX11KeyGrabber([](int) {}, &problem);  // a new client reads the new map
    ASSERT_TRUE(grabber) << problem;
    KeyGrabber* keys = grabber.get();
    InstallKeyboardLayout({[keys](int keycode) { return keys->KeysymAt(keycode); },
                           [keys](std::uint32_t keysym) { return keys->KeycodeOf(keysym); }});
    const bool french = std::string(layout) == "fr";
    EXPECT_EQ(keys->KeysymAt(24), static_cast<std::uint32_t>(french ? XK_a : XK_q)) << layout;
    EXPECT_EQ(KeyNameFromScan(0x10), french ? "A" : "Q") << layout;
    EXPECT_EQ(KeyNameFromScan(0x02), french ? "&" : "1") << layout;
    EXPECT_EQ(HotkeyText(MOD_CONTROL | MOD_ALT, 'A'), "Ctrl+Alt+A") << layout;
    EXPECT_EQ(VkOfKeycode(french ? 24 : 38), static_cast<std::uint32_t>('A')) << layout;
    EXPECT_EQ(HotkeyText(MOD_CONTROL, '1'), french ? "Ctrl+&" : "Ctrl+1") << layout;
    EXPECT_EQ(HotkeyFieldText(MOD_SHIFT, 0x26), "Shift+Up") << layout;
    InstallKeyboardLayout({});
  }
}

}  // namespace
}  // namespace sonavik
