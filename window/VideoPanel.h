#pragma once
// The video surface of the main window and full screen: a native child window the player
// draws into (by its X11 id), kept over the client area; double-click and F11/Escape full
// screen; the pointer hidden after 3 seconds of stillness in full screen; the right-click
// menu of video commands. Without an X11 display (GTK on Wayland) there is no surface: the
// player shows the picture in a window of its own, said once. GUI thread only.
#include <wx/timer.h>

#include <cstdint>

#include "playback/VideoOpen.h"

class wxFrame;
class wxWindow;
class wxMouseEvent;

namespace sonavik {

inline constexpr int TIMER_CURSOR_HIDE = 410;
inline constexpr int kCursorHideMs = 3000;

class VideoPanel final : public VideoSurfaceHost {
 public:
  // `frame` owns the timer (id TIMER_CURSOR_HIDE) and receives the chosen menu commands.
  explicit VideoPanel(wxFrame* frame);
  ~VideoPanel() override;

  // VideoSurfaceHost
  std::int64_t VideoSurfaceId() override;
  void ShowVideoSurface() override;
  void HideVideoSurface() override;

  wxWindow* Surface() const { return surface_; }
  bool IsFullscreen() const { return fullscreen_; }
  // Enters or leaves full screen and says "Fullscreen" or "Windowed".
  void ToggleFullscreen();
  // Lays the surface over the client area (after a size change).
  void LayoutSurface();
  // Timer TIMER_CURSOR_HIDE fired.
  void OnCursorTimer();

 private:
  void OnMotion(wxMouseEvent& event);
  void ShowPointer();
  void ShowContextMenu();
  // The window is on an X11 display (XWayland included), so the picture can be drawn in it.
  bool DrawsInWindow() const;

  wxFrame* frame_;
  wxWindow* surface_;
  wxTimer cursorTimer_;
  bool fullscreen_ = false;
  bool pointerHidden_ = false;
  bool ownWindowSaid_ = false;
};

}  // namespace sonavik
