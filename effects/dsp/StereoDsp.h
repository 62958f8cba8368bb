#pragma once
// The chain's own stereo DSP engines: the on/off fade every DSP procedure of the chain shares,
// stereo width, and centre cancel. Each object belongs to one DSP slot of one channel.
//
// Threads. Objects are made on the GUI thread (they allocate there); Process runs on the
// playback thread (or a render caller) and never allocates, locks or frees. Amounts are
// passed per call (the callers read them from atomics). Only 2-channel audio is touched.
#include <atomic>
#include <complex>
#include <vector>

#include "effects/dsp/Fft.h"

namespace sonavik::dsp {

// Fades a DSP procedure in and out: Process runs `effect` on the block and mixes it with the
// dry signal by a gain that moves towards SetActive's target in `fadeMs`.
class DspFade {
 public:
  // `active` false: starts as a pass-through. fadeMs 0 switches at once.
  DspFade(int sampleRate, bool active, float fadeMs);
  // GUI thread.
  void SetActive(bool active, float fadeMs);
  // True once switched off and fully faded (the slot may go without a click). Any thread.
  bool FadedOut() const { return fadedOut_.load(std::memory_order_acquire); }

  // Playback thread. `effect(samples, frames)` processes stereo frames in place.
  template <typename Effect>
  void Process(float* samples, int frames, Effect&& effect) {
    const float target = active_.load(std::memory_order_acquire) ? 1.0f : 0.0f;
    const float step = step_.load(std::memory_order_relaxed);
    if (gain_ == target && target == 1.0f) {
      effect(samples, frames);
      return;
    }
    if (gain_ == target) {  // off
      fadedOut_.store(true, std::memory_order_release);
      return;
    }
    fadedOut_.store(false, std::memory_order_release);
    for (int done = 0; done < frames;) {
      const int n = std::min(static_cast<int>(dry_.size() / 2), frames - done);
      float* block = samples + 2L * done;
      std::copy(block, block + 2 * n, dry_.begin());
      effect(block, n);
      for (int i = 0; i < n; ++i) {
        gain_ = target > gain_ ? std::min(target, gain_ + step) : std::max(target, gain_ - step);
        block[2 * i] = dry_[2 * i] + (block[2 * i] - dry_[2 * i]) * gain_;
        block[2 * i + 1] = dry_[2 * i + 1] + (block[2 * i + 1] - dry_[2 * i + 1]) * gain_;
      }
      done += n;
    }
  }

 private:
  int sampleRate_;
  std::atomic<bool> active_;
  std::atomic<float> step_;
  std::atomic<bool> fadedOut_{false};
  float gain_;  // playback thread
  std::vector<float> dry_;
};

// mid = (L + R) / 2, side = (L - R) / 2 x width; L = mid + side, R = mid - side. Width is a
// factor (1 unchanged, 0 mono, 2 double side); changes glide over about 10 ms.
class StereoWidth {
 public:
  explicit StereoWidth(int sampleRate);
  void Process(float* samples, int frames, float width);

 private:
  float current_ = 1.0f;
  float step_;
};

// Removes what sits in the middle of the stereo image. amount < 0 narrows towards mono in the
// time domain (no delay); amount > 0 removes centred sound spectrally: Hann-windowed frames of
// 4096 with a hop of 1024, each bin's centre part attenuated by how much of the bin is common
// to both channels and how alike their phases are; the result lags by 4095 frames. Moving
// between the two modes crossfades over 20 ms.
class CenterCancel {
 public:
  static constexpr int kFrame = 4096;
  static constexpr int kHop = kFrame / 4;

  explicit CenterCancel(int sampleRate);
  bool Valid() const { return fft_.Valid() && window_.size() == kFrame; }
  void Process(float* samples, int frames, float amount);

 private:
  void Restart();
  void PushFrame(float l, float r, float* outL, float* outR);
  void Transform();
  void OverlapAdd(float* ring, float scale);

  RealFft fft_;
  std::vector<float> window_;
  FftFloats inL_, inR_, work_;
  FftComplexes binsL_, binsR_;
  std::vector<float> ringL_, ringR_;  // 2 x kFrame, overlap-added output
  int filled_ = 0;
  int readPos_ = 0;
  int ready_ = 0;
  float amount_ = 0.0f;   // of the spectral path, held while it fades out
  float spectral_ = 0.0f; // 0 direct path, 1 spectral path
  float modeStep_;
  bool running_ = false;  // the spectral engine is being fed
  bool started_ = false;
};

}  // namespace sonavik::dsp
