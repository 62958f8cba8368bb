// The two room reverbs on one late-reverberation core: a diffuser (series all-pass filters)
// in front of an eight-line feedback delay network with a Householder mixing matrix, whose
// lines lose 60 dB in the decay time at low frequencies and in decay time x HF ratio at the
// HF reference frequency (a one-pole low-pass in each line). The environmental reverb adds
// early reflections (a tapped delay line) and places the late tail after them.
#include <array>
#include <numbers>

#include "effects/dsp/FxBase.h"
#include "effects/dsp/FxFactories.h"
#include "effects/dsp/FxParams.h"

namespace sonavik::dsp {

namespace {

constexpr int kLines = 8;
// Line lengths at 44.1 kHz and full density: mutually prime, 30 to 73 ms.
constexpr std::array<int, kLines> kLineLengths{1307, 1637, 1811, 1931, 2357, 2647, 2963, 3229};
// In samples at 44.1 kHz, about 2.4 to 8.6 ms.
constexpr std::array<int, 4> kDiffuserLengths{142, 107, 379, 277};
// Early reflection pattern: offsets after the first reflection (ms), gains, side.
constexpr std::array<float, 8> kTapMs{0.0f, 3.1f, 5.9f, 8.7f, 12.3f, 15.7f, 19.1f, 23.3f};
constexpr std::array<float, 8> kTapGain{1.0f, 0.85f, 0.8f, 0.7f, 0.6f, 0.55f, 0.5f, 0.4f};

// One-pole low-pass with the gain `low` at 0 Hz and `high` at `hz` (high <= low).
struct OnePole {
  // The defaults pass the signal unchanged. `state` is the last output, so clearing it silences
  // the filter's memory without touching its design.
  float b = 1.0f, a = 0.0f, state = 0.0f;
  // With gain b / (1 - a z^-1), asking for the power ratio r at w gives a quadratic in the pole
  // whose two roots multiply to 1. The smaller root is taken because it lies inside the unit
  // circle and keeps the filter stable. For low 1, high 0.5 and w = pi / 2: r = 0.25, c = 1, pole
  // = 0.451.
  void Design(double low, double high, double hz, int rate) {
    // Capped at 0.45 of the rate to stay below half the sample rate, where a reference of 20000 Hz
    // could otherwise land at low rates.
    const double w = 2.0 * std::numbers::pi * std::min(hz, 0.45 * rate) / rate;
    const double r = std::clamp((high * high) / (low * low), 0.0, 1.0);
    double pole = 0.0;
    // A flat response would divide by almost zero below; the pole stays 0 and the filter is a
    // plain gain.
    if (r < 0.999999) {
      const double c = 1.0 - r * std::cos(w);
      pole = (c - std::sqrt(std::max(0.0, c * c - (1.0 - r) * (1.0 - r)))) / (1.0 - r);
    }
    a = static_cast<float>(pole);
    // The gain at 0 Hz is b / (1 - a), so this factor makes it exactly `low`.
    b = static_cast<float>(low * (1.0 - pole));
  }
  float Process(float x) { return state = b * x + a * state; }
};

// A ring buffer in which `write` is the next slot to fill and so holds the oldest sample. Clear
// leaves `write` where it is, since the position makes no difference among zeros.
struct DelayLine {
  std::vector<float> buffer;
  int write = 0;
  void Init(int capacity) { buffer.assign(std::max(2, capacity), 0.0f); }
  void Clear() { std::fill(buffer.begin(), buffer.end(), 0.0f); }
  void Push(float x) {
    buffer[write] = x;
    if (++write == static_cast<int>(buffer.size())) write = 0;
  }
  // The sample pushed `delay` pushes ago (1 = the last one).
  float Tap(int delay) const {
    // One wrap is enough as long as delay lies between 1 and the buffer size. With 8 slots, write
    // 1 and delay 3, the index goes from -2 to 6.
    int at = write - delay;
    if (at < 0) at += static_cast<int>(buffer.size());
    return buffer[at];
  }
};

struct Diffuser {
  std::array<DelayLine, 4> lines;
  std::array<int, 4> lengths{};
  float coefficient = 0.6f;
  void Init(int rate) {
    for (size_t i = 0; i < lines.size(); ++i) {
      lengths[i] = std::max(1, static_cast<int>(kDiffuserLengths[i] * rate / 44100.0));
      lines[i].Init(lengths[i] + 1);
    }
  }
  void Clear() {
    for (auto& l : lines) l.Clear();
  }
  // Each stage is an all-pass, (z^-N - c) / (1 - c z^-N): it smears the signal in time but leaves
  // the level of every frequency alone. It is stable while the coefficient stays below 1; LateTail
  // sets at most 0.7.
  float Process(float x) {
    for (size_t i = 0; i < lines.size(); ++i) {
      // Read before the push, which makes the delay exactly lengths[i] samples.
      const float delayed = lines[i].Tap(lengths[i]);
      const float v = x + coefficient * delayed;
      lines[i].Push(v);
      x = delayed - coefficient * v;
    }
    return x;
  }
};

class LateTail {
 public:
  void Init(int rate) {
    rate_ = rate;
    // Sized for full density. Configure scales the lengths by at most 1, so later settings fit
    // without allocating again.
    for (int i = 0; i < kLines; ++i) lines_[i].Init(static_cast<int>(kLineLengths[i] * rate / 44100.0) + 2);
    diffuser_.Init(rate);
    Configure(1.0, 0.5, 5000.0, 1.0, 1.0);
  }
  // decay s, hfRatio (<= 1 takes effect), hfReference Hz, density 0-1, diffusion 0-1.
  void Configure(double decay, double hfRatio, double hfReference, double density, double diffusion) {
    // Density 0 shortens the lines to 35 percent: 1307 samples become 457 at 44.1 kHz.
    const double scale = (0.35 + 0.65 * std::clamp(density, 0.0, 1.0)) * rate_ / 44100.0;
    double meanLength = 0.0;
    for (int i = 0; i < kLines; ++i) {
      lengths_[i] = std::max(1, static_cast<int>(kLineLengths[i] * scale));
      // The sum of all eight lengths, which sets the input gain below. At 44.1 kHz, full density
      // and 1 s decay it is 17882, giving 0.35 x sqrt(17882 / 2300), about 0.98.
      meanLength += lengths_[i];
      // Gain for one trip through the line, chosen so that the trips made in `decay` seconds
      // multiply to 0.001, which is -60 dB. For 1307 samples at 44.1 kHz and 1 s this is 0.815;
      // with an HF ratio of 0.5 the high gain is its square, 0.664.
      const double low = std::pow(10.0, -3.0 * lengths_[i] / (decay * rate_));
      const double high = std::pow(10.0, -3.0 * lengths_[i] / (decay * std::min(1.0, hfRatio) * rate_));
      damping_[i].Design(low, high, hfReference, rate_);
    }
    diffuser_.coefficient = static_cast<float>(0.7 * std::clamp(diffusion, 0.0, 1.0));
    // The same tail energy for every decay time: the level falls with the square root of it.
    inputGain_ = static_cast<float>(0.35 / std::sqrt(std::max(0.1, decay)) * std::sqrt(meanLength / (2300.0 * rate_ / 44100.0)));
  }
  void Clear() {
    for (auto& l : lines_) l.Clear();
    for (auto& d : damping_) d.state = 0.0f;
    diffuser_.Clear();
  }
  void Process(float input, float& outL, float& outR) {
    const float x = diffuser_.Process(input * inputGain_);
    std::array<float, kLines> v;
    float sum = 0.0f;
    // All lines are read before the last loop pushes into them, because the mix needs the sum of
    // the eight outputs.
    for (int i = 0; i < kLines; ++i) {
      v[i] = damping_[i].Process(lines_[i].Tap(lengths_[i]));
      sum += v[i];
    }
    // Subtracting 2/N of the sum from each value is the Householder reflection. It keeps the
    // energy, so the loop loses level only in the damping filters: a single 1 becomes 0.75 and
    // seven times -0.25, whose squares again add up to 1.
    const float mix = sum * (2.0f / kLines);
    // The two sign patterns agree on four lines and differ on four, which makes them orthogonal
    // and gives the sides different tails from one mono input.
    outL = v[0] - v[1] + v[2] - v[3] + v[4] - v[5] + v[6] - v[7];
    outR = v[0] + v[1] - v[2] - v[3] + v[4] + v[5] - v[6] - v[7];
    for (int i = 0; i < kLines; ++i) lines_[i].Push(v[i] - mix + ((i & 1) ? -x : x));
  }

 private:
  int rate_ = 44100;
  std::array<DelayLine, kLines> lines_;
  std::array<int, kLines> lengths_{};
  std::array<OnePole, kLines> damping_;
  Diffuser diffuser_;
  float inputGain_ = 0.1f;
};

// ---- the older room reverb --------------------------------------------------------------------

class Dx8Reverb final : public SwitchedFx<Dx8ReverbParams> {
 public:
  Dx8Reverb(int sampleRate, int channels) : SwitchedFx(sampleRate, channels) {
    // One tail for each channel pair, rounded up: 5 channels need 3.
    tails_.resize(static_cast<size_t>((channels_ + 1) / 2));
    for (LateTail& t : tails_) t.Init(sampleRate);
    inGain_.Init(1.0f, sampleRate);
    mix_.Init(1.0f, sampleRate);
  }

 protected:
  bool Accept(Dx8ReverbParams& p) override {
    // Checked before anything is changed, so a refused set leaves the filters and gains as they
    // were. The clamps then write into `p` itself, and the caller sees the values in use.
    if (!IsUsable(p.inGain) || !IsUsable(p.reverbMix) || !IsUsable(p.reverbTime) || !IsUsable(p.highFreqRtRatio))
      return false;
    p.inGain = std::clamp(p.inGain, -96.0f, 0.0f);
    p.reverbMix = std::clamp(p.reverbMix, -96.0f, 0.0f);
    p.reverbTime = std::clamp(p.reverbTime, 0.001f, 3000.0f);
    p.highFreqRtRatio = std::clamp(p.highFreqRtRatio, 0.001f, 0.999f);
    for (LateTail& t : tails_) t.Configure(p.reverbTime / 1000.0, p.highFreqRtRatio, 5000.0, 1.0, 0.85);
    // The lowest setting means off, so it becomes an exact 0 rather than a gain of -96 dB.
    inGain_.Set(p.inGain <= -96.0f ? 0.0f : DbToGain(p.inGain));
    mix_.Set(p.reverbMix <= -96.0f ? 0.0f : DbToGain(p.reverbMix));
    return true;
  }

  void Run(float* samples, int frames) override {
    for (int i = 0; i < frames; ++i) {
      float* frame = samples + static_cast<long>(i) * channels_;
      // Advanced once per frame, outside the channel loop, so all channels of a frame get the same
      // gain.
      const float in = inGain_.Next(), mix = mix_.Next();
      for (int c = 0; c < channels_; c += 2) {
        const bool pair = c + 1 < channels_;
        const float l = frame[c] * in;
        // An unpaired last channel stands in for both sides; the average fed to the tail is then
        // the channel itself, and outR is dropped.
        const float r = pair ? frame[c + 1] * in : l;
        float outL, outR;
        tails_[c / 2].Process((l + r) * 0.5f, outL, outR);
        frame[c] = l + mix * outL;
        if (pair) frame[c + 1] = r + mix * outR;
      }
    }
  }

  void ClearState() override {
    for (LateTail& t : tails_) t.Clear();
  }

 private:
  std::vector<LateTail> tails_;
  SmoothedGain inGain_, mix_;
};

// ---- the environmental reverb -----------------------------------------------------------------

float MilliBel(int mb) { return mb <= -10000 ? 0.0f : DbToGain(mb / 100.0); }

// For each channel pair the low-passed mono sum goes into one delay line. The early reflections
// are taps on that line, and the late tail is fed from a further tap, so both paths share the room
// HF filter.
class I3dl2Reverb final : public SwitchedFx<I3dl2ReverbParams> {
 public:
  I3dl2Reverb(int sampleRate, int channels) : SwitchedFx(sampleRate, channels) {
    const size_t pairs = static_cast<size_t>((channels_ + 1) / 2);
    tails_.resize(pairs);
    inputs_.resize(pairs);
    roomHf_.resize(pairs);
    // Longest path: reflections delay 0.3 s + reverb delay 0.1 s + the reflection pattern.
    const int capacity = static_cast<int>(0.45 * sampleRate) + 4;
    for (size_t i = 0; i < pairs; ++i) {
      tails_[i].Init(sampleRate);
      inputs_[i].Init(capacity);
    }
    room_.Init(0.0f, sampleRate);
    reflections_.Init(0.0f, sampleRate);
    late_.Init(0.0f, sampleRate);
  }

 protected:
  bool Accept(I3dl2ReverbParams& p) override {
    if (!IsUsable(p.decayTime) || !IsUsable(p.decayHfRatio) || !IsUsable(p.reflectionsDelay) ||
        !IsUsable(p.reverbDelay) || !IsUsable(p.diffusion) || !IsUsable(p.density) || !IsUsable(p.hfReference) ||
        !IsUsable(p.roomRolloffFactor))
      return false;
    p.room = std::clamp(p.room, -10000, 0);
    p.roomHf = std::clamp(p.roomHf, -10000, 0);
    p.roomRolloffFactor = std::clamp(p.roomRolloffFactor, 0.0f, 10.0f);
    p.decayTime = std::clamp(p.decayTime, 0.1f, 20.0f);
    p.decayHfRatio = std::clamp(p.decayHfRatio, 0.1f, 2.0f);
    p.reflections = std::clamp(p.reflections, -10000, 1000);
    // This limit and the one on reverbDelay keep every tap inside the 0.45 s line allocated by the
    // constructor: 0.3 + 0.1 s for the tail, 0.3 + 0.0233 s for the last reflection. Raising
    // either needs a larger capacity there.
    p.reflectionsDelay = std::clamp(p.reflectionsDelay, 0.0f, 0.3f);
    p.reverb = std::clamp(p.reverb, -10000, 2000);
    p.reverbDelay = std::clamp(p.reverbDelay, 0.0f, 0.1f);
    p.diffusion = std::clamp(p.diffusion, 0.0f, 100.0f);
    p.density = std::clamp(p.density, 0.0f, 100.0f);
    p.hfReference = std::clamp(p.hfReference, 20.0f, 20000.0f);
    for (LateTail& t : tails_)
      t.Configure(p.decayTime, p.decayHfRatio, p.hfReference, p.density / 100.0, p.diffusion / 100.0);
    // Unity at 0 Hz, so roomHf lowers the highs alone; -600 gives a gain of about 0.5 at the
    // reference frequency.
    for (OnePole& f : roomHf_) f.Design(1.0, MilliBel(p.roomHf), p.hfReference, sampleRate_);
    room_.Set(MilliBel(p.room));
    // The four left taps have gains adding up to 2.9, so 0.35 brings their sum to about 1 at a
    // level of 0.
    reflections_.Set(MilliBel(p.reflections) * 0.35f);
    late_.Set(MilliBel(p.reverb));
    const double firstTap = p.reflectionsDelay * sampleRate_;
    // With a delay of 0.25 s at 48 kHz the first two taps are 12000 and 12148. The minimum is 1
    // because Tap(0) would read the oldest slot, not the newest sample.
    for (size_t i = 0; i < taps_.size(); ++i) taps_[i] = std::max(1, static_cast<int>(firstTap + kTapMs[i] * 0.001 * sampleRate_));
    lateTap_ = std::max(1, static_cast<int>((p.reflectionsDelay + p.reverbDelay) * sampleRate_));
    return true;
  }

  void Run(float* samples, int frames) override {
    for (int i = 0; i < frames; ++i) {
      float* frame = samples + static_cast<long>(i) * channels_;
      const float room = room_.Next(), reflections = reflections_.Next(), late = late_.Next();
      for (int c = 0; c < channels_; c += 2) {
        const size_t unit = static_cast<size_t>(c / 2);
        const bool pair = c + 1 < channels_;
        const float l = frame[c];
        const float r = pair ? frame[c + 1] : l;
        DelayLine& input = inputs_[unit];
        // Pushed before the taps are read, so a tap of 1 is the current frame.
        input.Push(roomHf_[unit].Process((l + r) * 0.5f));
        float earlyL = 0.0f, earlyR = 0.0f;
        for (size_t t = 0; t < taps_.size(); ++t) {
          const float v = input.Tap(taps_[t]) * kTapGain[t];
          // Odd taps go right and even ones left, so successive reflections alternate between the
          // sides.
          if (t & 1) earlyR += v;
          else earlyL += v;
        }
        float lateL, lateR;
        tails_[unit].Process(input.Tap(lateTap_), lateL, lateR);
        const float wetL = room * (reflections * earlyL + late * lateL);
        const float wetR = room * (reflections * earlyR + late * lateR);
        if (pair) {
          frame[c] = l + wetL;
          frame[c + 1] = r + wetR;
        } else {
          // A lone channel has no partner for the right side and gets the average of both.
          frame[c] = l + 0.5f * (wetL + wetR);
        }
      }
    }
  }

  void ClearState() override {
    for (LateTail& t : tails_) t.Clear();
    for (DelayLine& d : inputs_) d.Clear();
    for (OnePole& f : roomHf_) f.state = 0.0f;
  }

 private:
  std::vector<LateTail> tails_;
  std::vector<DelayLine> inputs_;
  std::vector<OnePole> roomHf_;
  std::array<int, 8> taps_{};
  int lateTap_ = 1;
  SmoothedGain room_, reflections_, late_;
};

}  // namespace

std::unique_ptr<audio::FxProcessor> MakeDx8Reverb(int sampleRate, int channels) {
  // Returns null outside these limits, so the result must be tested. The upper rate also bounds
  // the memory: at 384 kHz each input line of the environmental reverb holds about 172800 floats.
  if (sampleRate < 8000 || sampleRate > 384000 || channels < 1 || channels > 32) return nullptr;
  return std::make_unique<Dx8Reverb>(sampleRate, channels);
}

std::unique_ptr<audio::FxProcessor> MakeI3dl2Reverb(int sampleRate, int channels) {
  if (sampleRate < 8000 || sampleRate > 384000 || channels < 1 || channels > 32) return nullptr;
  return std::make_unique<I3dl2Reverb>(sampleRate, channels);
}

}  // namespace sonavik::dsp
