#pragma once
// libmpv, loaded at run time. The program works without it; only video is lost.
//
// Search order: each name of kMpvLibraryNames in the "lib" folder beside the executable, then
// the same names through the system's library search. `SONAVIK_MPV_LIBRARY` in the environment
// replaces the list with one name or path (tests point it at a missing file). Every attempt is
// logged under "MPV". The load is tried once per process: a failure is not retried until the
// program restarts, and a loaded library stays mapped until the process ends.
//
// Threads: LoadLibmpv / IsVideoEngineAvailable / LastLoadError on the GUI thread (or one set-up
// thread). The function table, once loaded, is read-only and may be used from any thread, as
// libmpv's own rules allow (a handle's calls are thread-safe; mpv_wait_event on one thread).
#include <memory>
#include <string>

#include "engine/video/MpvApi.h"

namespace sonavik {

inline constexpr const char* kMpvLibraryNames[] = {"libmpv.so.2", "libmpv.so.1", "libmpv.so"};

// True when the library and every entry point are there. Loads on the first call.
bool LoadLibmpv();
bool IsVideoEngineAvailable();
// -1 not tried, 0 failed, 1 loaded.
int VideoEngineLoadState();
// The text of the last failure (also in the log); empty after a successful load.
std::string LastLoadError();
// The entry points; null unless loaded.
const MpvFunctions* Mpv();

// Tests: forget the outcome so that the next LoadLibmpv tries again. A loaded library stays
// mapped (its table stays valid for handles still alive).
void ResetLibmpvForTest();

// Owns one mpv_handle: destroyed with mpv_terminate_destroy. Whoever runs an event loop on
// the handle must have stopped it before the owner is reset.
struct MpvHandleCloser {
  void operator()(MpvHandle* handle) const;
};
using MpvHandlePtr = std::unique_ptr<MpvHandle, MpvHandleCloser>;

// A new, uninitialised handle (mpv_create); null when the library is missing or creation fails.
MpvHandlePtr CreateMpvHandle();

// A string property read as UTF-8; empty when unavailable. The libmpv copy is released.
std::string GetMpvPropertyString(MpvHandle* handle, const char* name, bool* present = nullptr);

}  // namespace sonavik
