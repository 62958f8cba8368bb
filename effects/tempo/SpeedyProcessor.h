#pragma once
// Engine 1: sonic with the nonlinear speech speedup ([Speedy] NonlinearSpeedup), in a user
// stream refilled 2048 source frames at a time. The caller keeps and frees the source.
#include <memory>

#include "effects/tempo/TempoProcessor.h"

namespace sonavik {

class SpeedyCore;
template <class Core>
class RefillStream;

class SpeedyProcessor final : public TempoProcessor {
 public:
  SpeedyProcessor();
  ~SpeedyProcessor() override;

  audio::Handle CreateStream(audio::Handle source, float sampleRate) override;
  void Release() override;
  void SetTempo(float percent) override;
  void SetPitch(float semitones) override;
  void SetRate(float rate) override;
  float GetTempo() const override { return tempo_; }
  float GetPitch() const override { return pitch_; }
  float GetRate() const override { return rate_; }
  bool IsActive() const override;
  int GetEngineType() const override { return kTempoEngineSpeedy; }
  double GetLengthSeconds() const override;
  double GetPositionSeconds() const override;
  void SetPositionSeconds(double seconds) override;
  audio::Handle GetSourceHandle() const override;

 private:
  void ApplyParameters();

  std::unique_ptr<RefillStream<SpeedyCore>> stream_;
  float sampleRate_ = 44100.0f;
  float tempo_ = 0.0f;
  float pitch_ = 0.0f;
  float rate_ = 1.0f;
  bool nonlinear_ = true;  // replaced by the setting at CreateStream
};

}  // namespace sonavik
