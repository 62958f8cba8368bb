#include "window/VideoPanel.h"

#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "i18n/Translate.h"
#include "playback/Transport.h"
#include "speech/Speech.h"
#include "window/TranslateUi.h"

namespace sonavik {

VideoPanel::VideoPanel(wxFrame* frame)
    : frame_(frame),
      surface_(new wxWindow(frame, wxID_ANY, wxPoint(0, 0), wxSize(100, 100), wxNO_BORDER)),
      cursorTimer_(frame, TIMER_CURSOR_HIDE) {
  surface_->SetBackgroundColour(*wxBLACK);
  surface_->Hide();
  // The player takes no mouse input, so clicks and movement over the picture arrive here.
  surface_->Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent&) {
    if (Playback().videoVisible) frame_->GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_MENU, 1200));
  });
  surface_->Bind(wxEVT_RIGHT_UP, [this](wxMouseEvent&) {
    if (Playback().videoVisible) ShowContextMenu();
  });
  surface_->Bind(wxEVT_MOTION, &VideoPanel::OnMotion, this);
  frame_->Bind(wxEVT_MOTION, &VideoPanel::OnMotion, this);
  frame_->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    LayoutSurface();
    event.Skip();
  });
}

VideoPanel::~VideoPanel() { cursorTimer_.Stop(); }

bool VideoPanel::DrawsInWindow() const { return GDK_IS_X11_DISPLAY(gdk_display_get_default()); }

std::int64_t VideoPanel::VideoSurfaceId() {
  if (!DrawsInWindow()) {
    // Wayland without X11: the player opens a window of its own; the user hears it once.
    if (!ownWindowSaid_) Speak(Tr("Video plays in a window of its own."), false);
    ownWindowSaid_ = true;
    return 0;
  }
  GtkWidget* widget = surface_->GetHandle();
  if (!widget) return 0;
  gtk_widget_realize(widget);
  GdkWindow* window = gtk_widget_get_window(widget);
  // The player draws through X11: the surface needs a real X window of its own.
  if (!window || !GDK_IS_X11_WINDOW(window) || !gdk_window_ensure_native(window)) return 0;
  return static_cast<std::int64_t>(gdk_x11_window_get_xid(window));
}

void VideoPanel::ShowVideoSurface() {
  if (!DrawsInWindow()) return;  // the picture is in the player's own window
  if (!fullscreen_) {
    const wxSize size = frame_->GetSize();
    if (size.GetWidth() < 640 || size.GetHeight() < 400) frame_->SetSize(wxSize(854, 530));
  }
  surface_->Show();
  LayoutSurface();
}

void VideoPanel::HideVideoSurface() { surface_->Hide(); }

void VideoPanel::LayoutSurface() {
  if (!surface_->IsShown()) return;
  surface_->SetSize(wxRect(wxPoint(0, 0), frame_->GetClientSize()));
}

void VideoPanel::ToggleFullscreen() {
  fullscreen_ = !fullscreen_;
  wxMenuBar* menu = frame_->GetMenuBar();
  wxStatusBar* status = frame_->GetStatusBar();
  if (fullscreen_) {
    // The whole screen for the picture: no menu bar, no status bar, no frame.
    if (menu) menu->Hide();
    if (status) status->Hide();
    frame_->ShowFullScreen(true, wxFULLSCREEN_ALL);
    Speak(Tr("Fullscreen"));
  } else {
    frame_->ShowFullScreen(false);
    if (menu) menu->Show();
    if (status) status->Show();
    cursorTimer_.Stop();
    ShowPointer();  // never leave the windowed program without a pointer
    Speak(Tr("Windowed"));
  }
  frame_->SendSizeEvent();
}

void VideoPanel::OnMotion(wxMouseEvent& event) {
  event.Skip();
  if (!fullscreen_) return;
  ShowPointer();
  cursorTimer_.StartOnce(kCursorHideMs);
}

void VideoPanel::OnCursorTimer() {
  cursorTimer_.Stop();
  if (!fullscreen_ || pointerHidden_) return;
  if (!frame_->GetScreenRect().Contains(wxGetMousePosition())) return;
  const wxCursor blank(wxCURSOR_BLANK);
  frame_->SetCursor(blank);
  surface_->SetCursor(blank);
  pointerHidden_ = true;
}

void VideoPanel::ShowPointer() {
  if (!pointerHidden_) return;
  frame_->SetCursor(wxNullCursor);
  surface_->SetCursor(wxNullCursor);
  pointerHidden_ = false;
}

void VideoPanel::ShowContextMenu() {
  wxMenu menu;
  menu.Append(1200, "Fullscreen\tF11");
  menu.AppendSeparator();
  menu.Append(1201, "Cycle Subtitles");
  menu.Append(1202, "Load Subtitle File...");
  menu.Append(1240, "Cycle Audio Track");
  menu.Append(1270, "Cycle Aspect Ratio");
  menu.AppendSeparator();
  menu.Append(1280, "Take Screenshot");
  TranslateMenu(&menu);
  // The choice goes through the window's command dispatch like any menu command.
  frame_->PopupMenu(&menu);
}

}  // namespace sonavik
