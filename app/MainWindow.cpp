/*
 * Builds the frame and ties the program's services to its lifetime: the constructor brings up
 * dispatch, effect settings and speech, and closing takes dispatch and speech down. Exit calls
 * Close, which raises the close event, so it too passes through OnClose.
 */
#include "app/MainWindow.h"

#include <wx/menu.h>

#include "app/Log.h"
#include "app/TranslateUi.h"
#include "effects/EffectParams.h"
#include "i18n/Translate.h"
#include "platform/GuiDispatch.h"
#include "speech/Speech.h"
#include "storage/Settings.h"

namespace sonavik {

MainWindow::MainWindow()
    : wxFrame(nullptr, wxID_ANY, "Sonavik", wxDefaultPosition, wxSize(500, 150),
              wxDEFAULT_FRAME_STYLE, "SonavikWindow") {
  InstallGuiDispatch(&dispatch_);
  CreateStatusBar();
  BuildMenuBar();

  // Defaults go in first, so the loaded settings are laid over them.
  ResetEffectParamValues();
  LoadEffectSettings();
  InitSpeech();

  TranslateMenu(GetMenuBar());
  Bind(wxEVT_CLOSE_WINDOW, &MainWindow::OnClose, this);
  Bind(wxEVT_MENU, &MainWindow::OnExit, this, wxID_EXIT);
}

void MainWindow::BuildMenuBar() {
  auto* file = new wxMenu;
  file->Append(wxID_EXIT, "E&xit\tAlt+F4");
  auto* bar = new wxMenuBar;
  bar->Append(file, "&File");
  SetMenuBar(bar);
}

void MainWindow::OnExit(wxCommandEvent&) { Close(true); }

void MainWindow::OnClose(wxCloseEvent&) {
  Shutdown();
  Destroy();
}

void MainWindow::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  // Nothing to restore yet: only clear the stored state when the user did not ask for it.
  if (!Settings().rememberState) WritePlaylistState({}, false);
  SaveSettings();
  LogStop();
  ShutdownSpeech();
  // dispatch_ is a member, so its pointer is withdrawn before the frame is destroyed.
  InstallGuiDispatch(nullptr);
  ClearGuiHandlers();
}

}  // namespace sonavik
