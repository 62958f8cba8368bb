#pragma once
// The effect chain on the playing output channel, in its fixed order: reverb (one of three
// algorithms), echo, EQ preamp and three peaking bands, compressor, stereo width, centre
// cancel, convolution, 3D audio, and the volume stage last (the recorder taps just before it).
// The switches live in Settings() ([Effects] ReverbAlgorithm, [DSPEffects]); the parameter
// values in the effect-parameter table (EffectParams.h).
//
// Threads. Everything here runs on the GUI thread except VolumeStageGain and the DSP code
// the chain inserts, which runs on the engine's playback thread and reads parameters as
// atomics. Switching an effect on or off while playing ramps it in or out (no click).
#include <cstdint>
#include <string>

namespace sonavik {

// DSP effect groups (the parameter table's group numbers).
enum DspGroup : int {
  kGroupReverb = 0,
  kGroupEcho = 1,
  kGroupEq = 2,
  kGroupCompressor = 3,
  kGroupStereoWidth = 4,
  kGroupCenterCancel = 5,
  kGroupConvolution = 6,
  kGroup3d = 7,
};

// Inserts every switched-on effect that is not yet on `channel`, then the volume stage
// (with LegacyVolume on, the channel's volume attribute does that work instead). `channel`
// becomes the chain's current channel. Called after every stream is created.
void ApplyEffects(std::uint32_t channel);
// Removes everything ApplyEffects inserted on `channel`; called before it is freed.
void RemoveAllEffects(std::uint32_t channel);

// Stores the switch of group 1-7; with a current channel, switching on inserts the effect
// (ApplyEffects) and switching off removes its handles. Group 0 goes to SetReverbAlgorithm
// (on = Freeverb when the algorithm was 0, off = 0).
void SetDspEffectEnabled(int group, bool on);
// Group 0: the reverb algorithm is not 0; groups 1-7: the switch.
bool IsDspEffectEnabled(int group);
// 0 off, 1 Freeverb, 2 DX8 reverb, 3 I3DL2 reverb (clamped); swaps the reverb on the channel.
void SetReverbAlgorithm(int algorithm);
int ReverbAlgorithm();
// The keyboard commands Ctrl+5 ... Ctrl+=: cycles the reverb or flips a switch and speaks the
// untranslated result ("Reverb: Freeverb", "Echo enabled").
void ToggleDspEffect(int group);

// A parameter of ids 4-25, 33 or 34 changed: update the running effect. Called by
// SetEffectParam after it stored the value.
void UpdateRunningEffect(int id);

// Reads an impulse response (any format the engine decodes, mono or stereo, at most 100 MiB),
// resamples it to the playing rate and swaps it in. False (the previous response stays in
// force) when the file cannot be read or is too large.
bool LoadImpulseResponse(const std::string& path);
// Why the last LoadImpulseResponse failed, translated, for the user ("" after a success).
std::string ImpulseResponseError();
// LoadImpulseResponse that speaks ImpulseResponseError() when it fails (the options dialog).
bool LoadImpulseResponseAndSpeak(const std::string& path);

// The gain the volume stage applies: 0 while muted, else volume squared. Any thread.
void SetVolumeStage(float volume, bool muted);
float VolumeStageGain();

}  // namespace sonavik
