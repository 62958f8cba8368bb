/*
 * Saves, loads and deletes named effect presets in the settings file. Each preset has its own
 * section, and a separate numbered list holds the names, so saving and deleting change both within
 * one UpdateSettingsFile call. Loading reads the file once, sets the switches and then sends the
 * values through SetEffectParam, which clamps them and updates running effects. Volume is left as
 * it is.
 */
#include "effects/Presets.h"

#include <algorithm>
#include <cctype>

#include "effects/EffectChain.h"
#include "effects/EffectParams.h"
#include "platform/Utf.h"
#include "storage/IniFile.h"
#include "storage/Settings.h"

namespace sonavik {

namespace {

constexpr const char* kListSection = "Presets";
constexpr int kFirstPresetParam = 1;  // Volume is not part of a preset

// Uses the name as given; callers pass one that went through CleanPresetName, which replaces
// brackets and line breaks.
std::string SectionOf(const std::string& name) { return "Preset_" + name; }

std::string Indexed(const char* key, size_t index) { return key + std::to_string(index); }

// The index of a "Name%d" key (keys compare case-insensitively), else -1.
int NameKeyIndex(const std::string& key) {
  if (key.size() < 5) return -1;
  for (size_t i = 0; i < 4; ++i) {
    if (std::tolower(static_cast<unsigned char>(key[i])) != "name"[i]) return -1;
  }
  const int index = ParseProfileInt(std::string_view(key).substr(4), -1);
  // The round trip accepts only the spelling WriteNames produces: Name7 gives 7, but Name07 parses
  // to 7, differs from "7" and is rejected.
  return index >= 0 && key.substr(4) == std::to_string(index) ? index : -1;
}

std::vector<std::string> ReadNames(const IniFile& ini) {
  // A damaged Count must not make us probe billions of keys: read no further than the
  // highest "Name%d" that exists.
  int highest = -1;
  for (const std::string& key : ini.Keys(kListSection)) highest = std::max(highest, NameKeyIndex(key));
  // With Name0 to Name2 present, a Count of 1000000000 reads three entries; with no names at all
  // the limit is 0. A negative Count makes the loop read nothing.
  const int count = std::min(ini.GetInt(kListSection, "Count", 0), highest + 1);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    std::string name = ini.GetString(kListSection, Indexed("Name", static_cast<size_t>(i)), "", kPresetNameMaxChars + 1);
    // Gaps are skipped, so a position in the result can differ from the number in the key.
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

// Numbers the names afresh from 0, which closes gaps left by a deletion: removing B from A, B, C
// leaves Name0=A, Name1=C and Count=2.
void WriteNames(IniFile& ini, const std::vector<std::string>& names) {
  // Every old NameN goes, also those beyond a damaged Count.
  for (const std::string& key : ini.Keys(kListSection)) {
    if (NameKeyIndex(key) >= 0) ini.RemoveKey(kListSection, key);
  }
  ini.Set(kListSection, "Count", std::to_string(names.size()));
  for (size_t i = 0; i < names.size(); ++i) ini.Set(kListSection, Indexed("Name", i), names[i]);
}

bool ReadFlag(const IniFile& ini, const std::string& section, const std::string& key, bool current) {
  return ini.GetInt(section, key, current ? 1 : 0) != 0;
}

}  // namespace

// Cuts to length before trimming, so the result may be shorter than the limit. For example, "  My
// [Mix]=1 " becomes "My _Mix__1", and a name of only blanks comes back empty.
std::string CleanPresetName(std::string_view name) {
  std::string text = TruncateUtf16Units(name, kPresetNameMaxChars);
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  text = text.substr(first, last - first + 1);
  for (char& c : text) {
    if (c == '\r' || c == '\n' || c == '=' || c == '[' || c == ']') c = '_';
  }
  return text;
}

std::vector<std::string> ListPresetNames() { return ReadNames(ReadSettingsFile()); }

bool LoadPreset(const std::string& name) {
  const IniFile ini = ReadSettingsFile();
  const std::string section = SectionOf(name);
  // SavePreset always writes Pitch, so its absence means there is no such preset; nothing has been
  // changed yet at this point.
  if (!ini.Get(section, "Pitch")) return false;
  AppSettings& s = Settings();

  // Pitch, tempo and rate are applied with the other parameters below; a ParamN key, when
  // present, has the last word.
  float values[kEffectParamCount];
  // Current values are the fallback for a missing ParamN key, except that pitch, tempo and rate
  // fall back to the named keys and then to neutral 0, 0 and 1.
  for (int id = 0; id < kEffectParamCount; ++id) values[id] = GetEffectParam(id);
  values[1] = static_cast<float>(ParseDecimal(ini.GetString(section, "Pitch", "0", 64)));
  values[2] = static_cast<float>(ParseDecimal(ini.GetString(section, "Tempo", "0", 64)));
  values[3] = static_cast<float>(ParseDecimal(ini.GetString(section, "Rate", "1", 64)));

  for (size_t i = 0; i < kStreamEffectCount; ++i) {
    s.streamEffectInCycle[i] = ReadFlag(ini, section, Indexed("StreamEnabled", i), s.streamEffectInCycle[i]);
  }
  SetReverbAlgorithm(std::clamp(ini.GetInt(section, "ReverbAlgorithm", ReverbAlgorithm()), 0, 3));
  // Starts at 1 because group 0 is the reverb, already set from ReverbAlgorithm; the saved
  // DSPEnabled0 is not read.
  for (size_t group = 1; group < kDspEffectCount; ++group) {
    const int g = static_cast<int>(group);
    SetDspEffectEnabled(g, ReadFlag(ini, section, Indexed("DSPEnabled", group), IsDspEffectEnabled(g)));
  }
  for (int id = kFirstPresetParam; id < kEffectParamCount; ++id) {
    const std::string text = ini.GetString(section, Indexed("Param", static_cast<size_t>(id)), "", 64);
    SetEffectParam(id, text.empty() ? values[id] : static_cast<float>(ParseDecimal(text)));
  }
  return true;
}

bool SavePreset(const std::string& name) {
  const AppSettings& s = Settings();
  return UpdateSettingsFile([&](IniFile& ini) {
    const std::string section = SectionOf(name);
    for (size_t i = 0; i < kStreamEffectCount; ++i) {
      ini.Set(section, Indexed("StreamEnabled", i), s.streamEffectInCycle[i] ? "1" : "0");
    }
    ini.Set(section, "Pitch", FormatFixed(GetEffectParam(1), 4));
    ini.Set(section, "Tempo", FormatFixed(GetEffectParam(2), 4));
    ini.Set(section, "Rate", FormatFixed(GetEffectParam(3), 4));
    ini.Set(section, "ReverbAlgorithm", std::to_string(ReverbAlgorithm()));
    for (size_t group = 0; group < kDspEffectCount; ++group) {
      ini.Set(section, Indexed("DSPEnabled", group), IsDspEffectEnabled(static_cast<int>(group)) ? "1" : "0");
    }
    for (int id = kFirstPresetParam; id < kEffectParamCount; ++id) {
      ini.Set(section, Indexed("Param", static_cast<size_t>(id)), FormatFixed(GetEffectParam(id), 6));
    }
    std::vector<std::string> names = ReadNames(ini);
    // Saving over an existing preset keeps its place in the list.
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
      WriteNames(ini, names);
    }
  });
}

bool DeletePreset(const std::string& name) {
  bool listed = false;
  const bool written = UpdateSettingsFile([&](IniFile& ini) {
    ini.RemoveSection(SectionOf(name));
    std::vector<std::string> names = ReadNames(ini);
    const auto end = std::remove(names.begin(), names.end(), name);
    // Must be worked out before the erase, which invalidates the iterator. The section is removed
    // even for an unlisted name, but the function then returns false.
    listed = end != names.end();
    names.erase(end, names.end());
    if (listed) WriteNames(ini, names);
  });
  return listed && written;
}

// Replaces just the list; the preset sections themselves stay untouched.
bool WritePresetNames(const std::vector<std::string>& names) {
  return UpdateSettingsFile([&](IniFile& ini) { WriteNames(ini, names); });
}

}  // namespace sonavik
