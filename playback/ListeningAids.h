#pragma once
// Listening aids: skipping silence and loudness normalisation on the item that plays, and
// their settings ([Extras] SkipSilence, SilenceThresholdMs, Normalization, LoudnessTarget,
// Gapless). Both stages sit on the decoding channel in front of the tempo engine, so they
// work with every engine and in the command-line render.
//
// GUI thread (the render command, which has none, uses its one thread the same way).
#include <cstdint>
#include <memory>
#include <string>

#include "playback/Loudness.h"
#include "playback/SilenceSkip.h"

namespace sonavik {

struct ExtrasSettings {
  bool skipSilence = false;
  int silenceThresholdMs = 500;   // pauses are cut down to this, 100 to 10000
  int loudnessMode = kLoudnessOff;
  int loudnessTarget = -18;       // LUFS, -30 to -6
  bool gapless = true;
};
ExtrasSettings& ExtrasConfig();
// Reads [Extras] from the settings file, keeping values within their ranges.
void LoadExtrasSettings();
// Writes the [Extras] keys of this module, keeping every other key. False when it failed.
bool SaveExtrasSettings();

// Builds the stages on a freshly opened source (a decoding channel) of `path`. A local file
// without ReplayGain tags and not yet measured is queued for measuring, or with `measureNow`
// (the render command) measured at once.
void AttachListeningAids(std::uint32_t source, const std::string& path, bool localFile, bool measureNow = false);
// The normalisation factor of an open channel of `path` (1 with the option off), queueing a
// measurement as AttachListeningAids does.
float LoudnessFactorFor(std::uint32_t channel, const std::string& path, bool localFile, bool measureNow);

// The stages of the item playing; null when none is attached.
std::shared_ptr<SilenceSkipper> CurrentSilenceSkipper();
std::shared_ptr<LoudnessStage> CurrentLoudnessStage();
// The source the current stages belong to.
std::uint32_t ListeningAidsSource();

// Key commands: turn skipping silence on or off (applies at once, saved, spoken), and
// speak the time it saved in the current item.
void ToggleSkipSilence();
void SpeakTimeSaved();
// Sets the normalisation mode (Options); applies from the next item opened.
void SetLoudnessMode(int mode);

}  // namespace sonavik
