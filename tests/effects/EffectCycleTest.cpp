// The parameter cycle: which parameters are offered, how each key changes the current one,
// what is spoken, and that the stream effects reach the player.
#include <functional>

#include "EffectStateFixture.h"

namespace sonavik {
namespace {

using Strings = std::vector<std::string>;

// Drives the effect parameter keys through their public functions and compares the spoken
// transcript, the stored values and the player state with what is expected. A parameter is offered
// when its cycle flag or its effect group is on, so tests first set the switches, then pick a
// current parameter, then press keys. Two tests walk tables of cases, and the rest check one state
// step by step. Settings and playback are shared globals that the fixture's SetUp restores, and
// Spoken() drains pending announcements, so reading it also marks where the next check begins.
class EffectCycleTest : public test::EffectStateTest {};

// Each case sets up a state, presses keys (as operations) and expects what is said, one
// utterance per key.
struct KeyCase {
  // Shown by SCOPED_TRACE, so a failure names its case.
  const char* name;
  // Runs after the reset and before the keys; what it does must stay silent, because its speech
  // would be compared too.
  std::function<void()> setup;
  std::function<void()> keys;
  // One entry per announcement. The texts must hold no comma, since the transcript is split at
  // commas before the comparison.
  Strings said;
};

// Semitone steps multiply the rate by 2^(1/12): 1.00 goes up to 1.0595, said as 1.06x, and down to
// 0.9439, said as 0.94x. Linear steps add 0.01 instead. At a limit a key repeats the value, as
// with 4.00x.
TEST_F(EffectCycleTest, KeysChangeTheCurrentParameterAndSpeakIt) {
  // Adds to the flags that are already set; Volume is in the cycle by default, so these cases
  // offer it as well.
  auto inCycle = [](int index) { Settings().streamEffectInCycle[index] = true; };
  auto current = [](int id, float value) {
    SetEffectParam(id, value);
    SetCurrentEffectParam(id);
  };
  // In the reverb switch case, parameter 5 rises from 50% to 55%. Algorithm 2 then takes it out of
  // the list, so the next Up lands on the first entry, Volume, and moves that from 50% to 52%. The
  // key acts at once on the fallback parameter and does not merely select it.
  const KeyCase cases[] = {
      {"volume at 100% without amplification stays there", [] {},
       [] { AdjustEffectParam(+1); SetEffectParamToMax(); }, {"Volume 100%", "Volume 100%"}},
      {"volume steps by VolumeStep, and amplification lifts the ceiling",
       [] { Settings().allowAmplify = true; Settings().volumeStep = 0.05; },
       [] { AdjustEffectParam(+1); SetEffectParamToMax(); AdjustEffectParam(-1); SetEffectParamToMin(); },
       {"Volume 105%", "Volume 400%", "Volume 395%", "Volume 0%"}},
      {"rate in semitone steps", [&] { inCycle(3); Settings().rateStepMode = 1; current(3, 1.0f); },
       [] { AdjustEffectParam(+1); ResetEffectParam(); AdjustEffectParam(-1); SetEffectParamToMax(); AdjustEffectParam(+1); },
       {"Rate 1.06x", "Rate 1.00x", "Rate 0.94x", "Rate 4.00x", "Rate 4.00x"}},
      {"rate in linear steps", [&] { inCycle(3); current(3, 1.0f); }, [] { AdjustEffectParam(+1); },
       {"Rate 1.01x"}},
      {"tempo without a sign when positive", [&] { inCycle(2); current(2, 5.0f); },
       [] { AdjustEffectParam(+1); SetEffectParamToMin(); }, {"Tempo 10%", "Tempo -75%"}},
      {"pitch and EQ bands always carry a sign",
       [&] { inCycle(1); SetDspEffectEnabled(kGroupEq, true); current(1, 1.0f); },
       [] {
         // From +1 this reaches zero, which is still spoken with a plus sign; the next press gives
         // -1.
         AdjustEffectParam(-1);
         AdjustEffectParam(-1);
         // Selecting a parameter says nothing, so the next utterance comes from the key after it.
         SetCurrentEffectParam(18);
         AdjustEffectParam(-1);
         SetEffectParamToMax();
       },
       {"Pitch +0 semitones", "Pitch -1 semitones", "EQ Bass -1dB", "EQ Bass +15dB"}},
      {"3D rotation wraps from 180 to -175", [&] { SetDspEffectEnabled(kGroup3d, true); current(32, 175.0f); },
       [] { AdjustEffectParam(+1); AdjustEffectParam(+1); AdjustEffectParam(-1); },
       {"3D Rotation 180 deg", "3D Rotation -175 deg", "3D Rotation -180 deg"}},
      {"3D mode and rear speaker toggle with either key", [&] { SetDspEffectEnabled(kGroup3d, true); current(33, 0.0f); },
       [] {
         AdjustEffectParam(+1);
         AdjustEffectParam(+1);
         // Down from Binaural gives 5.1 Surround again: with two states, both directions flip the
         // value.
         AdjustEffectParam(-1);
         SetCurrentEffectParam(34);
         AdjustEffectParam(-1);
         AdjustEffectParam(-1);
       },
       {"3D Mode: 5.1 Surround", "3D Mode: Binaural", "3D Mode: 5.1 Surround", "3D Rear Speaker: Off",
        "3D Rear Speaker: On"}},
      {"fractions of the DX8 ratio and the I3DL2 decay are spoken", [] { SetReverbAlgorithm(2); },
       [] {
         SetCurrentEffectParam(8);
         AnnounceEffectParam();
         // Parameter 11 belongs to algorithm 3, so the switch must come before the selection;
         // otherwise the key would fall back to the first available parameter.
         SetReverbAlgorithm(3);
         SetCurrentEffectParam(11);
         ResetEffectParam();
       },
       {"DX8 HF Ratio 0.50", "I3DL2 Decay 1.5s"}},
      {"units and whole numbers", [] { SetDspEffectEnabled(kGroupEcho, true); SetDspEffectEnabled(kGroupCompressor, true); },
       [] {
         SetCurrentEffectParam(14);
         ResetEffectParam();
         SetCurrentEffectParam(22);
         AdjustEffectParam(+1);
       },
       {"Echo Delay 300ms", "Comp Ratio 5:1"}},
      {"[ and ] stop at the ends and say the same parameter again",
       [&] { inCycle(1); SetDspEffectEnabled(kGroupStereoWidth, true); },
       [] { CycleEffectParam(-1); CycleEffectParam(+1); CycleEffectParam(+1); CycleEffectParam(+1); CycleEffectParam(+1); },
       {"Volume 100%", "Pitch +0 semitones", "Stereo Width 100%", "Stereo Width 100%", "Stereo Width 100%"}},
      {"with Volume alone both brackets say Volume", [] {}, [] { CycleEffectParam(+1); CycleEffectParam(-1); },
       {"Volume 100%", "Volume 100%"}},
      {"a reverb switch moves the next Up to the first available parameter",
       [] { SetReverbAlgorithm(1); SetEffectParam(0, 0.5f); SetCurrentEffectParam(5); },
       [] { AdjustEffectParam(+1); SetReverbAlgorithm(2); AdjustEffectParam(+1); },
       {"Reverb Room 55%", "Volume 52%"}},
      {"a parameter that left the cycle falls back on the next key", [&] { inCycle(2); current(2, 0.0f); },
       [] { ToggleStreamEffect(2); AdjustEffectParam(+1); ToggleStreamEffect(0); AdjustEffectParam(+1); CycleEffectParam(+1); },
       {"Tempo disabled", "Volume 100%", "Volume disabled", "No parameters available"}},
      {"with speech for effects off only the refusals and toggles are said",
       [&] { Settings().speakEffect = false; inCycle(2); current(2, 0.0f); Playback().isLive = true; },
       [] {
         // Tempo is refused on a live stream, and the refusal is spoken although effect speech is
         // off.
         AdjustEffectParam(+1);
         SetCurrentEffectParam(0);
         // Volume may change on a live stream. This key and the next are silent because they would
         // announce ordinary values.
         AdjustEffectParam(-1);
         CycleEffectParam(+1);
         ToggleStreamEffect(0);
         ToggleStreamEffect(2);
         // Both toggles have emptied the list, which the bracket key reports even with effect
         // speech off.
         CycleEffectParam(+1);
       },
       {"Not available for live streams", "Volume disabled", "Tempo disabled", "No parameters available"}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already called SetUp once, so the loop closes that state before opening a
    // new one, and the framework's last TearDown closes the final case. Neither call resets seen_,
    // the count of transcript lines already read.
    TearDown();
    SetUp();
    c.setup();
    c.keys();
    // Announcements queued together are spoken as one utterance joined by ", ".
    Strings said;
    for (const std::string& line : Spoken()) {
      std::istringstream parts(line);
      // "Volume 105%, Volume 400%" splits into two entries, the second losing its leading space.
      // How announcements were grouped into utterances is therefore not checked here.
      for (std::string part; std::getline(parts, part, ',');) said.push_back(part.substr(part[0] == ' ' ? 1 : 0));
    }
    EXPECT_EQ(said, c.said);
  }
}

// The three refusals arrive as one joined utterance because nothing runs the dispatch queue until
// Spoken() is called.
TEST_F(EffectCycleTest, TheLiveRefusalKeepsTheValueAndEmptyListsStaySilent) {
  Settings().streamEffectInCycle = {false, false, true, true};
  Playback().isLive = true;
  SetCurrentEffectParam(3);
  AdjustEffectParam(+1);
  ResetEffectParam();
  SetEffectParamToMax();
  EXPECT_EQ(Spoken(), Strings{"Not available for live streams, Not available for live streams, Not available for live streams"});
  EXPECT_FLOAT_EQ(GetEffectParam(3), 1.0f);

  // With no flag set and no effect group on, the value keys have nothing to act on and stay
  // silent, unlike the bracket keys, which say that no parameters are available.
  Settings().streamEffectInCycle = {false, false, false, false};
  AdjustEffectParam(+1);
  ResetEffectParam();
  SetEffectParamToMin();
  SetEffectParamToMax();
  EXPECT_TRUE(Spoken().empty());
}

// Convolution is switched on before the echo, yet its 28 and 29 come after the echo's 14 to 16:
// the order is by id, not by activation.
TEST_F(EffectCycleTest, AvailableParametersFollowTheSwitchesInTableOrder) {
  Settings().streamEffectInCycle = {true, false, true, false};
  SetReverbAlgorithm(3);
  SetDspEffectEnabled(kGroupConvolution, true);
  SetDspEffectEnabled(kGroupEcho, true);
  EXPECT_EQ(AvailableEffectParams(), (std::vector<int>{0, 2, 10, 11, 12, 13, 14, 15, 16, 28, 29}));
  // Drops 10 to 13 with the reverb and 14 to 16 with the echo, while convolution stays on.
  SetReverbAlgorithm(0);
  SetDspEffectEnabled(kGroupEcho, false);
  SetDspEffectEnabled(kGroup3d, true);
  EXPECT_EQ(AvailableEffectParams(), (std::vector<int>{0, 2, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37}));
}

TEST_F(EffectCycleTest, StreamEffectsReachThePlayerAndTheSettings) {
  SetEffectParam(2, 25.0f);
  // Below the range, so -12 is what reaches both the player and the settings.
  SetEffectParam(1, -30.0f);
  SetEffectParam(3, 1.5f);
  SetEffectParam(0, 3.0f);  // amplification off: 100 %
  EXPECT_EQ(Playback().tempo, 25.0f);
  EXPECT_EQ(Playback().pitch, -12.0f);
  EXPECT_EQ(Playback().rate, 1.5f);
  EXPECT_EQ(Playback().volume, 1.0f);
  EXPECT_EQ(Settings().tempo, 25.0);
  EXPECT_EQ(Settings().pitch, -12.0);
  EXPECT_EQ(Settings().rate, 1.5);

  // Ctrl+Up/Down change the same value and say it their own way.
  SetVolume(0.5f);
  EXPECT_FLOAT_EQ(GetEffectParam(0), 0.5f);
  EXPECT_FLOAT_EQ(Settings().volume, 0.5);
  // The gain is not the volume itself: 0.5 gives 0.5 * 0.5 = 0.25.
  EXPECT_FLOAT_EQ(VolumeStageGain(), 0.25f);
  // The single entry also shows that the SetEffectParam calls above were silent.
  EXPECT_EQ(Spoken(), Strings{"Volume 50%"});

  // A live stream keeps tempo stored (it applies to the next stream).
  Playback().isLive = true;
  // Setting a value directly bypasses the refusal that the keys give on a live stream.
  SetEffectParam(2, -20.0f);
  EXPECT_EQ(Playback().tempo, -20.0f);
}

// An index whose flag is set is kept. Otherwise the first set flag wins: stored 0 with flags 1 and
// 2 becomes 1, and the out-of-range 7 with flag 2 alone becomes 2. With no flag set the result is
// 0.
TEST_F(EffectCycleTest, TheStoredEffectIndexNamesAStreamEffectInTheCycle) {
  struct {
    std::array<bool, 4> cycle;
    int stored;
    int expected;
  } cases[] = {{{true, false, false, false}, 0, 0}, {{false, true, true, false}, 2, 2},
               {{false, true, true, false}, 0, 1}, {{false, false, true, false}, 7, 2},
               {{false, false, false, false}, 3, 0}, {{true, true, true, true}, -1, 0}};
  for (const auto& c : cases) {
    Settings().streamEffectInCycle = c.cycle;
    Settings().currentEffect = c.stored;
    // Corrects the setting in place, so the result is read from the same field.
    ValidateStoredEffectIndex();
    EXPECT_EQ(Settings().currentEffect, c.expected) << "stored " << c.stored;
  }
}

}  // namespace
}  // namespace sonavik
