// The program's entry point. The render command and the console player run here, on the core
// alone; the window (and with it the toolkit) comes from the window module, loaded only when
// the program shows its window, after a second instance has handed its files to a running one.
#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/ConsolePlayer.h"
#include "effects/dsp/Fft.h"
#include "engine/cd/AudioCd.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/SingleInstance.h"
#include "playback/RenderCommand.h"
#include "playback/Transport.h"
#include "playlist/Clipboard.h"
#include "storage/Settings.h"
#include "update/UpdateInstall.h"
#include "window/WindowModule.h"

namespace sonavik {

namespace {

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
// stream addresses, "file:" URIs of existing files (desktops hand those to a program that
// takes URLs), and audio CDs (a drive, its "cdda:" address or the folder the desktop mounts
// it on), as CD items that the player reads when it plays them.
std::vector<std::string> OpenableArguments(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.empty()) continue;
    if (std::string disc = audio::CdItemFromArgument(argument); !disc.empty()) {
      files.push_back(std::move(disc));
    } else if (Exists(argument)) {
      files.push_back(Absolute(argument));
    } else if (IsStreamUrl(argument)) {
      files.push_back(argument);
    } else if (const std::string path = PathFromFileUri(argument); !path.empty() && Exists(path)) {
      files.push_back(path);
    }
  }
  return files;
}

// The console has no "Play audio CD": a whole disc on its command line becomes its tracks
// here (the window reads it when it plays it). One that cannot be read stays as it is, and
// opening it says so.
std::vector<std::string> WithCdTracks(std::vector<std::string> files) {
  std::vector<std::string> out;
  for (std::string& file : files) {
    std::string device;
    int track = 0;
    std::vector<std::string> tracks;
    if (audio::ParseCdItem(file, &device, &track) && track == 0 &&
        audio::AudioCdTrackItems(file, &tracks) == audio::CdStatus::Ok) {
      out.insert(out.end(), tracks.begin(), tracks.end());
    } else {
      out.push_back(std::move(file));
    }
  }
  return out;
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

// The transforms of the convolution and 3D effects are measured once per machine; what the
// measuring found is kept in the cache folder for every later start and render.
void KeepFftWisdom() {
  const std::string folder = CacheDir();
  if (MakeDirs(folder)) dsp::SetFftWisdomFile(folder + "/fftw-wisdom");
}

// Loads the window module beside the executable and runs the window. The module stays loaded
// until the process ends: the toolkit leaves threads and exit handlers behind.
int RunWindow(int argc, char** argv, const WindowStart& start) {
  const std::string path = ExecutableDir() + "/" + kWindowModuleFile;
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  WindowMainFunction entry =
      module ? reinterpret_cast<WindowMainFunction>(dlsym(module, kWindowMainSymbol)) : nullptr;
  if (!entry) {
    const std::string problem = std::string("Cannot load the window module ") + path + ": " + dlerror();
    std::fprintf(stderr, "%s\n", problem.c_str());
    LogText("INIT", problem);
    return 1;
  }
  return entry(argc, argv, &start);
}

}  // namespace

}  // namespace sonavik

int main(int argc, char** argv) {
  sonavik::KeepFftWisdom();
  if (argc >= 2 && std::strcmp(argv[1], "--render") == 0) return sonavik::RunRenderCommand(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "--console") == 0) {
    // The player in the terminal: no window, no toolkit, no hand-over to a running player.
    sonavik::LogStart();
    sonavik::InitSettingsPath();
    return sonavik::RunConsolePlayer(sonavik::WithCdTracks(sonavik::OpenableArguments(argc - 1, argv + 1)));
  }

  sonavik::WindowStart start;
  // No window of ours draws with OpenGL, yet GTK opens the display's GL driver at start-up to
  // choose its visuals: with Mesa that maps LLVM and the driver, some 50 MB of the program's
  // resident memory. A GL widget added later must drop this; a user's own GDK_GL stays.
  start.glDisabledForGtk = std::getenv("GDK_GL") == nullptr && setenv("GDK_GL", "disable", 0) == 0;
  sonavik::LogStart();
  sonavik::InitSettingsPath();
  start.files = sonavik::OpenableArguments(argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], sonavik::kUpdateFailedArgument) == 0) start.updateFailed = true;
  }
  if (sonavik::ForwardToPlayer(start.files)) {
    sonavik::LogText("INIT", "Command line handed to the running player");
    return 0;
  }
  // An update folder a run ended during an update left beside the program.
  sonavik::RemoveAbandonedUpdateFolders(sonavik::ExecutableDir());
  return sonavik::RunWindow(argc, argv, start);
}
