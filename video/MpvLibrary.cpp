/*
 * Finds libmpv at run time and fills a table of function pointers through which the player is
 * called. One shared LoadState keeps the outcome, success or failure, so the search runs once and
 * later calls to LoadLibmpv return the stored answer until ResetLibmpvForTest clears it. Mpv()
 * gives out the table only while the state says loaded, so a caller loads first and then asks for
 * it. Handles come from CreateMpvHandle and are destroyed through the same table.
 */
#include "video/MpvLibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#include "app/Log.h"
#include "platform/Paths.h"

namespace sonavik {
namespace {

// `module` and `functions` are written together, and only once every symbol has been found, so a
// failed attempt leaves both as they were.
struct LoadState {
  int loadState = -1;  // -1 not tried, 0 failed, 1 loaded
  void* module = nullptr;
  MpvFunctions functions;
  std::string lastLoadError;
};

// Built at the first call, so it is ready even for a caller that runs during static
// initialization.
LoadState& State() {
  static LoadState state;
  return state;
}

// dlerror() clears the error it reports, so call this once per failure and keep the copy; a second
// call would give "unknown error".
std::string DlError() {
  const char* text = dlerror();
  return text ? text : "unknown error";
}

std::vector<std::string> CandidateNames() {
  const char* fromEnvironment = std::getenv("SONAVIK_MPV_LIBRARY");
  // A non-empty variable replaces the whole built-in list, with no falling back to it; an empty
  // one counts as unset.
  if (fromEnvironment && *fromEnvironment) return {fromEnvironment};
  return {std::begin(kMpvLibraryNames), std::end(kMpvLibraryNames)};
}

// The copies in "lib" beside the executable, then the system's search.
void* OpenModule(std::string& lastError) {
  const std::vector<std::string> names = CandidateNames();
  const std::string libFolder = ExecutableDir() + "/lib/";
  for (const std::string& name : names) {
    // A bare name such as "libmpv.so.2" becomes "<executable folder>/lib/libmpv.so.2"; a name with
    // a slash is taken as a path and used unchanged.
    const std::string path = name.find('/') == std::string::npos ? libFolder + name : name;
    LogFormat("MPV", "Trying dlopen: %s", path.c_str());
    struct stat info {};
    // Tells a missing file from one that is there but cannot be loaded, for example because a
    // library it depends on is missing, so the log gives the real reason.
    if (stat(path.c_str(), &info) != 0) {
      LogText("MPV", "  -> file not present at this path");
      lastError = "File not found: " + path;
      continue;
    }
    // RTLD_NOW makes an unresolved function fail here instead of at some later call; RTLD_LOCAL
    // keeps the library's symbols from serving modules loaded afterwards.
    if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      LogText("MPV", "  -> loaded OK");
      return module;
    }
    const std::string reason = DlError();
    LogFormat("MPV", "  -> failed: %s", reason.c_str());
    lastError = "dlopen(\"" + path + "\") failed: " + reason;
  }
  for (const std::string& name : names) {
    // Paths had their only try in the first pass; dlopen searches the system folders for bare
    // names alone.
    if (name.find('/') != std::string::npos) continue;
    LogFormat("MPV", "Trying dlopen (system search): %s", name.c_str());
    if (void* module = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      LogText("MPV", "  -> loaded OK");
      return module;
    }
    const std::string reason = DlError();
    LogFormat("MPV", "  -> failed: %s", reason.c_str());
    lastError = "dlopen(\"" + name + "\") failed: " + reason;
  }
  return nullptr;
}

template <typename F>
bool Resolve(void* module, const char* symbol, F& target, std::string& lastError) {
  // Drops any older error, so that the reason read below belongs to this dlsym call.
  dlerror();
  target = reinterpret_cast<F>(dlsym(module, symbol));
  if (target) return true;
  const std::string reason = DlError();
  LogFormat("MPV", "dlsym(\"%s\") failed: %s", symbol, reason.c_str());
  lastError = std::string("dlsym(\"") + symbol + "\") failed: " + reason;
  return false;
}

bool ResolveAll(void* module, MpvFunctions& f, std::string& error) {
  // The chain stops at the first missing symbol, which `error` then names. The table may be partly
  // filled at that point, so a false result means it must not be used.
  return Resolve(module, "mpv_create", f.create, error) && Resolve(module, "mpv_initialize", f.initialize, error) &&
         Resolve(module, "mpv_destroy", f.destroy, error) &&
         Resolve(module, "mpv_terminate_destroy", f.terminateDestroy, error) &&
         Resolve(module, "mpv_set_option", f.setOption, error) &&
         Resolve(module, "mpv_set_option_string", f.setOptionString, error) &&
         Resolve(module, "mpv_command", f.command, error) &&
         Resolve(module, "mpv_command_async", f.commandAsync, error) &&
         Resolve(module, "mpv_command_string", f.commandString, error) &&
         Resolve(module, "mpv_set_property", f.setProperty, error) &&
         Resolve(module, "mpv_set_property_string", f.setPropertyString, error) &&
         Resolve(module, "mpv_get_property", f.getProperty, error) &&
         Resolve(module, "mpv_get_property_string", f.getPropertyString, error) &&
         Resolve(module, "mpv_observe_property", f.observeProperty, error) &&
         Resolve(module, "mpv_wait_event", f.waitEvent, error) && Resolve(module, "mpv_free", f.free, error) &&
         Resolve(module, "mpv_free_node_contents", f.freeNodeContents, error) &&
         Resolve(module, "mpv_error_string", f.errorString, error) &&
         Resolve(module, "mpv_wakeup", f.wakeup, error);
}

}  // namespace

bool LoadLibmpv() {
  LoadState& state = State();
  if (state.loadState == 1) return true;
  if (state.loadState == 0) return false;
  state.lastLoadError.clear();
  void* module = OpenModule(state.lastLoadError);
  if (!module) {
    if (state.lastLoadError.empty()) state.lastLoadError = std::string(kMpvLibraryNames[0]) + " not found";
    LogText("MPV", "All load attempts failed. Last error: " + state.lastLoadError);
    state.loadState = 0;
    return false;
  }
  LogText("MPV", "Library loaded, resolving exports...");
  // Resolved into a local table first, so a library lacking one symbol never leaves a half-filled
  // table in the shared state.
  MpvFunctions functions;
  if (!ResolveAll(module, functions, state.lastLoadError)) {
    dlclose(module);
    state.loadState = 0;
    return false;
  }
  state.module = module;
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

// Reads the table from State() and not through Mpv(), which returns null after a reset although
// handles may still be alive.
void MpvHandleCloser::operator()(MpvHandle* handle) const {
  // A handle exists only if the library was loaded once; its table is never emptied.
  if (handle && State().functions.terminateDestroy) State().functions.terminateDestroy(handle);
}

MpvHandlePtr CreateMpvHandle() {
  if (!LoadLibmpv()) return nullptr;
  return MpvHandlePtr(Mpv()->create());
}

std::string GetMpvPropertyString(MpvHandle* handle, const char* name, bool* present) {
  // Cleared first, so each early return reports "absent"; this lets the caller tell a missing
  // property from one whose value is empty.
  if (present) *present = false;
  const MpvFunctions* mpv = Mpv();
  if (!handle || !mpv) return {};
  char* text = mpv->getPropertyString(handle, name);
  if (!text) return {};
  // The text was allocated by libmpv, so it is copied and then given back through mpv_free, not
  // the C library's free().
  std::string result = text;
  mpv->free(text);
  if (present) *present = true;
  return result;
}

}  // namespace sonavik
