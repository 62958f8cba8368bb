#pragma once
// The parameter cycle: the keys that walk through the adjustable effect parameters and
// change the current one, each change applied at once and its new value spoken.
//
//   "[" / "]"         CycleEffectParam(-1 / +1)   no wrap-around at either end
//   Up / Down         AdjustEffectParam(+1 / -1)  one step (Volume: [Playback] VolumeStep)
//   Backspace         ResetEffectParam            the row default
//   Ctrl+Home / End   SetEffectParamToMin / Max
//   Ctrl+1 ... 4      ToggleStreamEffect(0-3)     Volume, Pitch, Tempo, Rate in the cycle
//
// Which parameters are available is worked out afresh at every key: the stream effects in
// the cycle ([Effects] Volume/Pitch/Tempo/Rate), the rows of the reverb algorithm in use,
// and the rows of every DSP effect that is on. Announcements are untranslated except the
// two refusals, and only spoken with [Speech] Effect on (the refusals always are).
//
// Threads: GUI thread only.
#include <string>
#include <vector>

namespace sonavik {

// The ids that can be adjusted now, in table order.
std::vector<int> AvailableEffectParams();

// The parameter Up/Down change; 0 (Volume) at start, not saved.
int CurrentEffectParam();
void SetCurrentEffectParam(int id);

void CycleEffectParam(int direction);
void AdjustEffectParam(int direction);
void ResetEffectParam();
void SetEffectParamToMin();
void SetEffectParamToMax();
void ToggleStreamEffect(int index);

// Speaks the current parameter with its value (when [Speech] Effect is on).
void AnnounceEffectParam();
// The text AnnounceEffectParam speaks for `id` (at most 63 bytes).
std::string EffectParamAnnouncement(int id);

// [Effects] CurrentEffect back to the first stream effect in the cycle (or 0) when it is
// above 3 or names a stream effect that is not in the cycle.
void ValidateStoredEffectIndex();

}  // namespace sonavik
