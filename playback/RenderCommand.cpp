#include "playback/RenderCommand.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "effects/EffectChain.h"
#include "effects/EffectParams.h"
#include "effects/dsp/Fft.h"
#include "effects/tempo/TempoProcessor.h"
#include "engine/AudioEngine.h"
#include "engine/RenderTool.h"
#include "playback/ListeningAids.h"
#include "storage/Settings.h"

namespace sonavik {

namespace {

// The sound settings as the player has them after start-up, with the command's overrides.
bool LoadSoundSettings(const RenderOptions& options) {
  if (!options.settingsFile.empty()) {
    if (access(options.settingsFile.c_str(), R_OK) != 0) {
      std::fprintf(stderr, "Cannot read the settings file %s: %s\n", options.settingsFile.c_str(), std::strerror(errno));
      return false;
    }
    SetSettingsPath(options.settingsFile);
  } else {
    InitSettingsPath();
  }
  LoadSettings();
  LoadExtrasSettings();
  ResetEffectParamValues();
  LoadEffectSettings();
  AppSettings& s = Settings();
  SetEffectParam(1, options.pitch.value_or(static_cast<float>(s.pitch)));
  SetEffectParam(2, options.tempo.value_or(static_cast<float>(s.tempo)));
  SetEffectParam(3, static_cast<float>(s.rate));
  if (options.engine) s.tempoAlgorithm = *options.engine;
  if (s.dspEnabled[kGroupConvolution] && !s.convolutionIR.empty() && !LoadImpulseResponse(s.convolutionIR)) {
    std::fprintf(stderr, "Cannot load the impulse response %s: convolution passes the sound unchanged\n",
                 s.convolutionIR.c_str());
  }
  return true;
}

}  // namespace

int RunRenderCommand(int argc, char** argv) {
  int first = 0;
  while (first < argc && std::strcmp(argv[first], "--render") != 0) ++first;
  const std::vector<std::string> args(argv + std::min(first + 1, argc), argv + argc);
  RenderOptions options;
  std::string error;
  if (!ParseRenderOptions(args, options, error)) {
    std::fprintf(stderr, "%s\n%s", error.c_str(), kRenderUsage);
    return 2;
  }
  if (!LoadSoundSettings(options)) return 1;

  RenderChain chain;
  chain.rateFactor = GetEffectParam(3);
  bool ownsSource = false;
  chain.build = [&](audio::Handle source) -> audio::Handle {
    audio::ChannelInfo info;
    audio::ChannelGetInfo(source, &info);
    // Skipping silence and normalisation as the player has them; a file not yet measured
    // is measured first.
    AttachListeningAids(source, options.in, true, true);
    const TempoOutput out = CreateTempoOutput(source, static_cast<float>(info.freq), GetEffectParam(2),
                                              GetEffectParam(1), false, false);
    if (!out.stream) {
      std::fprintf(stderr, "Cannot create the tempo stream (code %d)\n", audio::LastError());
      return 0;
    }
    ownsSource = out.ownsSource;
    SetVolumeStage(1.0f, false);
    ApplyEffects(out.stream);
    return out.stream;
  };
  chain.release = [&](audio::Handle source, audio::Handle stream) {
    RemoveAllEffects(stream);
    ReleaseTempoProcessor();  // frees the output stream (and, for engine 0, the source)
    audio::StreamFree(stream);
    if (!ownsSource) audio::StreamFree(source);
  };
  const int status = RenderToFile(options, chain);
  // Transforms planned by estimate for this render are measured now, once per machine, so
  // that later renders and the player run the faster plans from the start.
  if (status == 0) dsp::MeasurePendingFfts();
  return status;
}

}  // namespace sonavik
