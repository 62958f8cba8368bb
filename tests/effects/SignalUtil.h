#pragma once
// Generated test signals and measurements for the tempo tests: tones, speech-like bursts,
// the frequency of the strongest spectral peak, levels.
#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

namespace sonavik::test {

constexpr int kRate = 44100;

// Interleaved tone of `frames` frames on every channel.
inline std::vector<float> Tone(double hz, std::size_t frames, int channels, float amplitude = 0.5f) {
  std::vector<float> out(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    float v = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / kRate));
    for (int c = 0; c < channels; ++c) out[i * channels + c] = v;
  }
  return out;
}

// A voiced sound: harmonics of `f0` with falling amplitudes and a slight vibrato.
inline float Voiced(double f0, std::size_t i) {
  double t = static_cast<double>(i) / kRate;
  double phase = 2.0 * std::numbers::pi * (f0 * t + 0.8 * std::sin(2.0 * std::numbers::pi * 5.0 * t));
  double v = 0.0;
  for (int h = 1; h <= 8; ++h) v += std::sin(h * phase) / h;
  return static_cast<float>(0.25 * v);
}

// Speech-like stereo signal: voiced bursts separated by pauses of faint noise. The
// boolean mask says for each frame whether it lies in a burst.
struct SpeechLike {
  std::vector<float> samples;
  std::vector<bool> inBurst;
};
inline SpeechLike MakeSpeechLike(double seconds, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> burstMs(180, 320), pauseMs(200, 400), pitch(110, 220);
  std::normal_distribution<float> noise(0.0f, 0.0005f);
  SpeechLike s;
  std::size_t total = static_cast<std::size_t>(seconds * kRate);
  s.samples.reserve(total * 2);
  while (s.inBurst.size() < total) {
    std::size_t burst = static_cast<std::size_t>(burstMs(random)) * kRate / 1000;
    double f0 = pitch(random);
    for (std::size_t i = 0; i < burst; ++i) {
      // 5 ms ramps at both ends, like a syllable's attack and release.
      double ramp = std::min({1.0, i / (0.005 * kRate), (burst - i) / (0.005 * kRate)});
      float v = static_cast<float>(ramp) * Voiced(f0, i);
      s.samples.push_back(v);
      s.samples.push_back(v);
      s.inBurst.push_back(true);
    }
    std::size_t pause = static_cast<std::size_t>(pauseMs(random)) * kRate / 1000;
    for (std::size_t i = 0; i < pause; ++i) {
      float v = noise(random);
      s.samples.push_back(v);
      s.samples.push_back(v);
      s.inBurst.push_back(false);
    }
  }
  return s;
}

// Frequency of the strongest peak of channel 0 over `frames` frames from `start`, with
// parabolic interpolation between bins.
inline double PeakFrequency(const std::vector<float>& interleaved, int channels, std::size_t start,
                            std::size_t frames = 32768) {
  std::vector<float> window(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / frames);
    window[i] = static_cast<float>(interleaved[(start + i) * channels] * hann);
  }
  kiss_fftr_cfg cfg = kiss_fftr_alloc(static_cast<int>(frames), 0, nullptr, nullptr);
  std::vector<kiss_fft_cpx> bins(frames / 2 + 1);
  kiss_fftr(cfg, window.data(), bins.data());
  kiss_fftr_free(cfg);
  std::vector<double> mag(bins.size());
  for (std::size_t k = 0; k < bins.size(); ++k) mag[k] = std::hypot(bins[k].r, bins[k].i);
  std::size_t best = std::max_element(mag.begin() + 1, mag.end() - 1) - mag.begin();
  double a = std::log(mag[best - 1] + 1e-12), b = std::log(mag[best] + 1e-12), c = std::log(mag[best + 1] + 1e-12);
  double offset = 0.5 * (a - c) / (a - 2 * b + c);
  return (best + offset) * kRate / static_cast<double>(frames);
}

// Root mean square over frames [start, start + frames) of all channels.
inline double Rms(const std::vector<float>& interleaved, int channels, std::size_t start, std::size_t frames) {
  double sum = 0.0;
  std::size_t end = std::min(interleaved.size() / channels, start + frames);
  if (end <= start) return 0.0;
  for (std::size_t i = start * channels; i < end * channels; ++i) sum += interleaved[i] * interleaved[i];
  return std::sqrt(sum / ((end - start) * channels));
}

}  // namespace sonavik::test
