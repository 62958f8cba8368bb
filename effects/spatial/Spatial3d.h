#pragma once
// 3D audio: the stereo signal placed around a virtual listener and rendered for headphones
// through head-related impulse responses (libmysofa, loaded at run time). Two modes: 0
// Binaural (left and right as two virtual sources), 1 "5.1 Surround" (six virtual speakers).
// Driven by the effect parameters 30-37.
//
// Threads. Init3dEngine, Set3dMode, Set3dRearSpeaker and Last3dError run on the GUI thread;
// Process3dBlock runs on the playback thread and never waits, allocates or does I/O: while a
// set-up holds the engine, the block passes dry. The output lags the input by 128 frames.
// A mode or rear-speaker change takes effect at the next block, crossfaded over 128 frames;
// so does a move of the sources (3D Width, Rotation and Listener X, Y, Z, read at every
// block through GetEffectParam).
#include <string>

namespace sonavik {

// Loads the library and the HRTF (once per run), builds the filters of the current mode for
// `sampleRate` Hz. True when ready; false with Last3dError() set otherwise.
bool Init3dEngine(int sampleRate);
void Set3dMode(int mode);
void Set3dRearSpeaker(bool on);
// Renders `frames` interleaved stereo float frames in place, mixing `blend` (0-1) of the
// rendered signal with the dry one. False when processing failed: the caller switches 3D
// off and speaks Last3dError().
bool Process3dBlock(float* samples, int frames, float blend);
std::string Last3dError();

// The HRTF file read by Init3dEngine.
inline constexpr const char* kDefaultHrtfFile = "/usr/share/libmysofa/default.sofa";

// Tests: drops the engine and the library's load state; the next Init3dEngine loads
// `libraryFile` (empty: the usual library) and reads `hrtfFile` (empty: kDefaultHrtfFile).
// Mode and rear speaker go back to Binaural and on. GUI thread, never while a block renders.
void Reset3dEngineForTest(const std::string& libraryFile, const std::string& hrtfFile);

}  // namespace sonavik
