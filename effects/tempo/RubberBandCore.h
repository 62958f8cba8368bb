#pragma once
// High-quality time stretch and pitch shift on Rubber Band in real-time mode: engine 2's
// core, independent of the audio engine. Interleaved 32-bit float frames at the boundary,
// planar inside; one thread at a time (the caller serialises).
//
// Alignment: the start of the input is padded with the stretcher's preferred silence and
// its start delay is cut from the output, so output frame 0 is input frame 0 and the
// length is input / speed. Finish() plays the tail the stretcher still holds.
#include <cstddef>
#include <memory>
#include <vector>

namespace RubberBand {
class RubberBandStretcher;
}

namespace sonavik {

// The [Signalsmith] settings, already clamped by the settings store.
struct RubberBandSetup {
  int preset = 0;           // 0 the finer engine, 1 the faster one
  int tonalityLimitHz = 0;  // 0 = no limit; higher limits keep more harmonics when shifting
};

// Block and interval lengths of a preset in frames at `sampleRate` (truncated to whole
// hertz): 0.12 s / 0.03 s for preset 0, 0.1 s / 0.04 s for preset 1. The block is the
// largest piece handed to the stretcher at once.
struct StretchBlock {
  std::size_t block;
  std::size_t interval;
};
StretchBlock PresetBlock(int preset, double sampleRate);

// The Rubber Band options for a preset and tonality limit (real-time mode included).
int RubberBandOptionsFor(const RubberBandSetup& setup);

class RubberBandCore {
 public:
  RubberBandCore();
  ~RubberBandCore();
  RubberBandCore(const RubberBandCore&) = delete;
  RubberBandCore& operator=(const RubberBandCore&) = delete;

  bool Configure(int sampleRate, int channels, const RubberBandSetup& setup = {});
  bool IsConfigured() const { return stretcher_ != nullptr; }

  // Speed factor (1 = normal), clamped to 0.1-10; pitch in semitones. Any time.
  void SetSpeed(double speed);
  void SetPitch(double semitones);

  void Put(const float* samples, std::size_t frames);
  std::size_t Receive(float* out, std::size_t maxFrames);
  std::size_t Available() const { return (fifo_.size() - fifoRead_) / channels_; }
  // End of input: silence is fed until the stretcher has let out everything the input
  // should give, which is then cut to input / speed. Once only until Reset.
  void Finish();
  // Drops all input and output (a seek); speed, pitch and options stay.
  void Reset();

  // Frames of silence padded at the start and of output cut, for tests and diagnostics.
  std::size_t StartPad() const { return startPad_; }

 private:
  void Prime();
  void Process(const float* samples, std::size_t frames);
  void Drain();

  std::unique_ptr<RubberBand::RubberBandStretcher> stretcher_;
  int channels_ = 2;
  std::size_t maxBlock_ = 4096;
  std::size_t startPad_ = 0;
  std::size_t dropLeft_ = 0;     // output frames still to cut at the start
  double speed_ = 1.0;
  double expected_ = 0.0;        // output frames the input so far should give
  std::size_t produced_ = 0;     // output frames kept so far
  bool primed_ = false;
  bool finished_ = false;
  std::vector<std::vector<float>> planarIn_, planarOut_;
  std::vector<float*> inPointers_, outPointers_;
  std::vector<float> fifo_;      // interleaved output not yet received
  std::size_t fifoRead_ = 0;     // samples of fifo_ already received
};

}  // namespace sonavik
