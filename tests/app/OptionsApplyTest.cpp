// The Options dialog's OK without the dialog: field rules, the immediate effects and the
// settings file, on the engine's "No sound" device.
#include <gtest/gtest.h>

#include "../PlayerHarness.h"
#include "effects/EffectCycle.h"
#include "effects/EffectParams.h"
#include "player/OptionsApply.h"
#include "storage/IniFile.h"

namespace sonavik::test {
namespace {

class OptionsApplyTest : public PlayerHarness {
 protected:
  void TearDown() override {
    SetLanguage("en");
    PlayerHarness::TearDown();
  }
};

TEST(OptionsFieldTest, IntegerFieldsAndCharacterCuts) {
  struct Case {
    const char* text;
    bool ok;
    long long value;
  } cases[] = {{"42", true, 42}, {" -7 ", true, -7}, {"+5", true, 5}, {"", false, 0},
               {"12ab", false, 0}, {"1.5", false, 0}, {"-", false, 0}, {"99999999999999999999", false, 0}};
  for (const Case& c : cases) {
    long long value = 0;
    EXPECT_EQ(ParseIntField(c.text, &value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  EXPECT_EQ(FirstChars("abcdef", 3), "abc");
  EXPECT_EQ(FirstChars("\xC3\xA9t\xC3\xA9", 2), "\xC3\xA9t");  // never cuts inside a character
  EXPECT_EQ(FirstChars("ab", 5), "ab");
}

TEST_F(OptionsApplyTest, OutOfRangeNumbersLeaveTheirSettingAndValidOnesAreTaken) {
  AppSettings& s = Settings();
  const AppSettings before = s;
  OptionsValues v = ReadOptions();
  v.sequenceMs = "300";       // above 200
  v.seekWindowMs = "abc";
  v.overlapMs = "-1";
  v.eqBass = "10";            // below 20 Hz
  v.eqMid = "5001";
  v.eqTreble = "20000";       // the upper bound itself is taken
  v.aaFilterLength = "4";
  v.maxVoices = "0";
  v.tonalityLimit = "20001";
  v.cacheLimitMB = "-5";      // not an unsigned number
  v.rewindOnPauseMs = "-250"; // negative becomes 0
  v.checkHours = "169";
  v.cleanAfterDays = "0";
  ApplyOptions(v, {});
  EXPECT_EQ(s.sequenceMs, before.sequenceMs);
  EXPECT_EQ(s.seekWindowMs, before.seekWindowMs);
  EXPECT_EQ(s.overlapMs, before.overlapMs);
  EXPECT_EQ(s.eqBassFreq, before.eqBassFreq);
  EXPECT_EQ(s.eqMidFreq, before.eqMidFreq);
  EXPECT_EQ(s.eqTrebleFreq, 20000.0);
  EXPECT_EQ(s.aaFilterLength, before.aaFilterLength);
  EXPECT_EQ(s.maxVoices, before.maxVoices);
  EXPECT_EQ(s.tonalityLimit, before.tonalityLimit);
  EXPECT_EQ(s.cacheLimitMB, before.cacheLimitMB);
  EXPECT_EQ(s.rewindOnPauseMs, 0);
  EXPECT_EQ(s.checkHours, before.checkHours);
  EXPECT_EQ(s.cleanAfterDays, before.cleanAfterDays);

  v.sequenceMs = "150";
  v.eqBass = "120";
  v.aaFilterLength = "64";
  v.maxVoices = "1000";
  v.cacheLimitMB = "250";
  v.apiKey = std::string(600, 'k');
  v.checkFeeds = true;
  v.checkHours = "168";
  v.quietWhilePlaying = false;
  v.cleanHeardDownloads = true;
  v.cleanAfterDays = " 7 ";
  ApplyOptions(v, {});
  EXPECT_EQ(s.sequenceMs, 150);
  EXPECT_EQ(s.eqBassFreq, 120.0);
  EXPECT_EQ(s.aaFilterLength, 64);
  EXPECT_EQ(s.maxVoices, 1000);
  EXPECT_EQ(s.cacheLimitMB, 250);
  EXPECT_EQ(s.apiKey.size(), 512u);
  EXPECT_TRUE(s.checkFeeds);
  EXPECT_EQ(s.checkHours, 168);
  EXPECT_FALSE(s.quietWhilePlaying);
  EXPECT_TRUE(s.cleanHeardDownloads);
  EXPECT_EQ(s.cleanAfterDays, 7);
}

TEST_F(OptionsApplyTest, ImmediateEffects) {
  AppSettings& s = Settings();
  // The volume ceiling: 250 % falls to 100 % once amplification is off.
  s.allowAmplify = true;
  SetEffectParam(0, 2.5f);
  ASSERT_FLOAT_EQ(Playback().volume, 2.5f);
  OptionsValues v = ReadOptions();
  v.allowAmplify = false;
  // The current seek unit (1 second) is unticked: the first ticked unit takes over.
  s.seekUnitEnabled.fill(false);
  s.seekUnitEnabled[0] = true;
  s.currentSeek = 0;
  v.seekUnits.fill(false);
  v.seekUnits[3] = v.seekUnits[9] = true;
  // The current adjustable effect (tempo) leaves the cycle: the first one left becomes current.
  s.streamEffectInCycle = {true, true, true, false};
  SetCurrentEffectParam(2);
  v.streamEffects = {false, true, false, false};
  // Engine configuration goes to the engine at once.
  v.bufferSizeIndex = 4;    // 1000 ms
  v.updatePeriodIndex = 1;  // 10 ms
  ApplyOptions(v, {});
  EXPECT_FLOAT_EQ(Playback().volume, 1.0f);
  EXPECT_EQ(s.currentSeek, 3);
  EXPECT_EQ(CurrentEffectParam(), 1);
  EXPECT_EQ(audio::GetConfig(audio::Config::Buffer), 1000);
  EXPECT_EQ(audio::GetConfig(audio::Config::UpdatePeriod), 10);
  EXPECT_EQ(s.bufferSize, 1000);
}

TEST_F(OptionsApplyTest, FileTypeHooksRunOnlyWhenTheBoxChanges) {
  int registered = 0, unregistered = 0;
  const OptionsHooks hooks{[&] { ++registered; }, [&] { ++unregistered; }};
  OptionsValues v = ReadOptions();
  ApplyOptions(v, hooks);
  v.registerFileTypes = true;
  ApplyOptions(v, hooks);
  ApplyOptions(v, hooks);
  v.registerFileTypes = false;
  ApplyOptions(v, hooks);
  EXPECT_EQ(registered, 1);
  EXPECT_EQ(unregistered, 1);
}

TEST_F(OptionsApplyTest, UnchangedFieldsKeepEverySettingAndStoredFallbacksShow) {
  AppSettings& s = Settings();
  s.rememberPosMinutes = 7;  // not in the list: the dialog shows "Off"
  s.recordingBitrate = 100;  // not in the list: the dialog shows 192 kbps
  s.bufferSize = 400;        // not in the list: nothing selected, the value is kept
  const OptionsValues v = ReadOptions();
  EXPECT_EQ(v.rememberPosIndex, 0);
  EXPECT_EQ(kBitrateChoices[v.bitrateIndex], 192);
  EXPECT_EQ(v.bufferSizeIndex, -1);
  ApplyOptions(v, {});
  EXPECT_EQ(s.rememberPosMinutes, 0);
  EXPECT_EQ(s.recordingBitrate, 192);
  EXPECT_EQ(s.bufferSize, 400);
}

TEST_F(OptionsApplyTest, LanguageSwitchAndTheSettingsFile) {
  OptionsValues v = ReadOptions();
  v.language = "fr";
  v.volumeStepIndex = 3;  // 10%
  v.recordingFormat = 2;
  v.speech[0] = true;
  v.soundFont = "/music/fonts/piano.sf2";
  OptionsOutcome outcome = ApplyOptions(v, {});
  EXPECT_TRUE(outcome.languageChanged);
  EXPECT_TRUE(outcome.saved);
  EXPECT_EQ(CurrentLanguage(), "fr");
  EXPECT_NE(Tr("Order reset to alphabetical"), "Order reset to alphabetical");
  IniFile ini = ReadSettingsFile();
  EXPECT_EQ(ini.GetString("General", "Language", "", 8), "fr");
  EXPECT_EQ(ini.GetString("Recording", "Format", "", 8), "2");
  EXPECT_EQ(ini.GetString("Speech", "TrackChange", "", 8), "1");
  EXPECT_EQ(ini.GetString("MIDI", "SoundFont", "", 260), "/music/fonts/piano.sf2");
  EXPECT_DOUBLE_EQ(Settings().volumeStep, 0.10);
  // The same language again is no change.
  EXPECT_FALSE(ApplyOptions(v, {}).languageChanged);
}

}  // namespace
}  // namespace sonavik::test
