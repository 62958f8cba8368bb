#pragma once
// Engine 2: high-quality time stretch and pitch shift on Rubber Band in real-time mode, in
// a user stream refilled 1024 source frames at a time. [Signalsmith] Preset 0 runs the finer
// engine, 1 the faster one; TonalityLimit (Hz, 0 = none) chooses how much harmonic
// structure pitch shifting keeps, and stays in force after seeks. The start is aligned and
// the tail is played at the end. It is the costliest engine, so it computes four seconds
// ahead of the output on a thread of its own. The caller keeps and frees the source.
#include "effects/tempo/RefillProcessor.h"
#include "effects/tempo/RubberBandCore.h"

namespace sonavik {

class SignalsmithProcessor final : public RefillProcessor<RubberBandCore> {
 public:
  int GetEngineType() const override { return kTempoEngineSignalsmith; }

 private:
  void ReadSettings() override;
  bool Configure(RubberBandCore& core, int sampleRate, int channels) override;
  std::size_t ReadFrames() const override { return 1024; }
  double MaxSpeed() const override { return 10.0; }
  double AheadSeconds() const override { return 4.0; }

  int preset_ = 0;  // the settings, read at CreateStream
  int tonalityLimit_ = 0;
};

}  // namespace sonavik
