#include "effects/tempo/SignalsmithProcessor.h"

#include "storage/Settings.h"

namespace sonavik {

void SignalsmithProcessor::ReadSettings() {
  preset_ = std::clamp(Settings().signalsmithPreset, 0, 1);
  tonalityLimit_ = std::clamp(Settings().tonalityLimit, 0, 20000);
}

bool SignalsmithProcessor::Configure(RubberBandCore& core, int sampleRate, int channels) {
  if (!core.Configure(sampleRate, channels, {preset_, tonalityLimit_})) return false;
  // The start pad and delay depend on the speed and pitch in force.
  core.SetSpeed(Speed());
  core.SetPitch(Pitch());
  return true;
}

}  // namespace sonavik
