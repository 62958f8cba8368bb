// Key grabs on a real X server (the test runs on a private Xvfb): two connections are two
// programs, keys are typed with xdotool, presses arrive through the GLib main loop.
#include <X11/keysym.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <vector>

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

TEST(X11Grab, LayoutComesFromTheServer) {
  std::string problem;
  auto grabber = OpenX11KeyGrabber([](int) {}, &problem);
  ASSERT_TRUE(grabber) << problem;
  EXPECT_EQ(grabber->KeysymAt(38), static_cast<std::uint32_t>(XK_a));
  EXPECT_EQ(grabber->KeycodeOf(XK_Up), 111);
}

}  // namespace
}  // namespace sonavik
