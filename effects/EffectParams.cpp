/*
 * Keeps the current value of each effect parameter in an array of atomics, beside a constant table
 * with its limits, step and default. SetEffectParam clamps a value, stores it and then passes the
 * change on, either to the installed stream hook or, for some DSP ids, to the effect chain.
 * GetEffectParam just loads the atomic, so the playback thread can read while the GUI thread
 * writes. The hooks are plain pointers without that protection and stay on the GUI thread.
 */
#include "effects/EffectParams.h"

#include <algorithm>
#include <atomic>

#include "effects/EffectChain.h"
#include "storage/Settings.h"

namespace sonavik {

namespace {

// A row's position must equal its id, because lookups index the table directly with the id; a row
// out of place would give one parameter the limits of another. The numbers run minimum, maximum,
// step, default, and the last field is the effect group.
constexpr std::array<EffectParamInfo, kEffectParamCount> kTable{{
    {0, "Volume", "%", 0, 4, 0.02f, 1, "Playback", "Volume", -1},
    {1, "Pitch", " semitones", -12, 12, 1, 0, "Playback", "Pitch", -1},
    {2, "Tempo", "%", -75, 200, 5, 0, "Playback", "Tempo", -1},
    {3, "Rate", "x", 0.25f, 4, 0.01f, 1, "Playback", "Rate", -1},
    {4, "Reverb Mix", "%", 0, 100, 5, 30, "DSPParams", "ReverbMix", 0},
    {5, "Reverb Room", "%", 0, 100, 5, 50, "DSPParams", "ReverbRoom", 0},
    {6, "Reverb Damp", "%", 0, 100, 5, 50, "DSPParams", "ReverbDamp", 0},
    {7, "DX8 Reverb Time", "ms", 1, 3000, 100, 1000, "DSPParams", "DX8ReverbTime", 0},
    {8, "DX8 HF Ratio", "", 0.001f, 0.999f, 0.1f, 0.5f, "DSPParams", "DX8ReverbHFRatio", 0},
    {9, "DX8 Reverb Mix", "dB", -96, 0, 3, -10, "DSPParams", "DX8ReverbMix", 0},
    {10, "I3DL2 Room", "mB", -10000, 0, 500, -1000, "DSPParams", "I3DL2Room", 0},
    {11, "I3DL2 Decay", "s", 0.1f, 20, 0.5f, 1.49f, "DSPParams", "I3DL2DecayTime", 0},
    {12, "I3DL2 Diffusion", "%", 0, 100, 5, 100, "DSPParams", "I3DL2Diffusion", 0},
    {13, "I3DL2 Density", "%", 0, 100, 5, 100, "DSPParams", "I3DL2Density", 0},
    {14, "Echo Delay", "ms", 10, 2000, 50, 300, "DSPParams", "EchoDelay", 1},
    {15, "Echo Feedback", "%", 0, 90, 5, 40, "DSPParams", "EchoFeedback", 1},
    {16, "Echo Mix", "%", 0, 100, 5, 30, "DSPParams", "EchoMix", 1},
    {17, "EQ Preamp", "dB", -15, 0, 1, 0, "DSPParams", "EQPreamp", 2},
    {18, "EQ Bass", "dB", -15, 15, 1, 0, "DSPParams", "EQBass", 2},
    {19, "EQ Mid", "dB", -15, 15, 1, 0, "DSPParams", "EQMid", 2},
    {20, "EQ Treble", "dB", -15, 15, 1, 0, "DSPParams", "EQTreble", 2},
    {21, "Comp Threshold", "dB", -60, 0, 3, -20, "DSPParams", "CompThreshold", 3},
    {22, "Comp Ratio", ":1", 1, 20, 1, 4, "DSPParams", "CompRatio", 3},
    {23, "Comp Attack", "ms", 0.01f, 500, 10, 20, "DSPParams", "CompAttack", 3},
    {24, "Comp Release", "ms", 10, 2000, 50, 200, "DSPParams", "CompRelease", 3},
    {25, "Comp Gain", "dB", -20, 20, 1, 0, "DSPParams", "CompGain", 3},
    {26, "Stereo Width", "%", 0, 200, 10, 100, "DSPParams", "StereoWidth", 4},
    {27, "Center Cancel", "%", -100, 100, 10, 0, "DSPParams", "CenterCancel", 5},
    {28, "Conv Mix", "%", 0, 100, 5, 50, "DSPParams", "ConvolutionMix", 6},
    {29, "Conv Gain", "dB", -20, 20, 1, 0, "DSPParams", "ConvolutionGain", 6},
    {30, "3D Blend", "%", 0, 100, 5, 100, "DSPParams", "SpatialBlend", 7},
    {31, "3D Width", " deg", 15, 90, 5, 45, "DSPParams", "SpatialWidth", 7},
    {32, "3D Rotation", " deg", -180, 180, 5, 0, "DSPParams", "SpatialRotation", 7},
    {33, "3D Mode", "", 0, 1, 1, 0, "DSPParams", "SpatialMode", 7},
    {34, "3D Rear Speaker", "", 0, 1, 1, 1, "DSPParams", "SpatialRearCenter", 7},
    {35, "3D Listener X", "", -50, 50, 1, 0, "DSPParams", "SpatialX", 7},
    {36, "3D Listener Y", "", -50, 50, 1, 0, "DSPParams", "SpatialY", 7},
    {37, "3D Listener Z", "", -50, 50, 1, 0, "DSPParams", "SpatialZ", 7},
}};

// Starts from the table defaults, since zero would lie outside the range of some rows, such as
// Rate with its minimum of 0.25.
struct ValueStore {
  ValueStore() {
    for (int i = 0; i < kEffectParamCount; ++i) values[i].store(kTable[i].defaultValue);
  }
  std::array<std::atomic<float>, kEffectParamCount> values;
};

// The local static is built on the first call, and the language guarantees a single construction
// even if two threads arrive together.
std::array<std::atomic<float>, kEffectParamCount>& Values() {
  static ValueStore store;
  return store.values;
}

StreamEffectHooks streamHooks;  // GUI thread

// Covers reverb, echo, EQ and compressor (4-25) plus the 3D mode and rear speaker; changes to the
// other DSP ids are stored without a call into the chain.
bool UpdatesRunningEffect(int id) { return (id >= 4 && id <= 25) || id == 33 || id == 34; }

}  // namespace

const std::array<EffectParamInfo, kEffectParamCount>& EffectParamTable() { return kTable; }

// Copies both pointers, so the caller's struct need not outlive the call; a default-constructed
// one uninstalls them.
void InstallStreamEffectHooks(const StreamEffectHooks& hooks) { streamHooks = hooks; }

bool IsLiveStreamPlaying() { return streamHooks.isLive && streamHooks.isLive(); }

float EffectParamUpperBound(int id) {
  if (id < 0 || id >= kEffectParamCount) return 0.0f;
  // The setting is read at each call, so switching it affects the next value that is set, not one
  // already stored.
  if (id == 0) return Settings().allowAmplify ? kTable[0].maxValue : 1.0f;
  return kTable[id].maxValue;
}

void SetEffectParam(int id, float value) {
  if (id < 0 || id >= kEffectParamCount) return;
  const EffectParamInfo& info = kTable[id];
  // NaN is the one value unequal to itself. It has to be caught here because every comparison with
  // it is false, so it would slip through the clamp below and be stored.
  if (!(value == value)) value = info.defaultValue;  // NaN
  // With amplification off, a Volume of 3 is stored as 1.
  const float stored = value < info.minValue ? info.minValue : std::min(value, EffectParamUpperBound(id));
  Values()[id].store(stored);
  if (id < kStreamEffectCount) {
    if (streamHooks.apply) streamHooks.apply(id, stored);
  } else if (UpdatesRunningEffect(id)) {
    UpdateRunningEffect(id);
  }
}

float GetEffectParam(int id) {
  if (id < 0 || id >= kEffectParamCount) return 0.0f;
  return Values()[id].load();
}

// Writes the store alone: neither the stream hook nor UpdateRunningEffect is called.
void ResetEffectParamValues() {
  for (int i = 0; i < kEffectParamCount; ++i) Values()[i].store(kTable[i].defaultValue);
}

}  // namespace sonavik
