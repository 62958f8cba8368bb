#pragma once
// The table of the 38 effect parameters: display name, unit suffix, limits, step, default,
// effect group and where each is stored, and the store of their values. Ids 0-3 are the
// stream effects (volume factor, pitch in semitones, tempo in percent, rate factor), 4-37
// the parameters of the DSP effects and 3D audio.
//
// Threads. SetEffectParam and the hooks run on the GUI thread (or the single thread of the
// render command); GetEffectParam is safe on any thread, the audio thread included: each
// value is one atomic float, so a reader sees either the old or the new value.
#include <array>
#include <string_view>

namespace sonavik {

constexpr int kEffectParamCount = 38;

struct EffectParamInfo {
  int id;
  std::string_view name;    // spoken and shown, untranslated
  std::string_view suffix;  // unit appended to the value, may be empty
  float minValue;
  float maxValue;
  float step;
  float defaultValue;
  std::string_view iniSection;
  std::string_view iniKey;
  int group;  // -1 stream effect, else the DSP effect group (DspGroup, EffectChain.h)
};

const std::array<EffectParamInfo, kEffectParamCount>& EffectParamTable();

// Where the stream effects (ids 0-3) take effect. The transport installs these (it owns the
// playing channel and its tempo processor); without them the values are only stored.
struct StreamEffectHooks {
  void (*apply)(int id, float value) = nullptr;  // after the value was stored
  bool (*isLive)() = nullptr;                     // a live stream is playing
};
void InstallStreamEffectHooks(const StreamEffectHooks& hooks);
// True when the installed hook says a live stream plays.
bool IsLiveStreamPlaying();

// The upper bound of a parameter: the row maximum, for Volume 4 with [Playback]
// AllowAmplify on and 1 without.
float EffectParamUpperBound(int id);

// Stores the value clamped to [minimum, upper bound] and applies it: ids 0-3 through the
// stream-effect hook, 4-25, 33 and 34 to the running effect (UpdateRunningEffect); the
// DSP procedures read the others at their next call. Ids outside 0-37 are ignored; NaN
// stores the default. GUI thread.
void SetEffectParam(int id, float value);
// 0 for an id outside 0-37. Any thread (the audio thread included).
float GetEffectParam(int id);
// All 38 values back to their defaults.
void ResetEffectParamValues();

}  // namespace sonavik
