#pragma once
// System-wide key combinations. On X11 a combination is a passive key grab on the root
// window, taken once per lock state (plain, Caps Lock, Num Lock, both) so that a lit lock
// key never disables it. A grab another client already holds is refused by the server
// (BadAccess); Grab reports that instead of failing silently.
//
// Threads: everything runs on the GUI thread. The X11 grabber reads its connection through
// a GLib watch on the default main context, which the GUI toolkit's loop runs, so the press
// callback runs on the GUI thread too. No thread of its own.
//
// A Wayland session (platform/Session.h) takes no X11 grabs, even with XWayland beside it:
// there the desktop's shortcuts portal (platform/ShortcutsPortal.h) delivers the keys.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace sonavik {

enum class GrabResult {
  kGrabbed,
  kTaken,        // another program holds the combination
  kNoSuchKey,    // the keyboard has no key for the symbol
  kUnavailable,  // no global key grabs on this desktop
};

// Modifier bits of a combination (the bits of the settings file).
enum GrabModifier : std::uint32_t { GRAB_ALT = 1, GRAB_CONTROL = 2, GRAB_SHIFT = 4, GRAB_WIN = 8 };

class KeyGrabber {
 public:
  virtual ~KeyGrabber() = default;
  // Takes the combination for `id`, replacing what `id` held before.
  virtual GrabResult Grab(int id, std::uint32_t modifiers, std::uint32_t keysym) = 0;
  // Gives back what `id` holds; nothing when it holds nothing.
  virtual void Release(int id) = 0;
  // The keyboard layout: the keysym of a hardware keycode without modifiers in the active
  // group (0 when none), and a keycode producing a keysym (0 when none).
  virtual std::uint32_t KeysymAt(int keycode) = 0;
  virtual int KeycodeOf(std::uint32_t keysym) = 0;
};

// Connects to the X display named by DISPLAY. `onPress` gets the id of a grabbed
// combination when it is pressed (auto-repeat included). Null when no X display can be
// opened; `problem` then says why, for the log.
std::unique_ptr<KeyGrabber> OpenX11KeyGrabber(std::function<void(int id)> onPress, std::string* problem);

}  // namespace sonavik
