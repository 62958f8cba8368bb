#pragma once
// What engines 1 and 2 share: a TempoProcessor whose output is a RefillStream around a
// stretch core. An engine says which settings it reads at CreateStream, how it configures
// its core, how many source frames a refill reads, the highest speed it accepts and how
// far ahead of the output it computes.
#include <algorithm>

#include "effects/tempo/RefillStream.h"
#include "effects/tempo/TempoProcessor.h"

namespace sonavik {

template <class Core>
class RefillProcessor : public TempoProcessor {
 public:
  ~RefillProcessor() override { stream_.Close(); }

  audio::Handle CreateStream(audio::Handle source, float sampleRate) final {
    sampleRate_ = sampleRate;
    ReadSettings();
    ApplyParameters();
    return stream_.Open(
        source, sampleRate, ReadFrames(),
        [this](Core& core, int rate, int channels) { return Configure(core, rate, channels); }, AheadSeconds());
  }
  void Release() final { stream_.Close(); }

  void SetTempo(float percent) final {
    tempo_ = percent;
    ApplyParameters();
  }
  void SetPitch(float semitones) final {
    pitch_ = semitones;
    ApplyParameters();
  }
  void SetRate(float rate) final {
    rate_ = rate;
    ApplyParameters();
  }
  float GetTempo() const final { return tempo_; }
  float GetPitch() const final { return pitch_; }
  float GetRate() const final { return rate_; }

  bool IsActive() const final { return stream_.Output() != 0; }
  double GetLengthSeconds() const final { return stream_.LengthSeconds(); }
  double GetPositionSeconds() const final { return stream_.PositionSeconds(); }
  void SetPositionSeconds(double seconds) final { stream_.Seek(seconds); }
  audio::Handle GetSourceHandle() const final { return stream_.Source(); }

 protected:
  // Reads the engine's settings; called by CreateStream only ("changes apply on next file").
  virtual void ReadSettings() = 0;
  // Sets the core up for the source's rate and channels; false when it cannot.
  virtual bool Configure(Core& core, int sampleRate, int channels) = 0;
  virtual std::size_t ReadFrames() const = 0;
  virtual double MaxSpeed() const = 0;
  // Seconds of output computed ahead on a thread of the stream's own; 0 computes on the
  // playback thread as it asks.
  virtual double AheadSeconds() const { return 0.0; }

  // The speed asked of the core: tempo and rate together, within what the core accepts.
  double Speed() const { return std::clamp(TempoSpeedFactor(tempo_, rate_), 0.1, MaxSpeed()); }
  float Pitch() const { return pitch_; }

 private:
  void ApplyParameters() { stream_.SetParameters(Speed(), pitch_); }

  RefillStream<Core> stream_;
  float sampleRate_ = 44100.0f;
  float tempo_ = 0.0f;
  float pitch_ = 0.0f;
  float rate_ = 1.0f;
};

}  // namespace sonavik
