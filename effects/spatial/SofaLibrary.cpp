/*
 * Loads the HRTF library with dlopen and hands out its entry points as one table. A single
 * function-local state remembers the first attempt, even a failed one, so repeated calls do not go
 * back to the loader. That state has no lock, so callers must stay on one thread.
 */
#include "effects/spatial/SofaLibrary.h"

#include <dlfcn.h>

#include <cstdlib>

#include "platform/Paths.h"

namespace sonavik {
namespace {

struct LoadState {
  bool tried = false;
  bool loaded = false;
  std::string fileName;  // empty: the environment or the usual name
  SofaLibrary library;
};

LoadState& State() {
  static LoadState state;
  return state;
}

void* OpenLibrary(const std::string& name) {
  if (name.find('/') == std::string::npos) {
    // A bare name is looked for beside the executable first; a name with a slash goes to dlopen as
    // a path, with no other place tried.
    std::string besideUs = ExecutableDir() + "/lib/" + name;
    if (void* handle = dlopen(besideUs.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
  }
  return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

template <typename F>
bool Bind(void* handle, const char* symbol, F& target) {
  target = reinterpret_cast<F>(dlsym(handle, symbol));
  return target != nullptr;
}

}  // namespace

const SofaLibrary* LoadSofaLibrary() {
  LoadState& state = State();
  if (state.tried) return state.loaded ? &state.library : nullptr;
  state.tried = true;
  std::string name = state.fileName;
  if (name.empty()) {
    const char* fromEnvironment = std::getenv("SONAVIK_MYSOFA_LIBRARY");
    name = fromEnvironment && *fromEnvironment ? fromEnvironment : kSofaLibraryName;
  }
  // The handle is kept for the rest of the run: the HRTF banks built from it live until exit.
  void* handle = OpenLibrary(name);
  if (!handle) return nullptr;
  // Bound into a local table, so a library lacking one symbol never leaves the shared state half
  // filled.
  SofaLibrary library;
  if (!Bind(handle, "mysofa_open", library.open) || !Bind(handle, "mysofa_getfilter_float", library.getFilter) ||
      !Bind(handle, "mysofa_close", library.close)) {
    dlclose(handle);
    return nullptr;
  }
  state.library = library;
  state.loaded = true;
  return &state.library;
}

void ResetSofaLibraryForTest(const std::string& fileName) {
  LoadState& state = State();
  state.tried = false;
  state.loaded = false;
  state.fileName = fileName;
}

}  // namespace sonavik
