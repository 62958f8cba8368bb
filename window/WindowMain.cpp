// The window module's entry point: the wx application, its start-up in a fixed order, the
// signal watcher that closes the window cleanly, and the event loop.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <wx/app.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include <gdk/gdk.h>

#include "i18n/Translate.h"
#include "platform/Session.h"
#include "playback/ListeningAids.h"
#include "playlist/Playlist.h"
#include "playlist/PlaylistFiles.h"
#include "speech/Speech.h"
#include "storage/Settings.h"
#include "update/UpdateInstall.h"
#include "window/MainWindow.h"
#include "window/UpdateDialogs.h"
#include "window/WindowModule.h"

namespace sonavik {

namespace {

std::atomic<bool> appRunning{false};
int exitCode = 0;
const WindowStart* start = nullptr;  // set once before the event loop; read by OnInit

class SonavikApp final : public wxApp {
 public:
  bool OnInit() override {
    // GTK has read it; programs we start get the environment we were given.
    if (start->glDisabledForGtk) unsetenv("GDK_GL");
    wxLog::SetLogLevel(wxLOG_Info);  // the toolkit's debug chatter stays out of the terminal
    RegisterAllTexts();
    LoadSettings();
    LoadExtrasSettings();
    std::vector<std::string> items;
    for (const std::string& file : start->files) {
      for (std::string& entry : ExpandOpenedPath(file)) items.push_back(std::move(entry));
    }
    const bool nothingFound = !start->files.empty() && items.empty();
    ReplacePlaylist(std::move(items));
    auto* window = new MainWindow(!Playlist().items.empty());
    if (!window->Created()) {
      window->Destroy();
      wxMessageBox(wxString::FromUTF8(Tr("Failed to create window.")), "Sonavik", wxOK | wxICON_ERROR);
      exitCode = 1;
      return false;
    }
    window->Show();
    window->FocusKeyTarget();
    SetTopWindow(window);
    window->ListenForOtherInstances();
    // From here a signal closes the window cleanly, whatever box is open.
    appRunning.store(true);
    // Queued behind the window's own announcement, so it is heard, once.
    if (const std::string problem = TakeSettingsLoadAnnouncement(); !problem.empty()) Speak(problem, false);
    // A command line that yields nothing to play leaves the last session as no files would.
    if (nothingFound) Speak(Tr("No audio files found"));
    if (start->files.empty() || nothingFound) RestorePlaylistState();
    // After the window is on screen: an error box of the first item then has it behind it.
    CallAfter([window] { window->StartPlayback(); });
    if (start->updateFailed) CallAfter([] { ReportFailedUpdate(); });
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

extern "C" __attribute__((visibility("default"))) int SonavikWindowMain(int argc, char** argv,
                                                                         const sonavik::WindowStart* start) {
  sonavik::start = start;
  // A shell may start us with SIGINT ignored (a background job); we want both signals.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // every later thread inherits the mask
  std::thread(sonavik::WatchSignals, signals).detach();
  // With XWayland beside Wayland the window goes through X11, where the video draws inside
  // it; a Wayland session without an X display falls back to GTK's Wayland backend. A
  // GDK_BACKEND the user set still wins.
  if (sonavik::CurrentSession() == sonavik::SessionKind::kWaylandWithX11) gdk_set_allowed_backends("x11,wayland");
  const int result = wxEntry(argc, argv);
  // An update prepared during the run replaces the program now that everything is saved.
  sonavik::RunPendingUpdate();
  return sonavik::exitCode != 0 ? sonavik::exitCode : result;
}
