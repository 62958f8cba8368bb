#include "effects/tempo/SpeedyProcessor.h"

#include <algorithm>

#include "effects/tempo/RefillStream.h"
#include "effects/tempo/SpeedyCore.h"
#include "storage/Settings.h"

namespace sonavik {

namespace {
constexpr std::size_t kReadFrames = 2048;
}

SpeedyProcessor::SpeedyProcessor() : stream_(std::make_unique<RefillStream<SpeedyCore>>()) {}

SpeedyProcessor::~SpeedyProcessor() { Release(); }

audio::Handle SpeedyProcessor::CreateStream(audio::Handle source, float sampleRate) {
  sampleRate_ = sampleRate;
  nonlinear_ = Settings().nonlinearSpeedup;
  ApplyParameters();
  return stream_->Open(source, sampleRate, kReadFrames, [this](SpeedyCore& core, int rate, int channels) {
    return core.Configure(rate, channels, nonlinear_);
  });
}

void SpeedyProcessor::Release() { stream_->Close(); }

void SpeedyProcessor::ApplyParameters() {
  stream_->SetParameters(std::clamp(TempoSpeedFactor(tempo_, rate_), 0.1, 6.0), pitch_);
}

void SpeedyProcessor::SetTempo(float percent) {
  tempo_ = percent;
  ApplyParameters();
}

void SpeedyProcessor::SetPitch(float semitones) {
  pitch_ = semitones;
  ApplyParameters();
}

void SpeedyProcessor::SetRate(float rate) {
  rate_ = rate;
  ApplyParameters();
}

bool SpeedyProcessor::IsActive() const { return stream_->Output() != 0; }
double SpeedyProcessor::GetLengthSeconds() const { return stream_->LengthSeconds(); }
double SpeedyProcessor::GetPositionSeconds() const { return stream_->PositionSeconds(); }
void SpeedyProcessor::SetPositionSeconds(double seconds) { stream_->Seek(seconds); }
audio::Handle SpeedyProcessor::GetSourceHandle() const { return stream_->Source(); }

}  // namespace sonavik
