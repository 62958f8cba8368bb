// Effect presets in a real settings file: name cleaning, save and load round trip, keys
// missing from a preset, overwrite, delete and a long list.
#include "effects/Presets.h"

#include "EffectStateFixture.h"
#include "storage/IniFile.h"

namespace sonavik {
namespace {

using Strings = std::vector<std::string>;

// Puts the settings file beside the preset functions, so a test can check the stored keys as well
// as the values that come back.
class PresetTest : public test::EffectStateTest {
 protected:
  IniFile File() { return ReadSettingsFile(); }
};

// Brackets, equals signs and line breaks are syntax in the settings file, so each becomes one
// underscore; a carriage return plus line feed gives two. Spaces and tabs at the ends go, and a
// name made of nothing else ends up empty. The limit of 127 counts characters, not bytes: 126
// letters plus the accented one stay, and the exclamation mark is cut.
TEST(PresetNames, AreCleaned) {
  const struct {
    std::string typed;
    std::string stored;
  } cases[] = {
      {"Talk [slow]", "Talk _slow_"},
      {" \tSpeech=fast \t", "Speech_fast"},
      {"two\r\nlines", "two__lines"},
      {"  \t ", ""},
      {"Éclat ü", "Éclat ü"},
      {std::string(130, 'a'), std::string(127, 'a')},
      {std::string(126, 'a') + "é!", std::string(126, 'a') + "é"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPresetName(c.typed), c.stored) << c.typed;
}

TEST_F(PresetTest, SavedSettingsComeBackAndVolumeStaysOut) {
  Settings().streamEffectInCycle = {true, true, true, false};
  SetEffectParam(1, 2.0f);
  SetEffectParam(2, 20.0f);
  SetEffectParam(3, 1.25f);
  SetReverbAlgorithm(3);
  SetDspEffectEnabled(kGroupEcho, true);
  SetDspEffectEnabled(kGroup3d, true);
  SetEffectParam(8, 0.123f);
  SetEffectParam(14, 500.0f);
  SetEffectParam(33, 1.0f);
  // Volume is 0.8 when saving and 0.4 before loading, so a preset that carried it would fail the
  // last check of parameter 0.
  SetEffectParam(0, 0.8f);
  const std::string name = CleanPresetName("Talk [slow]");
  ASSERT_TRUE(SavePreset(name));

  const IniFile ini = File();
  EXPECT_EQ(ini.Get("Presets", "Count"), "1");
  EXPECT_EQ(ini.Get("Presets", "Name0"), "Talk _slow_");
  EXPECT_EQ(ini.Get("Preset_Talk _slow_", "Tempo"), "20.0000");
  EXPECT_EQ(ini.Get("Preset_Talk _slow_", "Param8"), "0.123000");
  EXPECT_EQ(ini.Get("Preset_Talk _slow_", "DSPEnabled0"), "1");
  EXPECT_EQ(ini.Get("Preset_Talk _slow_", "StreamEnabled3"), "0");
  EXPECT_FALSE(ini.Get("Preset_Talk _slow_", "Param0"));

  // Everything back to the defaults, volume elsewhere: loading restores all but volume.
  Settings() = AppSettings{};
  ResetEffectParamValues();
  SetEffectParam(0, 0.4f);
  ASSERT_TRUE(LoadPreset("Talk _slow_"));
  EXPECT_EQ(Settings().streamEffectInCycle, (std::array<bool, 4>{true, true, true, false}));
  EXPECT_FLOAT_EQ(GetEffectParam(1), 2.0f);
  EXPECT_FLOAT_EQ(GetEffectParam(2), 20.0f);
  EXPECT_FLOAT_EQ(GetEffectParam(3), 1.25f);
  EXPECT_EQ(Playback().tempo, 20.0f);  // applied through the transport
  EXPECT_EQ(ReverbAlgorithm(), 3);
  EXPECT_TRUE(IsDspEffectEnabled(kGroupEcho));
  EXPECT_TRUE(IsDspEffectEnabled(kGroup3d));
  // This group was off when the preset was saved, so a load that simply switched every group on
  // would fail here.
  EXPECT_FALSE(IsDspEffectEnabled(kGroupEq));
  EXPECT_FLOAT_EQ(GetEffectParam(8), 0.123f);
  EXPECT_FLOAT_EQ(GetEffectParam(14), 500.0f);
  EXPECT_FLOAT_EQ(GetEffectParam(33), 1.0f);
  EXPECT_FLOAT_EQ(GetEffectParam(0), 0.4f);
  EXPECT_EQ(ListPresetNames(), Strings{"Talk _slow_"});
}

TEST_F(PresetTest, MissingPresetsAndKeysKeepTheCurrentValues) {
  SetEffectParam(2, 30.0f);
  SetEffectParam(14, 700.0f);
  SetDspEffectEnabled(kGroupEq, true);
  EXPECT_FALSE(LoadPreset("none"));
  EXPECT_FLOAT_EQ(GetEffectParam(2), 30.0f);

  // Only Pitch: tempo falls back to the key's default 0, everything else stays; a value
  // outside its range is clamped.
  test::WriteFile(SettingsPath(), "[Preset_bare]\nPitch=40\nParam15=-3\n");
  ASSERT_TRUE(LoadPreset("bare"));
  // The stored 40 is clamped to the upper limit 12, as -3 for parameter 15 is raised to 0 below.
  EXPECT_FLOAT_EQ(GetEffectParam(1), 12.0f);
  EXPECT_FLOAT_EQ(GetEffectParam(2), 0.0f);
  EXPECT_FLOAT_EQ(GetEffectParam(14), 700.0f);
  EXPECT_FLOAT_EQ(GetEffectParam(15), 0.0f);
  EXPECT_TRUE(IsDspEffectEnabled(kGroupEq));
}

TEST_F(PresetTest, OverwriteKeepsTheListAndDeleteRemovesOnlyThatName) {
  // A foreign section and a comment line stand in the file first, to show that saving and deleting
  // presets rewrite it without losing them.
  test::WriteFile(SettingsPath(), "; kept\n[Other]\nKey=value\n");
  SetEffectParam(2, 10.0f);
  ASSERT_TRUE(SavePreset("A"));
  ASSERT_TRUE(SavePreset("B"));
  ASSERT_TRUE(SavePreset("C"));
  SetEffectParam(2, 50.0f);
  ASSERT_TRUE(SavePreset("A"));
  EXPECT_EQ(ListPresetNames(), (Strings{"A", "B", "C"}));
  // Moves tempo away from 50, so the 50 read below can come only from the overwritten preset.
  SetEffectParam(2, 0.0f);
  ASSERT_TRUE(LoadPreset("A"));
  EXPECT_FLOAT_EQ(GetEffectParam(2), 50.0f);

  EXPECT_TRUE(DeletePreset("B"));
  EXPECT_FALSE(DeletePreset("B"));
  EXPECT_FALSE(DeletePreset("a"));  // names are compared exactly
  EXPECT_EQ(ListPresetNames(), (Strings{"A", "C"}));
  const IniFile ini = File();
  EXPECT_FALSE(ini.HasSection("Preset_B"));
  EXPECT_EQ(ini.Get("Presets", "Count"), "2");
  // C was Name2 before B went. The list is renumbered without a gap, and the key left over at its
  // end is removed.
  EXPECT_EQ(ini.Get("Presets", "Name1"), "C");
  EXPECT_FALSE(ini.Get("Presets", "Name2"));
  EXPECT_EQ(ini.Get("Other", "Key"), "value");
  EXPECT_NE(test::ReadFile(SettingsPath()).find("; kept"), std::string::npos);
}

TEST_F(PresetTest, ALongListKeepsItsOrderAndADamagedCountIsBounded) {
  Strings names;
  // Saving order differs from alphabetical order here, where "Preset 10" comes before "Preset 2",
  // so a sorted list would fail.
  for (int i = 0; i < 105; ++i) names.push_back("Preset " + std::to_string(i));
  for (const std::string& name : names) ASSERT_TRUE(SavePreset(name));
  EXPECT_EQ(ListPresetNames(), names);

  ASSERT_TRUE(UpdateSettingsFile([](IniFile& ini) {
    // Two billion still fits a signed 32-bit integer, so the count can be read as a valid number;
    // the listing has to be bounded by something else.
    ini.Set("Presets", "Count", "2000000000");
    ini.Set("Presets", "Name3", "");
  }));
  Strings expected = names;
  // A blank entry is skipped and does not end the list: the names at 4 to 104 must still follow.
  expected.erase(expected.begin() + 3);
  EXPECT_EQ(ListPresetNames(), expected);
  ASSERT_TRUE(WritePresetNames({"only"}));
  EXPECT_EQ(ListPresetNames(), Strings{"only"});
  // Name104 was the last key of the old list. Shrinking to one name must clear keys that far out,
  // even though Count was damaged before the write.
  EXPECT_FALSE(File().Get("Presets", "Name104"));
}

}  // namespace
}  // namespace sonavik
