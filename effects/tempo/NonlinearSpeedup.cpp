#include "effects/tempo/NonlinearSpeedup.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sonavik {

namespace {

// Time weights: the share of a hop's normal duration it keeps, before normalisation.
// Quiet hops keep least, loud steady hops more, loud changing hops all of it.
constexpr double kQuietWeight = 0.35;
constexpr double kSteadyWeight = 0.65;
// Loudness gate relative to the peak level: below -40 dB quiet, above -15 dB loud.
constexpr double kQuietDb = -40.0;
constexpr double kLoudDb = -15.0;
// Below this absolute power (-80 dBFS) a hop is silence whatever the peak.
constexpr double kSilencePower = 1e-8;
constexpr double kPeakDecaySeconds = 3.0;   // peak level time constant
constexpr double kMeanSeconds = 2.0;        // running mean of the weights
constexpr double kQuietShareSeconds = 3.0;  // running share of quiet hops
// Speech has pauses (often a fifth of the time and more); music seldom does. The
// modulation depth grows with the share of quiet hops and is full from this share on.
constexpr double kFullDepthQuietShare = 0.15;
// Share of the timing error corrected at each hop. Sonic lets its output out in bursts of
// several pitch periods, so the measured error jumps with them and is smoothed first.
constexpr double kErrorGain = 0.03;
constexpr double kErrorSmoothing = 0.1;
// Local speeds stay within these factors of the average, and within sonic's range.
constexpr double kMinFactor = 0.5;
constexpr double kMaxFactor = 2.5;
constexpr double kNearLow = 0.8;
constexpr double kNearHigh = 1.25;
constexpr double kMinSpeed = 0.1;
constexpr double kMaxSpeed = 6.0;

}  // namespace

void NonlinearSpeedup::FftFree::operator()(kiss_fftr_state* cfg) const { kiss_fftr_free(cfg); }

NonlinearSpeedup::NonlinearSpeedup() = default;
NonlinearSpeedup::~NonlinearSpeedup() = default;

void NonlinearSpeedup::Configure(int sampleRate, int channels) {
  channels_ = std::max(1, channels);
  // About 11.6 ms hops (512 frames at 44.1 and 48 kHz). The analysis runs on the mono mix
  // at half the rate, which keeps the speech band, with a window of two hops.
  hop_ = 256;
  while (hop_ * 2 <= static_cast<std::size_t>(sampleRate) * 116 / 10000) hop_ *= 2;
  window_ = hop_;
  hopSeconds_ = static_cast<double>(hop_) / std::max(1, sampleRate);
  peakDecay_ = std::exp(-hopSeconds_ / kPeakDecaySeconds);
  fft_.reset(kiss_fftr_alloc(static_cast<int>(window_), 0, nullptr, nullptr));
  history_.assign(window_, 0.0f);
  frame_.assign(window_, 0.0f);
  previousFrame_.assign(window_, 0.0f);
  hann_.resize(window_);
  for (std::size_t i = 0; i < window_; ++i)
    hann_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / window_));
  previous_.assign(window_ / 2 + 1, 0.0f);
  current_.assign(window_ / 2 + 1, 0.0f);
  spectrum_.assign(2 * (window_ / 2 + 1), 0.0f);
  Reset();
}

void NonlinearSpeedup::Reset() {
  std::fill(history_.begin(), history_.end(), 0.0f);
  peakLevel_ = kSilencePower;
  meanWeight_ = kSteadyWeight;
  smoothedWeight_ = 0.0;
  quietShare_ = 0.0;
  smoothedError_ = 0.0;
  hops_ = 0;
  lastChange_ = 0.0;
  lastQuiet_ = false;
  primed_ = false;
  previousReady_ = false;
}

double NonlinearSpeedup::QuietPower() const {
  return std::max(kSilencePower, peakLevel_ * std::pow(10.0, kQuietDb / 10.0));
}

namespace {

// Sums `count` terms in independent lanes, so that the additions need not wait on each
// other (and can run side by side).
template <class Term>
double LaneSum(std::size_t count, const Term& term) {
  constexpr std::size_t kLanes = 8;
  float lanes[kLanes] = {};
  std::size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    for (std::size_t lane = 0; lane < kLanes; ++lane) lanes[lane] += term(i + lane);
  }
  for (std::size_t lane = 0; i < count; ++i, ++lane) lanes[lane] += term(i);
  double sum = 0.0;
  for (float lane : lanes) sum += lane;
  return sum;
}

// The mono mix of `pairs` pairs of interleaved frames, each pair `width` samples wide
// (`Width` when the width is known when compiling, else 0), scaled.
template <std::size_t Width>
void MixPairs(const float* samples, std::size_t pairs, std::size_t width, float scale, float* mix) {
  if constexpr (Width != 0) width = Width;
  for (std::size_t i = 0; i < pairs; ++i) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < width; ++c) sum += samples[i * width + c];
    mix[i] = sum * scale;
  }
}

}  // namespace

double NonlinearSpeedup::Slide(const float* samples, std::size_t frames) {
  // The history slides on by one hop of mono frames at half the rate (pairs averaged).
  const std::size_t decimated = frames / 2;
  std::copy(history_.begin() + decimated, history_.end(), history_.begin());
  float* tail = history_.data() + window_ - decimated;
  const float scale = 0.5f / static_cast<float>(channels_);
  const std::size_t width = 2 * static_cast<std::size_t>(channels_);
  if (channels_ == 2) {
    MixPairs<4>(samples, decimated, width, scale, tail);
  } else {
    MixPairs<0>(samples, decimated, width, scale, tail);
  }
  for (std::size_t i = 0; i < window_; ++i) frame_[i] = history_[i] * hann_[i];
  const std::size_t count = frames * channels_;
  return LaneSum(count, [samples](std::size_t i) { return samples[i] * samples[i]; }) / static_cast<double>(count);
}

void NonlinearSpeedup::Spectrum(const std::vector<float>& frame, std::vector<float>& magnitudes) {
  auto* bins = reinterpret_cast<kiss_fft_cpx*>(spectrum_.data());
  kiss_fftr(fft_.get(), frame.data(), bins);
  // Square-root compressed magnitudes: quiet partials count, loud ones do not swamp.
  const std::size_t count = magnitudes.size();
  float* magnitude = magnitudes.data();
  for (std::size_t k = 0; k < count; ++k) magnitude[k] = bins[k].r * bins[k].r + bins[k].i * bins[k].i;
  for (std::size_t k = 0; k < count; ++k) magnitude[k] = std::sqrt(std::sqrt(magnitude[k]));
}

double NonlinearSpeedup::Difference() const {
  const float* magnitude = current_.data();
  const float* previous = previous_.data();
  const std::size_t count = current_.size();
  const double difference =
      LaneSum(count, [=](std::size_t k) { return std::fabs(magnitude[k] - previous[k]); });
  const double total = LaneSum(count, [=](std::size_t k) { return std::max(magnitude[k], previous[k]); });
  return total > 1e-9 ? difference / total : 0.0;
}

double NonlinearSpeedup::MeasureChange(bool needed) {
  // The change only counts in a loud hop while pauses have been heard: quiet hops and
  // continuous music get their weight without it. Its spectra are then left out, and the
  // last hop's is made from its kept frame when the next hop needs it.
  double change = 0.0;
  if (needed) {
    if (primed_ && !previousReady_) Spectrum(previousFrame_, previous_);
    Spectrum(frame_, current_);
    if (primed_) change = Difference();
    current_.swap(previous_);
  }
  previousReady_ = needed;
  frame_.swap(previousFrame_);
  primed_ = true;
  return change;
}

double NonlinearSpeedup::NextSpeed(const float* samples, std::size_t frames, double averageSpeed,
                                   double timingError) {
  frames = std::min(frames, hop_);
  if (frames == 0) return averageSpeed;
  const double power = Slide(samples, frames);
  peakLevel_ = std::max(power, peakLevel_ * peakDecay_);
  double loud = 0.0;
  if (power > kSilencePower) {
    double relativeDb = 10.0 * std::log10(power / peakLevel_);
    loud = std::clamp((relativeDb - kQuietDb) / (kLoudDb - kQuietDb), 0.0, 1.0);
  }
  lastQuiet_ = loud == 0.0;

  // Running averages start as plain averages, so that they hold from the first hops on.
  ++hops_;
  const double start = 1.0 / static_cast<double>(hops_);
  double shareAlpha = std::max(hopSeconds_ / kQuietShareSeconds, start);
  quietShare_ += ((loud < 0.5 ? 1.0 : 0.0) - quietShare_) * shareAlpha;
  double depth = std::clamp(quietShare_ / kFullDepthQuietShare, 0.0, 1.0);
  const double change = MeasureChange(loud > 0.0 && depth > 0.0);
  lastChange_ = change;

  double weight = kQuietWeight + loud * ((kSteadyWeight - kQuietWeight) + (1.0 - kSteadyWeight) * change);
  weight = kSteadyWeight + depth * (weight - kSteadyWeight);
  // Onsets take effect at once; the weight falls back over a few hops.
  smoothedWeight_ = weight > smoothedWeight_ ? weight : smoothedWeight_ + (weight - smoothedWeight_) * 0.5;
  meanWeight_ += (smoothedWeight_ - meanWeight_) * std::max(hopSeconds_ / kMeanSeconds, start);

  // Output time for this hop, corrected towards the average asked for.
  double n = static_cast<double>(frames);
  double out = n / averageSpeed * (smoothedWeight_ / meanWeight_);
  smoothedError_ += (timingError - smoothedError_) * kErrorSmoothing;
  out -= smoothedError_ * kErrorGain;
  double low = std::max(kMinSpeed, averageSpeed * kMinFactor);
  double high = std::min(kMaxSpeed, averageSpeed * kMaxFactor);
  double speed = std::clamp(n / std::max(out, 1e-9), std::min(low, high), high);
  // Near normal speed sonic copies long stretches between two pitch-period steps (ten
  // periods at 1.1, more closer to 1) and carries them into the hops that follow, whatever
  // their speed. Such speeds become exactly normal (a plain copy) or the band's edge. An
  // average inside that band is played evenly: there is little to gain there, and normal
  // speed stays the untouched sound.
  if (averageSpeed >= kNearLow && averageSpeed <= kNearHigh) return averageSpeed;
  if (speed > kNearLow && speed < kNearHigh) {
    double toNormal = std::fabs(std::log(speed));
    double toEdge = speed > 1.0 ? std::log(kNearHigh / speed) : std::log(speed / kNearLow);
    speed = toNormal <= toEdge ? 1.0 : (speed > 1.0 ? kNearHigh : kNearLow);
  }
  return speed;
}

}  // namespace sonavik
