/*
 * Asks about Wayland before X11, because an X display beside Wayland must not count as a plain X11
 * session; the display then only picks between the two kinds of each branch.
 */
#include "platform/Session.h"

#include <cstdlib>
#include <cstring>

namespace sonavik {

namespace {

// A variable set to nothing counts as unset.
bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

}  // namespace

bool HasX11Display() { return Set("DISPLAY"); }

bool IsWaylandSession() {
  if (Set("WAYLAND_DISPLAY")) return true;
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return type && std::strcmp(type, "wayland") == 0;
}

SessionKind CurrentSession() {
  const bool x11 = HasX11Display();
  if (IsWaylandSession()) return x11 ? SessionKind::kWaylandWithX11 : SessionKind::kWaylandOnly;
  return x11 ? SessionKind::kX11 : SessionKind::kNone;
}

}  // namespace sonavik
