#include "effects/tempo/SignalsmithProcessor.h"

#include <algorithm>

#include "effects/tempo/RefillStream.h"
#include "effects/tempo/RubberBandCore.h"
#include "storage/Settings.h"

namespace sonavik {

namespace {
constexpr std::size_t kReadFrames = 1024;
}

SignalsmithProcessor::SignalsmithProcessor() : stream_(std::make_unique<RefillStream<RubberBandCore>>()) {}

SignalsmithProcessor::~SignalsmithProcessor() { Release(); }

audio::Handle SignalsmithProcessor::CreateStream(audio::Handle source, float sampleRate) {
  sampleRate_ = sampleRate;
  preset_ = std::clamp(Settings().signalsmithPreset, 0, 1);
  tonalityLimit_ = std::clamp(Settings().tonalityLimit, 0, 20000);
  ApplyParameters();
  return stream_->Open(source, sampleRate, kReadFrames, [this](RubberBandCore& core, int rate, int channels) {
    if (!core.Configure(rate, channels, {preset_, tonalityLimit_})) return false;
    // The start pad and delay depend on the speed and pitch in force.
    core.SetSpeed(std::clamp(TempoSpeedFactor(tempo_, rate_), 0.1, 10.0));
    core.SetPitch(pitch_);
    return true;
  });
}

void SignalsmithProcessor::Release() { stream_->Close(); }

void SignalsmithProcessor::ApplyParameters() {
  stream_->SetParameters(std::clamp(TempoSpeedFactor(tempo_, rate_), 0.1, 10.0), pitch_);
}

void SignalsmithProcessor::SetTempo(float percent) {
  tempo_ = percent;
  ApplyParameters();
}

void SignalsmithProcessor::SetPitch(float semitones) {
  pitch_ = semitones;
  ApplyParameters();
}

void SignalsmithProcessor::SetRate(float rate) {
  rate_ = rate;
  ApplyParameters();
}

bool SignalsmithProcessor::IsActive() const { return stream_->Output() != 0; }
double SignalsmithProcessor::GetLengthSeconds() const { return stream_->LengthSeconds(); }
double SignalsmithProcessor::GetPositionSeconds() const { return stream_->PositionSeconds(); }
void SignalsmithProcessor::SetPositionSeconds(double seconds) { stream_->Seek(seconds); }
audio::Handle SignalsmithProcessor::GetSourceHandle() const { return stream_->Source(); }

}  // namespace sonavik
