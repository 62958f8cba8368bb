#pragma once
// Parameter blocks of the effect processors registered for the engine's FX types
// (audio::kFxFreeverb ... audio::kFxCompressor2). FxSetParameters / FxGetParameters take a
// pointer to the block of the slot's type; nothing checks the type, so pass the right one.
//
// Every block carries two switch fields:
//  active  false fades the effect out to a pass-through (the slot may then be removed without
//          a click); true fades it back in.
//  fadeMs  the length of that fade in milliseconds; 0 switches at once.
//  fadedOut (only reported by FxGetParameters) true once a switched-off effect has faded out.
// A new processor passes audio through unchanged until its first parameter block arrives,
// so an effect inserted into a playing channel can fade in from its first block.
//
// `channel` fields: -1 all channels, else a bit mask of the channels to process (bit 0 the
// first channel).
// Units are those of each field's comment; gains in dB are decibels of amplitude.
namespace sonavik::dsp {

// The classic comb/all-pass reverb. Mixes are plain factors (the wet mix is commonly up to 3).
struct FreeverbParams {
  float dryMix = 1.0f;    // 0 ... 1
  float wetMix = 1.0f;    // 0 ... 3
  float roomSize = 0.5f;  // 0 ... 1
  float damp = 0.5f;      // 0 ... 1
  float width = 1.0f;     // 0 ... 1 (stereo spread of the wet signal)
  int mode = 0;           // 0 normal, 1 freeze (the tail holds forever)
  int channel = -1;       // -1 all channels, else a bit mask (bit 0 the first channel)
  bool active = true;
  float fadeMs = 0.0f;
  bool fadedOut = false;  // reported by FxGetParameters: switched off and silent now
};

// The room reverb of the older interface: one decay time and a high-frequency ratio.
struct Dx8ReverbParams {
  float inGain = 0.0f;             // dB, -96 ... 0, applied to what enters the reverb
  float reverbMix = 0.0f;          // dB, -96 ... 0, level of the reverb added to the dry signal
  float reverbTime = 1000.0f;      // ms, 0.001 ... 3000, time for the tail to fall by 60 dB
  float highFreqRtRatio = 0.001f;  // 0.001 ... 0.999, high-frequency decay time / decay time
  bool active = true;
  float fadeMs = 0.0f;
  bool fadedOut = false;  // reported by FxGetParameters: switched off and silent now
};

// The environmental reverb: early reflections followed by a diffuse late tail.
struct I3dl2ReverbParams {
  int room = -1000;                 // mB, -10000 ... 0, level of the whole wet signal
  int roomHf = -100;                // mB, -10000 ... 0, wet level at hfReference
  float roomRolloffFactor = 0.0f;   // 0 ... 10 (kept; distance rolloff has no meaning here)
  float decayTime = 1.49f;          // s, 0.1 ... 20, late tail fall by 60 dB
  float decayHfRatio = 0.83f;       // 0.1 ... 2, decay time at hfReference / decayTime
  int reflections = -2602;          // mB, -10000 ... 1000
  float reflectionsDelay = 0.007f;  // s, 0 ... 0.3, first reflection after the direct sound
  int reverb = 200;                 // mB, -10000 ... 2000, late tail level
  float reverbDelay = 0.011f;       // s, 0 ... 0.1, late tail after the first reflection
  float diffusion = 100.0f;         // %, echo density of the tail
  float density = 100.0f;           // %, modal density of the tail
  float hfReference = 5000.0f;      // Hz, 20 ... 20000
  bool active = true;
  float fadeMs = 0.0f;
  bool fadedOut = false;  // reported by FxGetParameters: switched off and silent now
};

// Echo: a delay line with feedback. With `stereo` the feedback of each channel of a pair goes
// into the other one (the echoes alternate sides).
struct EchoParams {
  float dryMix = 1.0f;    // factor, 0 ... 2
  float wetMix = 0.5f;    // factor, 0 ... 2
  float feedback = 0.5f;  // factor, -1 ... 1 (magnitude below 1)
  float delay = 0.3f;     // s, 0.001 ... 6
  bool stereo = false;
  int channel = -1;
  bool active = true;
  float fadeMs = 0.0f;
  bool fadedOut = false;  // reported by FxGetParameters: switched off and silent now
};

// A plain gain (the EQ preamp).
struct VolumeFxParams {
  int channel = -1;      // -1 all channels (0 would be the global volume: not used here)
  float volume = 1.0f;   // factor, 0 ... 10
  bool active = true;
  float fadeMs = 0.0f;
  bool fadedOut = false;  // reported by FxGetParameters: switched off and silent now
};

// One peaking band (RBJ biquad). The width comes from `q` when it is not 0, else from
// `bandwidth` in octaves.
struct PeakEqParams {
  int band = 0;             // only band 0: one band per slot
  float bandwidth = 2.5f;   // octaves, 0.1 ... 10
  float q = 0.0f;           // 0 = use bandwidth
  float center = 1000.0f;   // Hz, 1 ... below half the sample rate
  float gain = 0.0f;        // dB, -15 ... 15
  int channel = -1;
  bool active = true;
  float fadeMs = 0.0f;
  bool fadedOut = false;  // reported by FxGetParameters: switched off and silent now
};

// Downward compressor with a hard knee; all channels share one gain.
struct Compressor2Params {
  float gain = 0.0f;        // dB, -60 ... 60, make-up gain
  float threshold = -15.0f; // dB, -60 ... 0
  float ratio = 3.0f;       // 1 ... 100
  float attack = 10.0f;     // ms, 0.01 ... 1000
  float release = 200.0f;   // ms, 0.01 ... 5000
  int channel = -1;
  bool active = true;
  float fadeMs = 0.0f;
  bool fadedOut = false;  // reported by FxGetParameters: switched off and silent now
};

}  // namespace sonavik::dsp
