#pragma once
// Skipping silence: pauses longer than a threshold are cut down to that length. The stage
// sits on the decoding channel, in front of the tempo engine, so it works with every engine
// and at any tempo, and the channel's position stays in source time.
//
// Pauses are found by the loudness gate of the nonlinear speech speed-up's analysis: a hop
// (about 6 ms) is quiet when its power lies 40 dB or more below the recent peak, or below
// -80 dBFS. Once a pause has lasted the threshold, the frames that follow are dropped until
// the level over the last 1.5 ms rises above the gate again, so the next sound starts whole.
// Steady music has no such pauses and passes untouched.
//
// Threads: Process, Reset and SourceChanged run on the thread reading the channel (the
// engine's playback thread, or a renderer) under the channel's lock; they do not allocate.
// SetEnabled, SetThresholdSeconds and SavedSeconds may be called from any thread.
#include <atomic>
#include <cstdint>
#include <vector>

#include "effects/tempo/NonlinearSpeedup.h"
#include "engine/AudioEngine.h"

namespace sonavik {

class SilenceSkipper final : public audio::SourceFilter {
 public:
  // Allocates; for the thread that builds the chain.
  SilenceSkipper(int sampleRate, int channels);

  void SetEnabled(bool on) { enabled_.store(on); }
  bool Enabled() const { return enabled_.load(); }
  // The longest a pause stays, seconds (0.1 to 10).
  void SetThresholdSeconds(double seconds);
  // Source time dropped since the stage was made or its source last changed, seconds.
  double SavedSeconds() const;

  int Process(float* samples, int frames, int channels) override;
  void Reset() override;
  void SourceChanged() override;

 private:
  void EndHop();

  static constexpr int kOnsetFrames = 64;  // the window that ends a cut pause

  NonlinearSpeedup analysis_;
  int rate_;
  int channels_;
  std::vector<float> hop_;           // the hop being gathered, interleaved
  std::size_t hopFill_ = 0;          // frames in hop_
  std::vector<double> onsetPowers_;  // per-frame power over the last kOnsetFrames frames
  std::size_t onsetAt_ = 0;
  double onsetSum_ = 0.0;
  double gatePower_ = 1e-8;          // quiet below this mean power
  std::int64_t quietRun_ = 0;        // frames of the pause so far
  bool dropping_ = false;
  bool wasEnabled_ = false;

  std::atomic<bool> enabled_{false};
  std::atomic<std::int64_t> thresholdFrames_;
  std::atomic<std::int64_t> savedFrames_{0};
};

}  // namespace sonavik
