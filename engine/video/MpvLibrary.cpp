#include "engine/video/MpvLibrary.h"

#include <sys/stat.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/SharedLibrary.h"

namespace sonavik {
namespace {

struct LoadState {
  int loadState = -1;  // -1 not tried, 0 failed, 1 loaded
  // Every library loaded, kept open until the process ends (a test may load more than once).
  std::vector<SharedLibrary> libraries;
  MpvFunctions functions;
  std::string lastLoadError;
};

LoadState& State() {
  static LoadState* state = new LoadState;  // never destroyed: libmpv's threads may outlive exit handlers
  return *state;
}

std::vector<std::string> CandidateNames() {
  const char* fromEnvironment = std::getenv("SONAVIK_MPV_LIBRARY");
  if (fromEnvironment && *fromEnvironment) return {fromEnvironment};
  return {std::begin(kMpvLibraryNames), std::end(kMpvLibraryNames)};
}

// The copies in "lib" beside the executable, then the system's search.
bool OpenModule(SharedLibrary& library, std::string& lastError) {
  const std::vector<std::string> names = CandidateNames();
  const std::string libFolder = ExecutableDir() + "/lib/";
  for (const std::string& name : names) {
    const std::string path = name.find('/') == std::string::npos ? libFolder + name : name;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
      LogFormat("MPV", "Trying dlopen: %s", path.c_str());
      LogText("MPV", "  -> file not present at this path");
      lastError = "File not found: " + path;
      continue;
    }
    if (library.Open(path, "MPV")) return true;
    lastError = library.Error();
  }
  for (const std::string& name : names) {
    if (name.find('/') != std::string::npos) continue;
    if (library.Open(name, "MPV")) return true;
    lastError = library.Error();
  }
  return false;
}

bool ResolveAll(SharedLibrary& library, MpvFunctions& f) {
  return library.Resolve("mpv_create", f.create) && library.Resolve("mpv_initialize", f.initialize) &&
         library.Resolve("mpv_destroy", f.destroy) && library.Resolve("mpv_terminate_destroy", f.terminateDestroy) &&
         library.Resolve("mpv_set_option", f.setOption) &&
         library.Resolve("mpv_set_option_string", f.setOptionString) && library.Resolve("mpv_command", f.command) &&
         library.Resolve("mpv_command_async", f.commandAsync) &&
         library.Resolve("mpv_command_string", f.commandString) && library.Resolve("mpv_set_property", f.setProperty) &&
         library.Resolve("mpv_set_property_string", f.setPropertyString) &&
         library.Resolve("mpv_get_property", f.getProperty) &&
         library.Resolve("mpv_get_property_string", f.getPropertyString) &&
         library.Resolve("mpv_observe_property", f.observeProperty) &&
         library.Resolve("mpv_wait_event", f.waitEvent) && library.Resolve("mpv_free", f.free) &&
         library.Resolve("mpv_free_node_contents", f.freeNodeContents) &&
         library.Resolve("mpv_error_string", f.errorString) && library.Resolve("mpv_wakeup", f.wakeup);
}

}  // namespace

bool LoadLibmpv() {
  LoadState& state = State();
  if (state.loadState == 1) return true;
  if (state.loadState == 0) return false;
  state.lastLoadError.clear();
  SharedLibrary library;
  if (!OpenModule(library, state.lastLoadError)) {
    if (state.lastLoadError.empty()) state.lastLoadError = std::string(kMpvLibraryNames[0]) + " not found";
    LogText("MPV", "All load attempts failed. Last error: " + state.lastLoadError);
    state.loadState = 0;
    return false;
  }
  LogText("MPV", "Library loaded, resolving exports...");
  MpvFunctions functions;
  if (!ResolveAll(library, functions)) {
    state.lastLoadError = library.Error();
    state.loadState = 0;
    return false;  // the library closes with its owner
  }
  state.libraries.push_back(std::move(library));
  state.functions = functions;
  state.loadState = 1;
  state.lastLoadError.clear();  // the misses before the copy that loaded are only in the log
  return true;
}

bool IsVideoEngineAvailable() { return LoadLibmpv(); }

int VideoEngineLoadState() { return State().loadState; }

std::string LastLoadError() { return State().lastLoadError; }

const MpvFunctions* Mpv() {
  const LoadState& state = State();
  return state.loadState == 1 ? &state.functions : nullptr;
}

void ResetLibmpvForTest() {
  LoadState& state = State();
  // A loaded module stays mapped and its table stays filled, so handles still alive can be
  // destroyed; a later successful load refills the table from the same mapping.
  state.loadState = -1;
  state.lastLoadError.clear();
}

void MpvHandleCloser::operator()(MpvHandle* handle) const {
  // A handle exists only if the library was loaded once; its table is never emptied.
  if (handle && State().functions.terminateDestroy) State().functions.terminateDestroy(handle);
}

MpvHandlePtr CreateMpvHandle() {
  if (!LoadLibmpv()) return nullptr;
  return MpvHandlePtr(Mpv()->create());
}

std::string GetMpvPropertyString(MpvHandle* handle, const char* name, bool* present) {
  if (present) *present = false;
  const MpvFunctions* mpv = Mpv();
  if (!handle || !mpv) return {};
  char* text = mpv->getPropertyString(handle, name);
  if (!text) return {};
  std::string result = text;
  mpv->free(text);
  if (present) *present = true;
  return result;
}

}  // namespace sonavik
