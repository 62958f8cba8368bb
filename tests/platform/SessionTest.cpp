// The session kind from the environment, and the portal's trigger texts.
#include <gtest/gtest.h>
#include <X11/keysym.h>

#include <cstdlib>

#include "platform/Hotkeys.h"
#include "platform/Session.h"
#include "platform/ShortcutsPortal.h"

namespace sonavik {
namespace {

// Null removes the variable, while an empty string sets it to nothing. The table needs both,
// because an empty display name has to count the same as a missing one.
void SetOrUnset(const char* name, const char* value) {
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

// The cases run in one process with different results, so CurrentSession has to read the
// environment on each call and not remember its first answer.
TEST(Session, KindFromEnvironment) {
  struct Case {
    const char* wayland;
    const char* display;
    const char* type;
    SessionKind kind;
  };
  // Either a non-empty WAYLAND_DISPLAY or the type "wayland" makes it a Wayland session. A
  // non-empty DISPLAY then decides whether X11 is there as well.
  const Case cases[] = {
      {nullptr, ":0", "x11", SessionKind::kX11},
      {nullptr, ":0", nullptr, SessionKind::kX11},
      {"wayland-0", ":0", "wayland", SessionKind::kWaylandWithX11},  // GNOME/Plasma with XWayland
      {"wayland-0", ":0", nullptr, SessionKind::kWaylandWithX11},
      {nullptr, ":0", "wayland", SessionKind::kWaylandWithX11},      // the type alone says it
      {"wayland-0", nullptr, "wayland", SessionKind::kWaylandOnly},
      {"wayland-0", "", nullptr, SessionKind::kWaylandOnly},
      {"", ":1", "tty", SessionKind::kX11},
      {nullptr, nullptr, "tty", SessionKind::kNone},
  };
  for (const Case& c : cases) {
    SetOrUnset("WAYLAND_DISPLAY", c.wayland);
    SetOrUnset("DISPLAY", c.display);
    SetOrUnset("XDG_SESSION_TYPE", c.type);
    EXPECT_EQ(CurrentSession(), c.kind) << (c.wayland ? c.wayland : "-") << " " << (c.display ? c.display : "-") << " "
                                        << (c.type ? c.type : "-");
    const bool wayland = c.kind == SessionKind::kWaylandWithX11 || c.kind == SessionKind::kWaylandOnly;
    EXPECT_EQ(IsWaylandSession(), wayland);
  }
}

// Modifiers come out in the fixed order CTRL, ALT, SHIFT, LOGO, however they were combined,
// followed by the key's X11 name without its XK_ prefix.
TEST(ShortcutsPortal, TriggerTexts) {
  struct Case {
    std::uint32_t modifiers;
    std::uint32_t keysym;
    const char* trigger;
  };
  const Case cases[] = {
      {GRAB_CONTROL | GRAB_ALT, XK_p, "CTRL+ALT+p"},
      {GRAB_ALT | GRAB_CONTROL | GRAB_SHIFT | GRAB_WIN, XK_F5, "CTRL+ALT+SHIFT+LOGO+F5"},
      {GRAB_SHIFT | GRAB_WIN, XK_Left, "SHIFT+LOGO+Left"},
      {GRAB_ALT, XK_comma, "ALT+comma"},
      {0, XK_KP_0, "KP_0"},
      {GRAB_CONTROL, 0, ""},  // no key: nothing proposed
  };
  for (const Case& c : cases) EXPECT_EQ(PortalTrigger(c.modifiers, c.keysym), c.trigger) << c.trigger;
}

}  // namespace
}  // namespace sonavik
