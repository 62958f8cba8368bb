/*
 * Copies the nonlinear speedup setting into a member and passes it on when a core is configured.
 */
#include "effects/tempo/SpeedyProcessor.h"

#include "storage/Settings.h"

namespace sonavik {

void SpeedyProcessor::ReadSettings() { nonlinear_ = Settings().nonlinearSpeedup; }

bool SpeedyProcessor::Configure(SpeedyCore& core, int sampleRate, int channels) {
  return core.Configure(sampleRate, channels, nonlinear_);
}

}  // namespace sonavik
