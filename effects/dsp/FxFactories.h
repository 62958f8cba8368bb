#pragma once
// The effect processors of this folder, made for the engine's FX types. Each factory runs on
// the inserting thread and may allocate; nullptr for a rate or channel count it cannot serve.
#include <memory>

#include "engine/AudioEngine.h"

namespace sonavik::dsp {

std::unique_ptr<audio::FxProcessor> MakeFreeverb(int sampleRate, int channels);
std::unique_ptr<audio::FxProcessor> MakeDx8Reverb(int sampleRate, int channels);
std::unique_ptr<audio::FxProcessor> MakeI3dl2Reverb(int sampleRate, int channels);
std::unique_ptr<audio::FxProcessor> MakeEcho(int sampleRate, int channels);
std::unique_ptr<audio::FxProcessor> MakeVolumeFx(int sampleRate, int channels);
std::unique_ptr<audio::FxProcessor> MakePeakEq(int sampleRate, int channels);
std::unique_ptr<audio::FxProcessor> MakeCompressor2(int sampleRate, int channels);

// Registers all of them with the engine (kFxFreeverb ... kFxCompressor2). Any thread; calling
// it again is harmless.
void RegisterEffectFxTypes();

}  // namespace sonavik::dsp
