#pragma once
// The main window: a small top-level frame with the menu bar and the status bar. Creating
// it runs the window-creation steps of start-up; closing it runs the shutdown steps.
#include <wx/frame.h>

#include "app/WxDispatch.h"

namespace sonavik {

class MainWindow final : public wxFrame {
 public:
  MainWindow();

 private:
  void BuildMenuBar();
  void OnClose(wxCloseEvent& event);
  void OnExit(wxCommandEvent& event);
  void Shutdown();

  WxGuiDispatch dispatch_;
  bool shutDown_ = false;
};

}  // namespace sonavik
