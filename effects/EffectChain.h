#pragma once
// The effect chain on the playing output channel. For now it holds the volume stage, the
// last DSP of the chain; the switchable effects join it in their fixed order.
#include <cstdint>

namespace sonavik {

// Inserts every switched-on effect that is not yet on `channel`, then the volume stage
// (with LegacyVolume on, the channel's volume attribute does that work instead).
void ApplyEffects(std::uint32_t channel);
// Removes everything ApplyEffects inserted on `channel`.
void RemoveAllEffects(std::uint32_t channel);

// The gain the volume stage applies: 0 while muted, else volume squared. Any thread.
void SetVolumeStage(float volume, bool muted);
float VolumeStageGain();

}  // namespace sonavik
