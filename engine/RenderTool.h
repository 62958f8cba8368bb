#pragma once
// The command-line render: decodes a file through the audio engine (no device), passes it
// through a chain of stages the caller builds, and writes the result as a WAV file,
// reporting the speed. The player's own chain (tempo engine, pitch, rate, effects) is
// built by playback/RenderCommand; this part knows only the engine.
//
// Thread: the calling thread renders (RenderStream); nothing here may run while the same
// channels play on a device.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/AudioEngine.h"

namespace sonavik {

struct RenderOptions {
  std::string in;
  std::string out;            // "-": render without writing
  bool s16 = false;           // 16-bit PCM instead of 32-bit float
  double start = 0.0;         // seconds into the source
  double seconds = -1.0;      // at most this much output; negative: to the end
  std::string settingsFile;   // empty: the program's own
  std::optional<float> tempo;   // percent
  std::optional<float> pitch;   // semitones
  std::optional<int> engine;    // tempo engine 0, 1 or 2
};

// The usage text printed on a usage error.
extern const char* const kRenderUsage;

// Parses the arguments that follow "--render". False with a message in `error` when they
// are not usable (missing IN or OUT, an unknown option, a value missing or not a number).
bool ParseRenderOptions(const std::vector<std::string>& args, RenderOptions& options, std::string& error);

// What stands between the decoded source and the file.
struct RenderChain {
  // Gets the source (seeked to the start); returns the stream to pull, or 0 after printing
  // why (the source is then freed by the renderer).
  std::function<audio::Handle(audio::Handle source)> build;
  // Frees what build made, the source included.
  std::function<void(audio::Handle source, audio::Handle stream)> release;
  // The rate the output is meant to be heard at, as a factor of its own (the player's Rate,
  // which plays the stream faster or slower): the WAV header carries rate x this.
  float rateFactor = 1.0f;
};

// Renders `options.in` through `chain` (an empty chain pulls the source itself). Returns
// the process exit code: 0 success, 1 failure (printed on standard error).
int RenderToFile(const RenderOptions& options, const RenderChain& chain);

}  // namespace sonavik
