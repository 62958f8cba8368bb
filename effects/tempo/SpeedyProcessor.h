#pragma once
// Engine 1: sonic with the nonlinear speech speedup ([Speedy] NonlinearSpeedup), in a user
// stream refilled 2048 source frames at a time. The caller keeps and frees the source.
#include "effects/tempo/RefillProcessor.h"
#include "effects/tempo/SpeedyCore.h"

namespace sonavik {

class SpeedyProcessor final : public RefillProcessor<SpeedyCore> {
 public:
  int GetEngineType() const override { return kTempoEngineSpeedy; }

 private:
  void ReadSettings() override;
  bool Configure(SpeedyCore& core, int sampleRate, int channels) override;
  std::size_t ReadFrames() const override { return 2048; }
  double MaxSpeed() const override { return 6.0; }

  bool nonlinear_ = true;  // replaced by the setting at CreateStream
};

}  // namespace sonavik
