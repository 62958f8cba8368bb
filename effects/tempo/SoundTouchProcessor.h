#pragma once
// Engine 0: the audio engine's tempo stream, whose stretcher is SoundTouch. The output
// stream owns the source; position, length and seeking are those of the source. Tempo,
// pitch and the tempo frequency are attributes of the stream, so the engine applies them
// between two blocks of processing; this class keeps no lock of its own.
#include "effects/tempo/TempoProcessor.h"

namespace sonavik {

// Makes the engine's tempo streams run SoundTouch. Idempotent; CreateStream calls it.
void RegisterSoundTouchStretcher();

class SoundTouchProcessor final : public TempoProcessor {
 public:
  SoundTouchProcessor() = default;
  ~SoundTouchProcessor() override;

  audio::Handle CreateStream(audio::Handle source, float sampleRate) override;
  void Release() override;
  void SetTempo(float percent) override;
  void SetPitch(float semitones) override;
  void SetRate(float rate) override;
  float GetTempo() const override { return tempo_; }
  float GetPitch() const override { return pitch_; }
  float GetRate() const override { return rate_; }
  bool IsActive() const override { return output_ != 0; }
  int GetEngineType() const override { return kTempoEngineSoundTouch; }
  double GetLengthSeconds() const override;
  double GetPositionSeconds() const override;
  void SetPositionSeconds(double seconds) override;
  audio::Handle GetSourceHandle() const override { return source_; }

 private:
  audio::Handle source_ = 0;
  audio::Handle output_ = 0;
  float sampleRate_ = 44100.0f;
  float tempo_ = 0.0f;
  float pitch_ = 0.0f;
  float rate_ = 1.0f;
};

}  // namespace sonavik
