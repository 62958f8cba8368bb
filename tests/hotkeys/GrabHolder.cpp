// Another program holding a global key combination, for the end-to-end tests:
//   hotkey_grab_holder MODIFIERS KEYSYM   (modifier bits 1 Alt, 2 Ctrl, 4 Shift, 8 Super)
// Prints "held" or "refused" once the server answered, then "pressed" for every press of
// the combination, until it is ended by a signal.
#include <X11/Xlib.h>
#include <glib-unix.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>

#include "platform/Hotkeys.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MODIFIERS KEYSYM\n", argv[0]);
    return 2;
  }
  const auto modifiers = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const KeySym keysym = XStringToKeysym(argv[2]);
  std::string problem;
  auto grabber = sonavik::OpenX11KeyGrabber(
      [](int) {
        std::printf("pressed\n");
        std::fflush(stdout);
      },
      &problem);
  if (!grabber) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  const bool held = grabber->Grab(1, modifiers, static_cast<std::uint32_t>(keysym)) == sonavik::GrabResult::kGrabbed;
  std::printf(held ? "held\n" : "refused\n");
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto quit = [](gpointer data) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGTERM, quit, loop);
  g_unix_signal_add(SIGINT, quit, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return held ? 0 : 1;
}
