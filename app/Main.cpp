// The program's entry point: start-up in its fixed order, then the wx event loop.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <wx/app.h>

#include "app/Log.h"
#include "app/MainWindow.h"
#include "i18n/Translate.h"
#include "storage/Settings.h"

namespace sonavik {

namespace {

std::atomic<bool> appRunning{false};

class SonavikApp final : public wxApp {
 public:
  bool OnInit() override {
    LogStart();
    InitSettingsPath();
    RegisterAllTexts();
    LoadSettings();
    auto* window = new MainWindow;
    window->Show();
    SetTopWindow(window);
    appRunning.store(true);
    return true;
  }

  int OnExit() override {
    appRunning.store(false);
    return wxApp::OnExit();
  }
};

// SIGINT and SIGTERM close the main window as the menu's Exit does, so settings are saved.
void WatchSignals(sigset_t signals) {
  for (;;) {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0) return;
    if (appRunning.load() && wxTheApp) {
      wxTheApp->CallAfter([] {
        if (wxWindow* top = wxTheApp->GetTopWindow()) top->Close(true);
      });
    } else {
      _exit(128 + signal);
    }
  }
}

}  // namespace

}  // namespace sonavik

wxIMPLEMENT_APP_NO_MAIN(sonavik::SonavikApp);

int main(int argc, char** argv) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // every later thread inherits the mask
  std::thread(sonavik::WatchSignals, signals).detach();
  return wxEntry(argc, argv);
}
