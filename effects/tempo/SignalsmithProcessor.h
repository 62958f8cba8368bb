#pragma once
// Engine 2: high-quality time stretch and pitch shift on Rubber Band in real-time mode, in
// a user stream refilled 1024 source frames at a time. [Signalsmith] Preset 0 runs the finer
// engine, 1 the faster one; TonalityLimit (Hz, 0 = none) chooses how much harmonic
// structure pitch shifting keeps, and stays in force after seeks. The start is aligned and
// the tail is played at the end. The caller keeps and frees the source.
#include <memory>

#include "effects/tempo/TempoProcessor.h"

namespace sonavik {

class RubberBandCore;
template <class Core>
class RefillStream;

class SignalsmithProcessor final : public TempoProcessor {
 public:
  SignalsmithProcessor();
  ~SignalsmithProcessor() override;

  audio::Handle CreateStream(audio::Handle source, float sampleRate) override;
  void Release() override;
  void SetTempo(float percent) override;
  void SetPitch(float semitones) override;
  void SetRate(float rate) override;
  float GetTempo() const override { return tempo_; }
  float GetPitch() const override { return pitch_; }
  float GetRate() const override { return rate_; }
  bool IsActive() const override;
  int GetEngineType() const override { return kTempoEngineSignalsmith; }
  double GetLengthSeconds() const override;
  double GetPositionSeconds() const override;
  void SetPositionSeconds(double seconds) override;
  audio::Handle GetSourceHandle() const override;

 private:
  void ApplyParameters();

  std::unique_ptr<RefillStream<RubberBandCore>> stream_;
  float sampleRate_ = 44100.0f;
  float tempo_ = 0.0f;
  float pitch_ = 0.0f;
  float rate_ = 1.0f;
  int preset_ = 0;          // the settings, read at CreateStream
  int tonalityLimit_ = 0;
};

}  // namespace sonavik
