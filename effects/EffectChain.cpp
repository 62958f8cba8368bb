#include "effects/EffectChain.h"

#include <algorithm>
#include <atomic>

#include "playback/engine/AudioEngine.h"
#include "storage/Settings.h"

namespace sonavik {

namespace {

constexpr int kVolumePriority = -2000000000;  // after every other stage and the recorder

// Read by the volume DSP on the playback thread.
std::atomic<float> stageVolume{1.0f};
std::atomic<bool> stageMuted{false};

// GUI thread only.
std::uint32_t effectChannel = 0;
audio::DspHandle volumeDsp = 0;

void VolumeDsp(audio::DspHandle, audio::Handle, float* samples, int frames, int channels) {
  const bool muted = stageMuted.load(std::memory_order_relaxed);
  const float volume = stageVolume.load(std::memory_order_relaxed);
  if (!muted && volume == 1.0f) return;
  const float gain = muted ? 0.0f : volume * volume;
  const long count = static_cast<long>(frames) * channels;
  for (long i = 0; i < count; ++i) samples[i] *= gain;
}

}  // namespace

void SetVolumeStage(float volume, bool muted) {
  stageVolume.store(volume);
  stageMuted.store(muted);
}

float VolumeStageGain() {
  const float volume = stageVolume.load();
  return stageMuted.load() ? 0.0f : volume * volume;
}

void ApplyEffects(std::uint32_t channel) {
  if (channel == 0) return;
  if (effectChannel != channel) {
    effectChannel = channel;
    volumeDsp = 0;
  }
  if (Settings().legacyVolume) {
    const float volume = stageVolume.load();
    audio::ChannelSetAttribute(channel, audio::kAttribVol, stageMuted.load() ? 0.0f : volume * volume);
    return;
  }
  if (volumeDsp == 0) volumeDsp = audio::ChannelSetDsp(channel, VolumeDsp, kVolumePriority);
}

void SetDspEffectEnabled(int group, bool on) {
  if (group == 0) {
    SetReverbAlgorithm(on ? (Settings().reverbAlgorithm == 0 ? 1 : Settings().reverbAlgorithm) : 0);
  } else if (group > 0 && group < kDspEffectCount) {
    Settings().dspEnabled[group] = on;
  }
}

bool IsDspEffectEnabled(int group) {
  if (group == 0) return Settings().reverbAlgorithm != 0;
  return group > 0 && group < kDspEffectCount && Settings().dspEnabled[group];
}

void SetReverbAlgorithm(int algorithm) { Settings().reverbAlgorithm = std::clamp(algorithm, 0, 3); }
int ReverbAlgorithm() { return Settings().reverbAlgorithm; }
void ToggleDspEffect(int) {}
void UpdateRunningEffect(int) {}
bool LoadImpulseResponse(const std::string&) { return false; }

void RemoveAllEffects(std::uint32_t channel) {
  if (channel == 0 || channel != effectChannel) return;
  if (volumeDsp != 0) audio::ChannelRemoveDsp(channel, volumeDsp);
  volumeDsp = 0;
  effectChannel = 0;
}

}  // namespace sonavik
