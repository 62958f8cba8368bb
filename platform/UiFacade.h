#pragma once
// What the core asks of the user interface without knowing the toolkit: modal message
// boxes and a refresh of the window title and status bar. The program installs the wx
// implementation at start-up; tests install their own to record what would be shown.
// GUI thread only.
#include <string>

namespace sonavik {

enum class MessageIcon { Error, Warning, Information };

class UiFacade {
 public:
  virtual ~UiFacade() = default;
  // A modal message box owned by the active window (or the main window).
  virtual void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) = 0;
  // The playing item or state changed: refresh the window title and status bar.
  virtual void RefreshTitleAndStatus() {}
  // The video surface is hidden and the main window goes back to 500 by 150.
  virtual void RestoreAudioWindowSize() {}
};

void InstallUiFacade(UiFacade* ui);  // nullptr: message boxes are dropped

void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon);
void RefreshTitleAndStatus();
void RestoreAudioWindowSize();

}  // namespace sonavik
