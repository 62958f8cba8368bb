#include "effects/EffectParams.h"

#include <algorithm>
#include <atomic>

namespace sonavik {

namespace {

constexpr std::array<EffectParamInfo, kEffectParamCount> kTable{{
    {0, "Volume", "%", 0, 4, 0.02f, 1, "Playback", "Volume"},
    {1, "Pitch", " semitones", -12, 12, 1, 0, "Playback", "Pitch"},
    {2, "Tempo", "%", -75, 200, 5, 0, "Playback", "Tempo"},
    {3, "Rate", "x", 0.25f, 4, 0.01f, 1, "Playback", "Rate"},
    {4, "Reverb Mix", "%", 0, 100, 5, 30, "DSPParams", "ReverbMix"},
    {5, "Reverb Room", "%", 0, 100, 5, 50, "DSPParams", "ReverbRoom"},
    {6, "Reverb Damp", "%", 0, 100, 5, 50, "DSPParams", "ReverbDamp"},
    {7, "DX8 Reverb Time", "ms", 1, 3000, 100, 1000, "DSPParams", "DX8ReverbTime"},
    {8, "DX8 HF Ratio", "", 0.001f, 0.999f, 0.1f, 0.5f, "DSPParams", "DX8ReverbHFRatio"},
    {9, "DX8 Reverb Mix", "dB", -96, 0, 3, -10, "DSPParams", "DX8ReverbMix"},
    {10, "I3DL2 Room", "mB", -10000, 0, 500, -1000, "DSPParams", "I3DL2Room"},
    {11, "I3DL2 Decay", "s", 0.1f, 20, 0.5f, 1.49f, "DSPParams", "I3DL2DecayTime"},
    {12, "I3DL2 Diffusion", "%", 0, 100, 5, 100, "DSPParams", "I3DL2Diffusion"},
    {13, "I3DL2 Density", "%", 0, 100, 5, 100, "DSPParams", "I3DL2Density"},
    {14, "Echo Delay", "ms", 10, 2000, 50, 300, "DSPParams", "EchoDelay"},
    {15, "Echo Feedback", "%", 0, 90, 5, 40, "DSPParams", "EchoFeedback"},
    {16, "Echo Mix", "%", 0, 100, 5, 30, "DSPParams", "EchoMix"},
    {17, "EQ Preamp", "dB", -15, 0, 1, 0, "DSPParams", "EQPreamp"},
    {18, "EQ Bass", "dB", -15, 15, 1, 0, "DSPParams", "EQBass"},
    {19, "EQ Mid", "dB", -15, 15, 1, 0, "DSPParams", "EQMid"},
    {20, "EQ Treble", "dB", -15, 15, 1, 0, "DSPParams", "EQTreble"},
    {21, "Comp Threshold", "dB", -60, 0, 3, -20, "DSPParams", "CompThreshold"},
    {22, "Comp Ratio", ":1", 1, 20, 1, 4, "DSPParams", "CompRatio"},
    {23, "Comp Attack", "ms", 0.01f, 500, 10, 20, "DSPParams", "CompAttack"},
    {24, "Comp Release", "ms", 10, 2000, 50, 200, "DSPParams", "CompRelease"},
    {25, "Comp Gain", "dB", -20, 20, 1, 0, "DSPParams", "CompGain"},
    {26, "Stereo Width", "%", 0, 200, 10, 100, "DSPParams", "StereoWidth"},
    {27, "Center Cancel", "%", -100, 100, 10, 0, "DSPParams", "CenterCancel"},
    {28, "Conv Mix", "%", 0, 100, 5, 50, "DSPParams", "ConvolutionMix"},
    {29, "Conv Gain", "dB", -20, 20, 1, 0, "DSPParams", "ConvolutionGain"},
    {30, "3D Blend", "%", 0, 100, 5, 100, "DSPParams", "SpatialBlend"},
    {31, "3D Width", " deg", 15, 90, 5, 45, "DSPParams", "SpatialWidth"},
    {32, "3D Rotation", " deg", -180, 180, 5, 0, "DSPParams", "SpatialRotation"},
    {33, "3D Mode", "", 0, 1, 1, 0, "DSPParams", "SpatialMode"},
    {34, "3D Rear Speaker", "", 0, 1, 1, 1, "DSPParams", "SpatialRearCenter"},
    {35, "3D Listener X", "", -50, 50, 1, 0, "DSPParams", "SpatialX"},
    {36, "3D Listener Y", "", -50, 50, 1, 0, "DSPParams", "SpatialY"},
    {37, "3D Listener Z", "", -50, 50, 1, 0, "DSPParams", "SpatialZ"},
}};

struct ValueStore {
  ValueStore() {
    for (int i = 0; i < kEffectParamCount; ++i) values[i].store(kTable[i].defaultValue);
  }
  std::array<std::atomic<float>, kEffectParamCount> values;
};

std::array<std::atomic<float>, kEffectParamCount>& Values() {
  static ValueStore store;
  return store.values;
}

}  // namespace

const std::array<EffectParamInfo, kEffectParamCount>& EffectParamTable() { return kTable; }

void SetEffectParam(int id, float value) {
  if (id < 0 || id >= kEffectParamCount) return;
  const EffectParamInfo& info = kTable[id];
  if (!(value == value)) value = info.defaultValue;  // NaN
  Values()[id].store(std::clamp(value, info.minValue, info.maxValue));
}

float GetEffectParam(int id) {
  if (id < 0 || id >= kEffectParamCount) return 0.0f;
  return Values()[id].load();
}

void ResetEffectParamValues() {
  for (int i = 0; i < kEffectParamCount; ++i) Values()[i].store(kTable[i].defaultValue);
}

}  // namespace sonavik
