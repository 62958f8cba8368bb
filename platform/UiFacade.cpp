/*
 * Passes the core's user interface requests to the one installed facade; with none installed, the
 * two window requests do nothing.
 */
#include "platform/UiFacade.h"

#include "platform/Log.h"

namespace sonavik {

namespace {
UiFacade* installed = nullptr;  // GUI thread only
}  // namespace

void InstallUiFacade(UiFacade* ui) { installed = ui; }

void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) {
  if (installed) {
    installed->ShowMessage(text, caption, icon);
  } else {
    // Without a facade the message goes to the log, caption first.
    LogText("UI", caption + ": " + text);
  }
}

void RefreshTitleAndStatus() {
  if (installed) installed->RefreshTitleAndStatus();
}

void RestoreAudioWindowSize() {
  if (installed) installed->RestoreAudioWindowSize();
}

}  // namespace sonavik
