#pragma once
// The table of the 38 effect parameters: display name, unit suffix, limits, step, default
// and where each is stored. Values are atomics, because the audio thread reads them.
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
};

const std::array<EffectParamInfo, kEffectParamCount>& EffectParamTable();

// Clamps to the parameter's limits; ids outside 0-37 are ignored. Any thread.
void SetEffectParam(int id, float value);
// 0 for an id outside 0-37. Any thread (the audio thread included).
float GetEffectParam(int id);
// All 38 values back to their defaults.
void ResetEffectParamValues();

}  // namespace sonavik
