// The small effect processors: echo, volume (the EQ preamp), one peaking EQ band and the
// compressor, and the registration of every FX type of this folder with the engine.
#include <numbers>

#include "effects/dsp/FxBase.h"
#include "effects/dsp/FxFactories.h"
#include "effects/dsp/FxParams.h"

namespace sonavik::dsp {

namespace {

// Gate shared by the four Make functions below, applied before construction because Echo and
// PeakEq size their buffers from these numbers. Both ends of each range are accepted.
bool RateAndChannelsOk(int sampleRate, int channels) {
  return sampleRate >= 8000 && sampleRate <= 384000 && channels >= 1 && channels <= 32;
}

// ---- echo -----------------------------------------------------------------------------------------

constexpr double kMaxEchoSeconds = 6.0;

// Each channel owns a circular line holding past input plus feedback. Run reads it delay_ frames
// behind write_, then stores the current frame at write_. Accept only sets targets; the level and
// delay changes are carried out frame by frame in Run.
class Echo final : public SwitchedFx<EchoParams> {
 public:
  Echo(int sampleRate, int channels) : SwitchedFx(sampleRate, channels) {
    // The line must hold the longest delay plus the slot being written: at 44100 Hz it has 264602
    // frames, and the longest delay of 264600 stays below that.
    capacity_ = static_cast<int>(kMaxEchoSeconds * sampleRate) + 2;
    lines_.assign(static_cast<size_t>(capacity_) * channels_, 0.0f);
    delayed_.assign(channels_, 0.0f);
    glideFrames_ = std::max(1, sampleRate / 50);  // a new delay takes over in 20 ms
    dry_.Init(1.0f, sampleRate);
    wet_.Init(0.0f, sampleRate);
    feedback_.Init(0.0f, sampleRate);
  }

 protected:
  // The values are tested before any member is touched, so a refused set leaves the running echo
  // as it was. The clamped values are written back into p.
  bool Accept(EchoParams& p) override {
    if (!IsUsable(p.dryMix) || !IsUsable(p.wetMix) || !IsUsable(p.feedback) || !IsUsable(p.delay)) return false;
    p.dryMix = std::clamp(p.dryMix, 0.0f, 2.0f);
    p.wetMix = std::clamp(p.wetMix, 0.0f, 2.0f);
    p.feedback = std::clamp(p.feedback, -0.99f, 0.99f);
    p.delay = std::clamp(p.delay, 0.001f, static_cast<float>(kMaxEchoSeconds));
    // A distance of 0 or of capacity_ would land on the slot at write_, which still holds the
    // oldest sample, hence the limits 1 and capacity_ - 1. Half a second at 44100 Hz gives 22050.
    const int delay = std::clamp(static_cast<int>(std::lround(p.delay * sampleRate_)), 1, capacity_ - 1);
    if (delay != delay_) {
      // A glide needs an old read position to fade from. The first set finds delay_ at 0 and takes
      // the new distance at once.
      if (glide_ == 0 && delay_ > 0) {
        previousDelay_ = delay_;
        glide_ = glideFrames_;
      } else if (delay_ == 0) {
        glide_ = 0;
      }
      delay_ = delay;
    }
    stereo_ = p.stereo;
    mask_ = p.channel;
    dry_.Set(p.dryMix);
    wet_.Set(p.wetMix);
    feedback_.Set(p.feedback);
    return true;
  }

  void Run(float* samples, int frames) override {
    if (channels_ == 2 && mask_ < 0 && glide_ == 0 && dry_.Steady() && wet_.Steady() && feedback_.Steady()) {
      RunSteadyStereo(samples, frames);
      return;
    }
    for (int i = 0; i < frames; ++i) {
      float* frame = samples + static_cast<long>(i) * channels_;
      const float dry = dry_.Next(), wet = wet_.Next(), feedback = feedback_.Next();
      // The index wraps around the line: with write_ at 100, a delay of 22050 and a capacity of
      // 264602, -21950 becomes 242652.
      int readNew = write_ - delay_;
      if (readNew < 0) readNew += capacity_;
      float mixNew = 1.0f;
      int readOld = readNew;
      if (glide_ > 0) {
        readOld = write_ - previousDelay_;
        if (readOld < 0) readOld += capacity_;
        // glide_ counts down, so the weight of the new position rises from 0. At 44100 Hz the
        // glide has 882 frames, and with 441 left both positions count half.
        mixNew = 1.0f - static_cast<float>(glide_) / glideFrames_;
        --glide_;
      }
      // All channels are read before any is written back: with stereo_ set, channel 0 feeds back
      // the delayed sample of channel 1, which the second loop has not reached yet.
      for (int c = 0; c < channels_; ++c) {
        const float* line = lines_.data() + static_cast<size_t>(c) * capacity_;
        delayed_[c] = line[readNew] * mixNew + line[readOld] * (1.0f - mixNew);
      }
      for (int c = 0; c < channels_; ++c) {
        if (!ChannelSelected(mask_, c)) continue;
        int partner = c;
        if (stereo_) {
          // Pairs channel 0 with 1, 2 with 3 and so on. The last of an odd number feeds itself:
          // with 3 channels, channel 2 would get 3 and falls back to 2.
          partner = c ^ 1;
          if (partner >= channels_) partner = c;
        }
        float* line = lines_.data() + static_cast<size_t>(c) * capacity_;
        line[write_] = frame[c] + feedback * delayed_[partner];
        frame[c] = dry * frame[c] + wet * delayed_[c];
      }
      if (++write_ == capacity_) write_ = 0;
    }
  }

  // write_ may stay where it is, since the position makes no difference in a line of zeros. A
  // running glide is dropped because both of its read positions are now silent.
  void ClearState() override {
    std::fill(lines_.begin(), lines_.end(), 0.0f);
    glide_ = 0;
  }

 private:
  // The usual case, stereo with both channels, settled levels and no delay glide: the same
  // sums as Run with the per-frame decisions taken once for the block.
  void RunSteadyStereo(float* samples, int frames) {
    const float dry = dry_.Value(), wet = wet_.Value(), feedback = feedback_.Value();
    float* __restrict left = lines_.data();
    float* __restrict right = left + capacity_;
    const bool cross = stereo_;
    int write = write_;
    int read = write - delay_;
    if (read < 0) read += capacity_;
    for (int i = 0; i < frames; ++i) {
      const float dl = left[read], dr = right[read];
      const float l = samples[2 * i], r = samples[2 * i + 1];
      left[write] = l + feedback * (cross ? dr : dl);
      right[write] = r + feedback * (cross ? dl : dr);
      samples[2 * i] = dry * l + wet * dl;
      samples[2 * i + 1] = dry * r + wet * dr;
      if (++write == capacity_) write = 0;
      if (++read == capacity_) read = 0;
    }
    write_ = write;
  }

  std::vector<float> lines_;  // one line of capacity_ samples per channel
  std::vector<float> delayed_;
  int capacity_ = 0;
  int write_ = 0;
  int delay_ = 0;
  int previousDelay_ = 0;
  int glide_ = 0;
  int glideFrames_ = 1;
  bool stereo_ = false;
  int mask_ = -1;
  SmoothedGain dry_, wet_, feedback_;
};

// ---- volume ---------------------------------------------------------------------------------------

class VolumeFx final : public SwitchedFx<VolumeFxParams> {
 public:
  VolumeFx(int sampleRate, int channels) : SwitchedFx(sampleRate, channels) { volume_.Init(1.0f, sampleRate); }

 protected:
  bool Accept(VolumeFxParams& p) override {
    if (!IsUsable(p.volume)) return false;
    p.volume = std::clamp(p.volume, 0.0f, 10.0f);
    mask_ = p.channel;
    volume_.Set(p.volume);
    return true;
  }

  void Run(float* samples, int frames) override {
    if (volume_.Steady() && volume_.Value() == 1.0f) return;
    for (int i = 0; i < frames; ++i) {
      // One step per frame, taken outside the channel loop, so that all channels share the same
      // factor and the ramp does not run faster with more channels.
      const float g = volume_.Next();
      float* frame = samples + static_cast<long>(i) * channels_;
      for (int c = 0; c < channels_; ++c)
        if (ChannelSelected(mask_, c)) frame[c] *= g;
    }
  }

  void ClearState() override {}

 private:
  SmoothedGain volume_;
  int mask_ = -1;
};

// ---- peaking EQ band ------------------------------------------------------------------------------

class PeakEq final : public SwitchedFx<PeakEqParams> {
 public:
  PeakEq(int sampleRate, int channels) : SwitchedFx(sampleRate, channels) { state_.assign(static_cast<size_t>(channels_) * 2, 0.0); }

 protected:
  // Turns the parameters into five biquad coefficients, already divided by a0 so that Run needs no
  // division. One object holds one filter, so only band 0 is accepted; a refusal leaves the
  // running filter unchanged.
  bool Accept(PeakEqParams& p) override {
    if (p.band != 0 || !IsUsable(p.bandwidth) || !IsUsable(p.q) || !IsUsable(p.center) || !IsUsable(p.gain)) return false;
    p.bandwidth = std::clamp(p.bandwidth, 0.1f, 10.0f);
    p.q = std::clamp(p.q, 0.0f, 100.0f);
    // Staying below half the sample rate keeps w0 under pi, so sinW is positive and can be divided
    // by below. At 44100 Hz the ceiling is 19845 Hz.
    p.center = std::clamp(p.center, 1.0f, 0.45f * sampleRate_);
    p.gain = std::clamp(p.gain, -15.0f, 15.0f);
    mask_ = p.channel;
    // This is the square root of the linear peak gain, because the numerator multiplies alpha by
    // it and the denominator divides by it. For +12 dB it is about 1.995, and the response at the
    // centre is its square, about 3.98.
    const double a = std::pow(10.0, p.gain / 40.0);
    const double w0 = 2.0 * std::numbers::pi * p.center / sampleRate_;
    const double sinW = std::sin(w0), cosW = std::cos(w0);
    // A q above 0 takes precedence; only at q 0 does the width come from bandwidth, in octaves.
    const double alpha = p.q > 0.0f ? sinW / (2.0 * p.q)
                                    : sinW * std::sinh(std::numbers::ln2 / 2.0 * p.bandwidth * w0 / sinW);
    const double a0 = 1.0 + alpha / a;
    b0_ = (1.0 + alpha * a) / a0;
    b1_ = -2.0 * cosW / a0;
    b2_ = (1.0 - alpha * a) / a0;
    a1_ = -2.0 * cosW / a0;
    a2_ = (1.0 - alpha / a) / a0;
    const bool bypass = p.gain == 0.0f;  // exactly transparent, not merely close
    // Run stops updating the history while bypassed. Clearing it on entry lets a later non-zero
    // gain start from silence instead of from stale samples.
    if (bypass && !bypass_) ClearState();
    bypass_ = bypass;
    return true;
  }

  void Run(float* samples, int frames) override {
    if (bypass_) return;
    if (channels_ == 2 && ChannelSelected(mask_, 0) && ChannelSelected(mask_, 1)) {
      RunStereo(samples, frames);
      return;
    }
    for (int c = 0; c < channels_; ++c) {
      if (!ChannelSelected(mask_, c)) continue;
      double s1 = state_[2 * c], s2 = state_[2 * c + 1];
      float* x = samples + c;
      for (int i = 0; i < frames; ++i, x += channels_) {
        const double in = *x;
        // The order matters: out needs the old s1, and s1 needs the old s2, so s2 is updated last.
        const double out = b0_ * in + s1;
        s1 = b1_ * in - a1_ * out + s2;
        s2 = b2_ * in - a2_ * out;
        *x = static_cast<float>(out);
      }
      SettleState(s1, s2, c);
    }
  }

  void ClearState() override { std::fill(state_.begin(), state_.end(), 0.0); }

 private:
  // Both channels of a stereo block in one pass: the two recursions are independent, so the
  // processor overlaps them instead of waiting on one chain of multiplies at a time.
  void RunStereo(float* samples, int frames) {
    const double b0 = b0_, b1 = b1_, b2 = b2_, a1 = a1_, a2 = a2_;
    double l1 = state_[0], l2 = state_[1], r1 = state_[2], r2 = state_[3];
    for (int i = 0; i < frames; ++i) {
      const double inL = samples[2 * i], inR = samples[2 * i + 1];
      const double outL = b0 * inL + l1, outR = b0 * inR + r1;
      l1 = b1 * inL - a1 * outL + l2;
      r1 = b1 * inR - a1 * outR + r2;
      l2 = b2 * inL - a2 * outL;
      r2 = b2 * inR - a2 * outR;
      samples[2 * i] = static_cast<float>(outL);
      samples[2 * i + 1] = static_cast<float>(outR);
    }
    SettleState(l1, l2, 0);
    SettleState(r1, r2, 1);
  }

  // A state that went non-finite or fell to the denormal range starts afresh.
  void SettleState(double s1, double s2, int c) {
    // Called once after a channel's block. Without the reset a NaN would feed itself back into
    // every later output. Both values are dropped together because each one influences the other
    // through out.
    if (!std::isfinite(s1) || !std::isfinite(s2)) s1 = s2 = 0.0;
    if (std::fabs(s1) < 1e-30) s1 = 0.0;
    if (std::fabs(s2) < 1e-30) s2 = 0.0;
    state_[2 * c] = s1;
    state_[2 * c + 1] = s2;
  }

  std::vector<double> state_;  // two per channel (transposed direct form II)
  double b0_ = 1, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
  bool bypass_ = true;
  int mask_ = -1;
};

// ---- compressor -----------------------------------------------------------------------------------

class Compressor2 final : public SwitchedFx<Compressor2Params> {
 public:
  Compressor2(int sampleRate, int channels) : SwitchedFx(sampleRate, channels) {}

 protected:
  bool Accept(Compressor2Params& p) override {
    if (!IsUsable(p.gain) || !IsUsable(p.threshold) || !IsUsable(p.ratio) || !IsUsable(p.attack) || !IsUsable(p.release))
      return false;
    p.gain = std::clamp(p.gain, -60.0f, 60.0f);
    p.threshold = std::clamp(p.threshold, -60.0f, 0.0f);
    p.ratio = std::clamp(p.ratio, 1.0f, 100.0f);
    p.attack = std::clamp(p.attack, 0.01f, 1000.0f);
    p.release = std::clamp(p.release, 0.01f, 5000.0f);
    mask_ = p.channel;
    thresholdDb_ = p.threshold;
    // The share of the excess that is removed: ratio 4 gives 0.75, so a level 12 dB over the
    // threshold is cut by 9 dB and ends 3 dB over it.
    slope_ = 1.0f - 1.0f / p.ratio;
    makeupDb_ = p.gain;
    // Times are in milliseconds. An attack of 10 ms at 44100 Hz gives about 0.9977 per frame,
    // which leaves about 37 percent of the distance after 441 frames. The lower clamps keep the
    // divisor above 0.
    attackCoef_ = static_cast<float>(std::exp(-1000.0 / (p.attack * sampleRate_)));
    releaseCoef_ = static_cast<float>(std::exp(-1000.0 / (p.release * sampleRate_)));
    thresholdLinear_ = DbToGain(p.threshold);
    return true;
  }

  // One detector and one gain serve all selected channels, so the balance between them is kept.
  // Channels outside the mask neither drive the detector nor receive the gain.
  void Run(float* samples, int frames) override {
    if (channels_ == 2 && mask_ < 0) {
      RunStereo(samples, frames);
      return;
    }
    for (int i = 0; i < frames; ++i) {
      float* frame = samples + static_cast<long>(i) * channels_;
      float peak = 0.0f;
      for (int c = 0; c < channels_; ++c)
        if (ChannelSelected(mask_, c)) peak = std::max(peak, std::fabs(frame[c]));
      // Peak detector that holds each peak and lets go at the release rate.
      detector_ = std::max(peak, detector_ * releaseCoef_);
      float wanted = 0.0f;  // dB of gain reduction the level asks for
      // Comparing linear values spares the logarithm at or below the threshold and keeps a
      // detector_ of 0 away from log2.
      if (detector_ > thresholdLinear_) wanted = (std::log2(detector_) * kDbPerLog2 - thresholdDb_) * slope_;
      reduction_ = wanted > reduction_ ? wanted + (reduction_ - wanted) * attackCoef_
                                       : wanted + (reduction_ - wanted) * releaseCoef_;
      const float db = makeupDb_ - reduction_;
      // The exponential is computed only when the dB value changes, so gainDb_ and gain_ must be
      // updated as a pair. ClearState can leave both alone because they still match.
      if (db != gainDb_) {
        gainDb_ = db;
        gain_ = std::exp2(db / kDbPerLog2);
      }
      for (int c = 0; c < channels_; ++c)
        if (ChannelSelected(mask_, c)) frame[c] *= gain_;
    }
    // An exact 0 ends the long tail of the release: db then stays equal to makeupDb_ and the
    // exponential is no longer needed.
    if (reduction_ < 1e-6f) reduction_ = 0.0f;
    if (detector_ < 1e-20f) detector_ = 0.0f;
  }

  void ClearState() override {
    detector_ = 0.0f;
    reduction_ = 0.0f;
  }

 private:
  // Twenty times the base-10 logarithm of 2, which converts log2 values to decibels: log2(0.5)
  // becomes about -6.02 dB.
  static constexpr float kDbPerLog2 = 6.0205999f;

  // Stereo with both channels: the same steps as Run, the state held in registers.
  void RunStereo(float* samples, int frames) {
    const float threshold = thresholdLinear_, thresholdDb = thresholdDb_, slope = slope_, makeup = makeupDb_;
    const float attack = attackCoef_, release = releaseCoef_;
    float detector = detector_, reduction = reduction_, gainDb = gainDb_, gain = gain_;
    for (int i = 0; i < frames; ++i) {
      const float l = samples[2 * i], r = samples[2 * i + 1];
      detector = std::max(std::max(std::max(0.0f, std::fabs(l)), std::fabs(r)), detector * release);
      float wanted = 0.0f;
      if (detector > threshold) wanted = (std::log2(detector) * kDbPerLog2 - thresholdDb) * slope;
      reduction = wanted > reduction ? wanted + (reduction - wanted) * attack : wanted + (reduction - wanted) * release;
      const float db = makeup - reduction;
      if (db != gainDb) {
        gainDb = db;
        gain = std::exp2(db / kDbPerLog2);
      }
      samples[2 * i] = l * gain;
      samples[2 * i + 1] = r * gain;
    }
    // Uses the same cut-offs as the end of Run. All four values go back to the members so that
    // either path can continue the other's envelope.
    detector_ = detector < 1e-20f ? 0.0f : detector;
    reduction_ = reduction < 1e-6f ? 0.0f : reduction;
    gainDb_ = gainDb;
    gain_ = gain;
  }

  float thresholdDb_ = -15.0f;
  float thresholdLinear_ = 0.18f;
  float slope_ = 2.0f / 3.0f;
  float makeupDb_ = 0.0f;
  float attackCoef_ = 0.99f;
  float releaseCoef_ = 0.999f;
  float detector_ = 0.0f;
  float reduction_ = 0.0f;
  float gainDb_ = 0.0f;
  float gain_ = 1.0f;
  int mask_ = -1;
};

}  // namespace

std::unique_ptr<audio::FxProcessor> MakeEcho(int sampleRate, int channels) {
  if (!RateAndChannelsOk(sampleRate, channels)) return nullptr;
  return std::make_unique<Echo>(sampleRate, channels);
}

std::unique_ptr<audio::FxProcessor> MakeVolumeFx(int sampleRate, int channels) {
  if (!RateAndChannelsOk(sampleRate, channels)) return nullptr;
  return std::make_unique<VolumeFx>(sampleRate, channels);
}

std::unique_ptr<audio::FxProcessor> MakePeakEq(int sampleRate, int channels) {
  if (!RateAndChannelsOk(sampleRate, channels)) return nullptr;
  return std::make_unique<PeakEq>(sampleRate, channels);
}

std::unique_ptr<audio::FxProcessor> MakeCompressor2(int sampleRate, int channels) {
  if (!RateAndChannelsOk(sampleRate, channels)) return nullptr;
  return std::make_unique<Compressor2>(sampleRate, channels);
}

// Hands over one factory function per type id; no processor is built here. The factories defined
// above return null for a refused sample rate or channel count.
void RegisterEffectFxTypes() {
  audio::RegisterFxType(audio::kFxFreeverb, MakeFreeverb);
  audio::RegisterFxType(audio::kFxDx8Reverb, MakeDx8Reverb);
  audio::RegisterFxType(audio::kFxI3dl2Reverb, MakeI3dl2Reverb);
  audio::RegisterFxType(audio::kFxEcho, MakeEcho);
  audio::RegisterFxType(audio::kFxVolume, MakeVolumeFx);
  audio::RegisterFxType(audio::kFxPeakEq, MakePeakEq);
  audio::RegisterFxType(audio::kFxCompressor2, MakeCompressor2);
}

}  // namespace sonavik::dsp
