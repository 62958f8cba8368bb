#pragma once
// Speech speedup on sonic: engine 1's core, independent of the audio engine. Constant speed,
// or the nonlinear speedup (NonlinearSpeedup) choosing a speed for every hop of input.
// Interleaved 32-bit float frames; one thread at a time (the caller serialises).
//
// Pitch is shifted here, not by sonic: sonic 0.2 resamples multichannel audio wrongly and
// stops the process when the pitch changes mid-stream. Sonic changes the duration by
// speed / pitch, and a cubic resampler then reads its output `pitch` times faster.
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "effects/tempo/NonlinearSpeedup.h"

struct sonicStreamStruct;

namespace sonavik {

// Growing a vector with this allocator leaves the new floats unset: the buffers below are
// written by sonic or the resampler right after they grow, so clearing them first is waste.
template <class T>
struct UnsetAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  UnsetAllocator() = default;
  template <class U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};
using SampleVector = std::vector<float, UnsetAllocator<float>>;

class SpeedyCore {
 public:
  SpeedyCore();
  ~SpeedyCore();
  SpeedyCore(const SpeedyCore&) = delete;
  SpeedyCore& operator=(const SpeedyCore&) = delete;

  // Creates the sonic stream; false when sonic cannot (bad format, no memory).
  bool Configure(int sampleRate, int channels, bool nonlinear);
  bool IsConfigured() const { return stream_ != nullptr; }

  // Average speed factor (1 = normal), clamped to 0.1-6; pitch in semitones. Any time.
  void SetSpeed(double speed);
  void SetPitch(double semitones);

  void Put(const float* samples, std::size_t frames);
  std::size_t Receive(float* out, std::size_t maxFrames);
  std::size_t Available() const { return (ready_.size() - readyRead_) / channels_; }
  // End of input: everything written so far comes out. Once only until Reset.
  void Finish();
  // Drops all input and output (a seek): the sonic stream is made anew.
  void Reset();

  // The speeds the nonlinear speedup chose, one per hop since the last reset (tests).
  void KeepSpeedTrace(bool keep) { keepTrace_ = keep; }
  const std::vector<double>& SpeedTrace() const { return trace_; }

 private:
  struct SonicFree {
    void operator()(sonicStreamStruct* stream) const;
  };
  bool CreateStream();
  void ApplySpeed(double speed);
  void WriteHop(const float* samples, std::size_t frames);
  std::size_t ShortenPause(const float* samples, std::size_t frames, std::size_t keep);
  void Drain();
  void ReadSonic();
  void WriteSonic(const float* samples, std::size_t frames);  // limited to full scale
  void Resample(bool final);
  void DropReceived();

  std::unique_ptr<sonicStreamStruct, SonicFree> stream_;
  NonlinearSpeedup analysis_;
  int sampleRate_ = 44100;
  int channels_ = 2;
  bool nonlinear_ = false;
  bool finished_ = false;
  double speed_ = 1.0;
  double pitch_ = 1.0;          // factor
  std::vector<float> pending_;  // input waiting for a whole hop (nonlinear only)
  std::vector<float> shortened_;  // a pause hop with its middle taken out
  // Sonic works on the input about `lag_` hops behind what was last written, so each
  // decision is applied that many hops later.
  std::vector<double> delayed_;
  std::size_t delayedHead_ = 0;
  std::size_t lag_ = 0;
  std::size_t written_ = 0;      // hops written since the stream was made
  // Timing of the nonlinear speedup, in output frames: what the input written so far
  // should give at the average speed, and what sonic has given (after the pitch resampler).
  double targetOut_ = 0.0;
  double actualOut_ = 0.0;
  double bufferedIn_ = 0.0;      // input frames sonic typically holds back
  // Pitch resampler: sonic's output waiting to be read, the read position in it (frames).
  SampleVector stretched_;
  double readPos_ = 0.0;
  std::vector<float> limited_;  // a block with samples beyond full scale, limited
  SampleVector ready_;          // output not yet received
  std::size_t readyRead_ = 0;   // samples of ready_ already received
  bool keepTrace_ = false;
  std::vector<double> trace_;
};

}  // namespace sonavik
