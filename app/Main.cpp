// The program's entry point: start-up in its fixed order, then the wx event loop.
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <wx/app.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include "app/ConsolePlayer.h"
#include "app/Log.h"
#include "app/MainWindow.h"
#include "i18n/Translate.h"
#include "platform/SingleInstance.h"
#include "playback/RenderCommand.h"
#include "playback/engine/RenderTool.h"
#include "playback/Transport.h"
#include "playlist/Clipboard.h"
#include "playback/ListeningAids.h"
#include "playlist/Playlist.h"
#include "playlist/PlaylistFiles.h"
#include "speech/Speech.h"
#include "storage/Settings.h"
#include "app/UpdateDialogs.h"
#include "update/UpdateInstall.h"

namespace sonavik {

namespace {

std::atomic<bool> appRunning{false};
int exitCode = 0;
bool glDisabledForGtk = false;  // main set GDK_GL for the toolkit's start
std::vector<std::string> commandLineFiles;  // existing objects and stream addresses named by the arguments
bool updateFailed = false;                    // started again after an update that could not be installed

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Another process may have another working folder: forward and keep absolute paths.
std::string Absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

// The arguments that name something to open: existing files and folders (made absolute),
// stream addresses, and "file:" URIs of existing files (desktops hand those to a program
// that takes URLs).
std::vector<std::string> OpenableArguments(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.empty()) continue;
    if (Exists(argument)) {
      files.push_back(Absolute(argument));
    } else if (IsStreamUrl(argument)) {
      files.push_back(argument);
    } else if (const std::string path = PathFromFileUri(argument); !path.empty() && Exists(path)) {
      files.push_back(path);
    }
  }
  return files;
}

// True when this process handed its command line to a running player and should exit.
bool ForwardToPlayer(const std::vector<std::string>& files) {
  const bool forward = !ReadAllowMultipleInstances() || !files.empty();
  const bool first = AcquireInstanceLock();
  if (first || !forward) return false;
  std::vector<ForwardRecord> records;
  for (size_t i = 0; i < files.size(); ++i) {
    records.push_back({i == 0 ? COPYDATA_OPEN_FIRST : COPYDATA_OPEN_MORE, files[i]});
  }
  if (records.empty()) records.push_back({COPYDATA_ACTIVATE, ""});
  return ForwardToRunningInstance(records);
}

class SonavikApp final : public wxApp {
 public:
  bool OnInit() override {
    // GTK has read it; programs we start get the environment we were given.
    if (glDisabledForGtk) unsetenv("GDK_GL");
    wxLog::SetLogLevel(wxLOG_Info);  // the toolkit's debug chatter stays out of the terminal
    RegisterAllTexts();
    LoadSettings();
    LoadExtrasSettings();
    std::vector<std::string> items;
    for (const std::string& file : commandLineFiles) {
      for (std::string& entry : ExpandOpenedPath(file)) items.push_back(std::move(entry));
    }
    const bool nothingFound = !commandLineFiles.empty() && items.empty();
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
    if (commandLineFiles.empty()) {
      RestorePlaylistState();
    } else if (nothingFound) {
      Speak(Tr("No audio files found"));
    }
    // After the window is on screen: an error box of the first item then has it behind it.
    CallAfter([window] { window->StartPlayback(); });
    if (updateFailed) CallAfter([] { ReportFailedUpdate(); });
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
  if (argc >= 2 && std::strcmp(argv[1], "--render") == 0) return sonavik::RunRenderCommand(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "--console") == 0) {
    // The player in the terminal: no window, no toolkit, no hand-over to a running player.
    sonavik::LogStart();
    sonavik::InitSettingsPath();
    return sonavik::RunConsolePlayer(sonavik::OpenableArguments(argc - 1, argv + 1));
  }

  // No window of ours draws with OpenGL, yet GTK opens the display's GL driver at start-up to
  // choose its visuals: with Mesa that maps LLVM and the driver, some 50 MB of the program's
  // resident memory. A GL widget added later must drop this; a user's own GDK_GL stays.
  sonavik::glDisabledForGtk = std::getenv("GDK_GL") == nullptr && setenv("GDK_GL", "disable", 0) == 0;
  sonavik::LogStart();
  sonavik::InitSettingsPath();
  sonavik::commandLineFiles = sonavik::OpenableArguments(argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], sonavik::kUpdateFailedArgument) == 0) sonavik::updateFailed = true;
  }
  if (sonavik::ForwardToPlayer(sonavik::commandLineFiles)) {
    sonavik::LogText("INIT", "Command line handed to the running player");
    return 0;
  }

  // A shell may start us with SIGINT ignored (a background job); we want both signals.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // every later thread inherits the mask
  std::thread(sonavik::WatchSignals, signals).detach();
  const int result = wxEntry(argc, argv);
  // An update prepared during the run replaces the program now that everything is saved.
  sonavik::RunPendingUpdate();
  return sonavik::exitCode != 0 ? sonavik::exitCode : result;
}
