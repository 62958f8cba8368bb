#pragma once
// The HRTF library, loaded at run time: the three entry points the 3D renderer uses and an
// owner for an opened HRTF. Loading is tried once per process; later calls give the first
// result. GUI thread (or any single set-up thread); nothing here runs on the audio thread.
#include <memory>
#include <string>

namespace sonavik {

struct SofaHrtf;  // the library's opened-HRTF object, never looked into

struct SofaLibrary {
  SofaHrtf* (*open)(const char* file, float rate, int* filterLength, int* error) = nullptr;
  // Direction in the library's frame: x ahead, y to the left, z up. Delays in seconds.
  void (*getFilter)(SofaHrtf*, float x, float y, float z, float* left, float* right, float* delayLeft,
                    float* delayRight) = nullptr;
  void (*close)(SofaHrtf*) = nullptr;
};

// The library file tried first from "lib" beside the executable, then by the system's search.
inline constexpr const char* kSofaLibraryName = "libmysofa.so.1";

// Null when the library or one of its entry points is missing. The file name is
// `SONAVIK_MYSOFA_LIBRARY` from the environment when set (tests point it at a missing file),
// else kSofaLibraryName.
const SofaLibrary* LoadSofaLibrary();
// Tests: forget the load attempt so the next LoadSofaLibrary tries `fileName` (empty: the
// usual name). The loaded library itself stays mapped.
void ResetSofaLibraryForTest(const std::string& fileName);

struct SofaHrtfCloser {
  const SofaLibrary* library;
  void operator()(SofaHrtf* hrtf) const { library->close(hrtf); }
};
using SofaHrtfPtr = std::unique_ptr<SofaHrtf, SofaHrtfCloser>;

}  // namespace sonavik
