#include "playback/PositionMemory.h"

#include "effects/tempo/TempoProcessor.h"
#include "playback/SpeedMemory.h"
#include "playback/Transport.h"
#include "storage/Database.h"
#include "storage/Settings.h"

namespace sonavik {

namespace {

// The active processor of the open output, when the feature is on; else null.
TempoProcessor* RememberingProcessor() {
  if (Settings().rememberPosMinutes <= 0 || !HasOutputChannel()) return nullptr;
  return CurrentTempoProcessor();
}

double ThresholdSeconds() { return Settings().rememberPosMinutes * 60.0; }

}  // namespace

void SaveCurrentPosition(const std::string& path) {
  const TempoProcessor* processor = RememberingProcessor();
  const bool remembered = processor && !path.empty() && processor->GetLengthSeconds() >= ThresholdSeconds();
  if (remembered) SavePosition(path, processor->GetPositionSeconds());
  SaveCurrentSpeed(path, remembered);
}

double LookupResumePosition(const std::string& path) {
  const TempoProcessor* processor = RememberingProcessor();
  if (!processor) return 0.0;
  const double length = processor->GetLengthSeconds();
  if (length < ThresholdSeconds()) return 0.0;
  const double position = LoadPosition(path);
  return position > 0.0 && position < length ? position : 0.0;
}

}  // namespace sonavik
