#pragma once
// Global shortcuts on Wayland through the desktop's portal: the interface
// org.freedesktop.portal.GlobalShortcuts of org.freedesktop.portal.Desktop on the session
// bus (object /org/freedesktop/portal/desktop).
//
// The program names its actions (a stable id and a description each, with the user's
// combination as a proposal); the desktop decides the keys, usually after asking the user,
// and keeps them in its own settings. A press comes back as the action's id.
//
// The exchange, all asynchronous: read the interface's "version" property (missing or 0:
// the desktop does not offer it), CreateSession, then BindShortcuts with every action; the
// answers of both arrive as the Response signal of the request object they name, which is
// subscribed before each call. Activated signals of the session are handed on.
//
// Threads: GDBus runs every callback on the default main context, which the GUI loop runs:
// Start, the destructor and all callbacks are on the GUI thread. No thread of its own.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sonavik {

struct PortalShortcut {
  std::string id;                // stable across runs: the desktop stores keys under it
  std::string description;       // shown to the user by the desktop
  std::string preferredTrigger;  // e.g. "CTRL+ALT+p"; empty proposes nothing
};

// The portal's trigger text for a combination: "CTRL", "ALT", "SHIFT", "LOGO" joined by "+"
// in this order (GrabModifier bits of platform/Hotkeys.h), then the X keysym's name ("p",
// "F5", "Left", "comma"). Empty when the keysym has no name.
std::string PortalTrigger(std::uint32_t modifiers, std::uint32_t keysym);

class ShortcutsPortal {
 public:
  struct Callbacks {
    std::function<void(const std::string& id)> activated;  // one press of a bound shortcut
    // The desktop offers no global shortcuts (no session bus, no such interface, or the
    // session was refused). Called at most once, never from inside Start.
    std::function<void()> unavailable;
    std::function<void(const std::string& text)> log;  // what happened, for the log
  };

  virtual ~ShortcutsPortal() = default;

  // Starts the exchange on the session bus. The returned object ends the subscriptions and
  // drops calls still under way when destroyed (the desktop closes the session when the
  // program leaves the bus).
  static std::unique_ptr<ShortcutsPortal> Start(std::vector<PortalShortcut> shortcuts, Callbacks callbacks);

  // True once the desktop has confirmed the bindings.
  virtual bool Bound() const = 0;
};

}  // namespace sonavik
