// The classic comb/all-pass reverb: per channel eight parallel damped comb filters feeding
// four series all-pass filters, the right channel's lines 23 samples longer than the left
// ones (the stereo spread). Line lengths are given for 44.1 kHz and scaled to the rate.
#include <array>

#include "effects/dsp/FxBase.h"
#include "effects/dsp/FxFactories.h"
#include "effects/dsp/FxParams.h"

namespace sonavik::dsp {

namespace {

// Delay lengths in samples at 44.1 kHz. Tank::Init adds the spread first and scales afterwards, so
// the left/right offset keeps the same duration at every rate.
constexpr std::array<int, 8> kCombTuning{1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr std::array<int, 4> kAllpassTuning{556, 441, 341, 225};
constexpr int kStereoSpread = 23;
constexpr float kFixedGain = 0.015f;
constexpr float kScaleDamp = 0.4f;
// With kOffsetRoom this maps roomSize 0 ... 1 to a feedback of 0.7 ... 0.98, below 1 so that the
// tail decays; 0.5 gives 0.84.
constexpr float kScaleRoom = 0.28f;
constexpr float kOffsetRoom = 0.7f;
constexpr float kAllpassFeedback = 0.5f;

struct Comb {
  std::vector<float> buffer;
  int index = 0;
  float store = 0.0f;
  // The oldest sample is read before its slot is overwritten, so the delay equals the buffer
  // length. `store` is a one-pole low-pass inside the loop: highs fade faster than lows. The
  // caller keeps damp1 + damp2 = 1, which leaves `feedback` as the loop gain for a constant
  // signal.
  float Process(float input, float feedback, float damp1, float damp2) {
    const float output = buffer[index];
    store = output * damp2 + store * damp1;
    buffer[index] = input + store * feedback;
    if (++index == static_cast<int>(buffer.size())) index = 0;
    return output;
  }
};

struct Allpass {
  std::vector<float> buffer;
  int index = 0;
  // A single 1 comes out as -1 at once, then as 1, 0.5, 0.25 ... one buffer length apart.
  float Process(float input) {
    const float delayed = buffer[index];
    buffer[index] = input + delayed * kAllpassFeedback;
    if (++index == static_cast<int>(buffer.size())) index = 0;
    return delayed - input;
  }
};

// The lines of one channel.
struct Tank {
  std::array<Comb, 8> combs;
  std::array<Allpass, 4> allpasses;
  // At 48 kHz the first comb gets 1214 samples on the left and, with the spread, 1239 on the
  // right. The minimum of 1 keeps buffer[index] valid.
  void Init(double scale, int spread) {
    for (size_t i = 0; i < combs.size(); ++i)
      combs[i].buffer.assign(std::max(1, static_cast<int>((kCombTuning[i] + spread) * scale)), 0.0f);
    for (size_t i = 0; i < allpasses.size(); ++i)
      allpasses[i].buffer.assign(std::max(1, static_cast<int>((kAllpassTuning[i] + spread) * scale)), 0.0f);
  }
  // The indices may stay where they are, as a zeroed ring has no start. `store` must go too, or it
  // would feed old sound back into the loop.
  void Clear() {
    for (Comb& c : combs) {
      std::fill(c.buffer.begin(), c.buffer.end(), 0.0f);
      c.store = 0.0f;
    }
    for (Allpass& a : allpasses) std::fill(a.buffer.begin(), a.buffer.end(), 0.0f);
  }
  float Process(float input, float feedback, float damp1, float damp2) {
    float out = 0.0f;
    for (Comb& c : combs) out += c.Process(input, feedback, damp1, damp2);
    for (Allpass& a : allpasses) out = a.Process(out);
    return out;
  }
};

class Freeverb final : public SwitchedFx<FreeverbParams> {
 public:
  Freeverb(int sampleRate, int channels) : SwitchedFx(sampleRate, channels) {
    const double scale = sampleRate / 44100.0;
    // Channels are taken in pairs (left, right); an odd last channel is reverberated alone.
    tanks_.resize(static_cast<size_t>((channels_ + 1) / 2) * 2);
    // Even tanks are left, odd ones right; the rounding up above gives a lone last channel both.
    for (size_t i = 0; i < tanks_.size(); ++i) tanks_[i].Init(scale, (i % 2) ? kStereoSpread : 0);
    dry_.Init(1.0f, sampleRate);
    wet1_.Init(1.0f, sampleRate);
    wet2_.Init(0.0f, sampleRate);
  }

 protected:
  // Every check comes before the first write, so a refused block changes nothing. The clamped
  // values go back through `p` and are what GetParameters reports.
  bool Accept(FreeverbParams& p) override {
    if (!IsUsable(p.dryMix) || !IsUsable(p.wetMix) || !IsUsable(p.roomSize) || !IsUsable(p.damp) || !IsUsable(p.width))
      return false;
    p.roomSize = std::clamp(p.roomSize, 0.0f, 1.0f);
    p.damp = std::clamp(p.damp, 0.0f, 1.0f);
    p.width = std::clamp(p.width, 0.0f, 1.0f);
    p.dryMix = std::clamp(p.dryMix, 0.0f, 4.0f);
    p.wetMix = std::clamp(p.wetMix, 0.0f, 4.0f);
    const bool freeze = p.mode != 0;
    // Freeze closes the loop: no input, no damping and feedback 1 make each comb rewrite exactly
    // the sample it read.
    feedback_ = freeze ? 1.0f : p.roomSize * kScaleRoom + kOffsetRoom;
    damp1_ = freeze ? 0.0f : p.damp * kScaleDamp;
    inputGain_ = freeze ? 0.0f : kFixedGain;
    channelMask_ = p.channel;
    dry_.Set(p.dryMix);
    // The two wet gains always aim at a sum of wetMix: width 1 gives shares of 1 and 0, width 0.5
    // gives 0.75 and 0.25, width 0 gives equal halves, hence a mono tail.
    wet1_.Set(p.wetMix * (p.width / 2.0f + 0.5f));
    wet2_.Set(p.wetMix * ((1.0f - p.width) / 2.0f));
    return true;
  }

  void Run(float* samples, int frames) override {
    const float damp2 = 1.0f - damp1_;
    for (int i = 0; i < frames; ++i) {
      float* frame = samples + static_cast<long>(i) * channels_;
      // Advanced once per frame, outside the channel loop, so all channels share one glide and its
      // length does not depend on their number.
      const float dry = dry_.Next(), wet1 = wet1_.Next(), wet2 = wet2_.Next();
      for (int c = 0; c < channels_; c += 2) {
        const bool pair = c + 1 < channels_;
        const float inL = frame[c];
        const float inR = pair ? frame[c + 1] : inL;
        const float input = (inL + inR) * inputGain_;
        // Both tanks run even for channels that are not selected; the mask only decides where the
        // result is written.
        const float outL = tanks_[c].Process(input, feedback_, damp1_, damp2);
        const float outR = tanks_[c + 1].Process(input, feedback_, damp1_, damp2);
        if (pair) {
          if (Selected(c)) frame[c] = outL * wet1 + outR * wet2 + inL * dry;
          if (Selected(c + 1)) frame[c + 1] = outR * wet1 + outL * wet2 + inR * dry;
        } else if (Selected(c)) {
          // The average of both tanks takes the full wet gain, wet1 + wet2.
          frame[c] = (outL + outR) * 0.5f * (wet1 + wet2) + inL * dry;
        }
      }
    }
  }

  void ClearState() override {
    for (Tank& t : tanks_) t.Clear();
  }

 private:
  bool Selected(int c) const { return ChannelSelected(channelMask_, c); }

  std::vector<Tank> tanks_;
  float feedback_ = 0.84f;
  float damp1_ = 0.2f;
  float inputGain_ = kFixedGain;
  int channelMask_ = -1;
  SmoothedGain dry_, wet1_, wet2_;
};

}  // namespace

std::unique_ptr<audio::FxProcessor> MakeFreeverb(int sampleRate, int channels) {
  if (sampleRate < 8000 || sampleRate > 384000 || channels < 1 || channels > 32) return nullptr;
  return std::make_unique<Freeverb>(sampleRate, channels);
}

}  // namespace sonavik::dsp
