#pragma once
// Effect presets: named snapshots of the sound settings (which stream effects are in the
// parameter cycle, pitch, tempo, rate, the reverb algorithm, the DSP switches and every
// parameter value except Volume), kept in the settings file:
//   [Presets]       Count, Name0 ... in creation order
//   [Preset_name]   StreamEnabled0-3, Pitch, Tempo, Rate, ReverbAlgorithm, DSPEnabled0-7,
//                   Param1 ... Param37
// Names are compared exactly (case-sensitive). Every operation reads and writes the file
// through the settings store, so other sections are kept.
//
// Threads: GUI thread only.
#include <string>
#include <string_view>
#include <vector>

namespace sonavik {

constexpr size_t kPresetNameMaxChars = 127;
constexpr int kPresetMenuMax = 100;  // names listed in the menu

// At most 127 characters, blanks and tabs trimmed at both ends, and CR, LF, "=", "[" and
// "]" each replaced by "_". Empty when nothing is left.
std::string CleanPresetName(std::string_view name);

// The stored names in order; empty entries are skipped.
std::vector<std::string> ListPresetNames();

// Applies a preset: false (nothing changed) when it does not exist. Keys missing from the
// preset keep the current values.
bool LoadPreset(const std::string& name);
// Writes the current settings under `name` (replacing a preset of that name) and appends
// the name to the list when it is new. False when the settings file could not be written.
bool SavePreset(const std::string& name);
// Removes the preset and its list entries; true when the name was listed and the list
// was written back.
bool DeletePreset(const std::string& name);
// Replaces the stored list of names.
bool WritePresetNames(const std::vector<std::string>& names);

}  // namespace sonavik
