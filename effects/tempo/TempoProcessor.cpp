/*
 * Keeps one processor and the engine number for the next one. The processor is made on demand from
 * that number, so a new selection takes effect once the old processor has been released. Opening a
 * medium selects, releases, creates, hands over tempo and pitch, then builds the stream, and runs
 * the sequence again with engine 0 if another engine returns no stream.
 */
#include "effects/tempo/TempoProcessor.h"

#include <new>

#include "effects/tempo/SignalsmithProcessor.h"
#include "effects/tempo/SoundTouchProcessor.h"
#include "effects/tempo/SpeedyProcessor.h"
#include "platform/Log.h"
#include "storage/Settings.h"

namespace sonavik {

namespace {
// --- GUI thread only
std::unique_ptr<TempoProcessor> current;
int selectedEngine = kTempoEngineSoundTouch;
}  // namespace

void SelectTempoEngine(int type) {
  selectedEngine = (type >= kTempoEngineSoundTouch && type <= kTempoEngineSignalsmith) ? type : kTempoEngineSoundTouch;
}

int SelectedTempoEngine() { return selectedEngine; }

void ReleaseTempoProcessor() {
  if (!current) return;
  current->Release();
  current.reset();
}

TempoProcessor* CurrentTempoProcessor() {
  if (current) return current.get();
  switch (selectedEngine) {
    case kTempoEngineSpeedy: current.reset(new (std::nothrow) SpeedyProcessor()); break;
    case kTempoEngineSignalsmith: current.reset(new (std::nothrow) SignalsmithProcessor()); break;
    default: current.reset(new (std::nothrow) SoundTouchProcessor()); break;
  }
  return current.get();
}

TempoOutput CreateTempoOutput(audio::Handle source, float sourceRate, float tempo, float pitch, bool isNetwork,
                              bool isLive, int engine) {
  auto attempt = [&](int engine) -> TempoOutput {
    SelectTempoEngine(engine);
    ReleaseTempoProcessor();
    TempoProcessor* processor = CurrentTempoProcessor();
    if (!processor) return {};
    // The replaced processor took its tempo with it, so a live stream runs at the new processor's
    // initial tempo.
    if (!isLive) processor->SetTempo(tempo);
    processor->SetPitch(pitch);
    TempoOutput out;
    out.stream = processor->CreateStream(source, sourceRate);
    out.engine = processor->GetEngineType();
    out.ownsSource = out.stream != 0 && out.engine == kTempoEngineSoundTouch;
    return out;
  };
  if (isNetwork) {
    engine = kTempoEngineSoundTouch;
  } else if (engine < kTempoEngineSoundTouch || engine > kTempoEngineSignalsmith) {
    engine = Settings().tempoAlgorithm;
  }
  TempoOutput out = attempt(engine);
  // Compares what was really selected, so a failed engine 0 is not tried twice.
  if (out.stream == 0 && SelectedTempoEngine() != kTempoEngineSoundTouch) {
    LogFormat("TEMPO", "Engine %d could not create its stream; using SoundTouch", SelectedTempoEngine());
    out = attempt(kTempoEngineSoundTouch);
  }
  // Leaves no processor without a stream behind.
  if (out.stream == 0) ReleaseTempoProcessor();
  return out;
}

}  // namespace sonavik
