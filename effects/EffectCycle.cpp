/*
 * Walks through the effect parameters that can be adjusted now and turns key presses into new
 * values in the parameter store. The functions share one index, currentParam, which the key
 * commands check against a freshly built list, because an effect may have been switched off since
 * the last key. Cycling moves the index along that list; adjusting, resetting and jumping to a
 * limit go through PrepareCurrentParam, then SetEffectParam, then the announcement. The spoken
 * text is read back from the store, so it gives the value after clamping.
 */
#include "effects/EffectCycle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "effects/EffectChain.h"
#include "effects/EffectParams.h"
#include "i18n/Translate.h"
#include "speech/Speech.h"
#include "storage/Settings.h"

namespace sonavik {

namespace {

constexpr int kVolumeId = 0;
constexpr int kTempoId = 2;
constexpr int kRateId = 3;
constexpr int kRotationId = 32;
constexpr int kModeId = 33;
constexpr int kRearSpeakerId = 34;
constexpr float kSemitone = 1.0594631f;
constexpr const char* kStreamEffectNames[kStreamEffectCount] = {"Volume", "Pitch", "Tempo", "Rate"};

int currentParam = kVolumeId;  // GUI thread

// The reverb rows of each algorithm: 1 Freeverb 4-6, 2 DX8 7-9, 3 I3DL2 10-13.
bool IsReverbRowOfAlgorithm(int id, int algorithm) {
  switch (algorithm) {
    case 1: return id >= 4 && id <= 6;
    case 2: return id >= 7 && id <= 9;
    case 3: return id >= 10 && id <= 13;
    default: return false;
  }
}

// The entry shared by Adjust, Reset, Min and Max: false when there is nothing to do (an
// empty list, or a live stream refusing Tempo and Rate, which is said).
bool PrepareCurrentParam() {
  const std::vector<int> available = AvailableEffectParams();
  if (available.empty()) return false;
  // The index may name a row whose effect was switched off since the last key; fall back to the
  // first one on offer.
  if (std::find(available.begin(), available.end(), currentParam) == available.end()) currentParam = available[0];
  if ((currentParam == kTempoId || currentParam == kRateId) && IsLiveStreamPlaying()) {
    Speak(Tr("Not available for live streams"));
    return false;
  }
  return true;
}

void SetAndAnnounce(float value) {
  SetEffectParam(currentParam, value);
  AnnounceEffectParam();
}

}  // namespace

// Follows table order, which CycleEffectParam relies on for its neighbours. With only Volume in
// the cycle, Freeverb chosen and echo on, the result is 0, 4, 5, 6, 14, 15, 16.
std::vector<int> AvailableEffectParams() {
  const AppSettings& s = Settings();
  std::vector<int> ids;
  for (const EffectParamInfo& info : EffectParamTable()) {
    if (info.group < 0) {
      if (s.streamEffectInCycle[info.id]) ids.push_back(info.id);
    } else if (info.group == kGroupReverb) {
      if (IsReverbRowOfAlgorithm(info.id, ReverbAlgorithm())) ids.push_back(info.id);
    } else if (IsDspEffectEnabled(info.group)) {
      ids.push_back(info.id);
    }
  }
  return ids;
}

int CurrentEffectParam() { return currentParam; }

// Accepts an id that is not adjustable at the moment; the next key then falls back to the first
// available row.
void SetCurrentEffectParam(int id) {
  if (id >= 0 && id < kEffectParamCount) currentParam = id;
}

void CycleEffectParam(int direction) {
  const std::vector<int> available = AvailableEffectParams();
  if (available.empty()) {
    Speak(Tr("No parameters available"));
    return;
  }
  const auto found = std::find(available.begin(), available.end(), currentParam);
  // When the current row is no longer in the list, either direction lands on the first entry.
  int position = 0;
  if (found != available.end()) {
    position = std::clamp(static_cast<int>(found - available.begin()) + direction, 0,
                          static_cast<int>(available.size()) - 1);
  }
  currentParam = available[position];
  AnnounceEffectParam();
}

void AdjustEffectParam(int direction) {
  if (!PrepareCurrentParam()) return;
  const EffectParamInfo& row = EffectParamTable()[currentParam];
  const float low = row.minValue;
  const float high = EffectParamUpperBound(currentParam);
  const float step = currentParam == kVolumeId ? static_cast<float>(Settings().volumeStep) : row.step;
  float v = GetEffectParam(currentParam);
  if (currentParam == kRateId && Settings().rateStepMode == 1) {
    v = direction > 0 ? v * kSemitone : v / kSemitone;
    v = std::clamp(v, low, high);
  } else {
    v += static_cast<float>(direction) * step;
    if (currentParam == kRotationId) {
      // The range is a full circle, so both ends are the same angle and the period is 360: 180
      // plus 5 gives 185, which becomes -175.
      const float period = row.maxValue - row.minValue;
      while (v > row.maxValue) v -= period;
      while (v < row.minValue) v += period;
    } else if (currentParam == kModeId || currentParam == kRearSpeakerId) {
      // Here the two ends are distinct values, so the period needs one extra step: 1 - 0 + 1 = 2.
      // Going up from 1 gives 2, which wraps to 0; going down from 0 gives -1, which wraps to 1.
      // Either key therefore flips the switch.
      const float period = row.maxValue - row.minValue + row.step;
      while (v > row.maxValue) v -= period;
      while (v < row.minValue) v += period;
    } else {
      // Clamping can leave the step grid: DX8 Reverb Time stepped down from 100 stops at 1, and
      // the next step up gives 101.
      v = std::clamp(v, low, high);
    }
  }
  SetAndAnnounce(v);
}

void ResetEffectParam() {
  if (PrepareCurrentParam()) SetAndAnnounce(EffectParamTable()[currentParam].defaultValue);
}

void SetEffectParamToMin() {
  if (PrepareCurrentParam()) SetAndAnnounce(EffectParamTable()[currentParam].minValue);
}

void SetEffectParamToMax() {
  if (PrepareCurrentParam()) SetAndAnnounce(EffectParamUpperBound(currentParam));
}

void ToggleStreamEffect(int index) {
  if (index < 0 || index >= kStreamEffectCount) return;
  bool& member = Settings().streamEffectInCycle[index];
  member = !member;
  Speak(std::string(kStreamEffectNames[index]) + (member ? " enabled" : " disabled"));
}

std::string EffectParamAnnouncement(int id) {
  if (id < 0 || id >= kEffectParamCount) return {};
  const EffectParamInfo& row = EffectParamTable()[id];
  const std::string name(row.name);
  const std::string suffix(row.suffix);
  const float value = GetEffectParam(id);
  char text[64];
  switch (id) {
    case 0:
      // Adding 0.5 before the cast rounds to the nearest percent; plain truncation could speak a
      // value stored just under 0.29 as 28.
      std::snprintf(text, sizeof text, "%s %d%s", name.c_str(), static_cast<int>(value * 100.0f + 0.5f),
                    suffix.c_str());
      break;
    case 1:
    case 18:
    case 19:
    case 20: std::snprintf(text, sizeof text, "%s %+.0f%s", name.c_str(), value, suffix.c_str()); break;
    case 3: std::snprintf(text, sizeof text, "%s %.2f%s", name.c_str(), value, suffix.c_str()); break;
    // Below one the whole-number form would say 0 for every ratio and 0 or 1 s for short decays.
    case 8: std::snprintf(text, sizeof text, "%s %.2f%s", name.c_str(), value, suffix.c_str()); break;
    case 11: std::snprintf(text, sizeof text, "%s %.1f%s", name.c_str(), value, suffix.c_str()); break;
    case kModeId: std::snprintf(text, sizeof text, "3D Mode: %s", value >= 0.5f ? "5.1 Surround" : "Binaural"); break;
    case kRearSpeakerId: std::snprintf(text, sizeof text, "3D Rear Speaker: %s", value >= 0.5f ? "On" : "Off"); break;
    default: std::snprintf(text, sizeof text, "%s %.0f%s", name.c_str(), value, suffix.c_str()); break;
  }
  return text;
}

void AnnounceEffectParam() {
  if (!Settings().speakEffect) return;
  Speak(EffectParamAnnouncement(currentParam));
}

// Keeps a valid index, otherwise takes the lowest member: a stored 2 with only Pitch and Rate in
// the cycle becomes 1. This is the index in the settings, separate from currentParam.
void ValidateStoredEffectIndex() {
  AppSettings& s = Settings();
  if (s.currentEffect >= 0 && s.currentEffect < kStreamEffectCount && s.streamEffectInCycle[s.currentEffect]) return;
  s.currentEffect = 0;
  for (int i = 0; i < kStreamEffectCount; ++i) {
    if (s.streamEffectInCycle[i]) {
      s.currentEffect = i;
      break;
    }
  }
}

}  // namespace sonavik
