#pragma once
// The kind of graphical session the program runs in, read from the environment.
//
// A Wayland session is one that names a Wayland display (WAYLAND_DISPLAY) or says so in
// XDG_SESSION_TYPE, even when an X display (XWayland) is also set: X11 key grabs there only
// see keys while an XWayland window has the focus. An X11 session has an X display and no
// sign of Wayland.
//
// Threads: any thread; it only reads the environment, which nothing changes after start-up.
namespace sonavik {

enum class SessionKind {
  kNone,             // no display at all (a console or a render)
  kX11,              // an X server of its own
  kWaylandWithX11,   // Wayland, with XWayland's X display beside it
  kWaylandOnly,      // Wayland without an X display
};

SessionKind CurrentSession();

// True for both Wayland kinds.
bool IsWaylandSession();

// True when an X display is named (DISPLAY set and not empty), whatever the session.
bool HasX11Display();

}  // namespace sonavik
