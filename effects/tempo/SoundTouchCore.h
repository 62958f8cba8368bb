#pragma once
// Time stretch and pitch shift on SoundTouch (WSOLA): engine 0's core, independent of the
// audio engine. Works on interleaved 32-bit float frames; one instance per stream, used by
// one thread at a time (the caller serialises).
#include <cstddef>
#include <memory>

namespace soundtouch {
class SoundTouch;
}

namespace sonavik {

// The [SoundTouch] settings, already clamped by the settings store.
struct SoundTouchOptions {
  bool antiAliasFilter = true;
  int aaFilterLength = 32;     // taps, 8-128
  bool quickAlgorithm = false;  // quick (lower quality) overlap search
  int sequenceMs = 82;          // 0 = automatic
  int seekWindowMs = 28;        // 0 = automatic
  int overlapMs = 8;
  bool preventClick = false;    // short fade-in after every Reset (a seek)
};

class SoundTouchCore {
 public:
  SoundTouchCore();
  ~SoundTouchCore();
  SoundTouchCore(const SoundTouchCore&) = delete;
  SoundTouchCore& operator=(const SoundTouchCore&) = delete;

  // Sets the format and the options; false for a format SoundTouch cannot take.
  bool Configure(int sampleRate, int channels, const SoundTouchOptions& options = {});

  // Changes the options of a configured core, keeping what it holds.
  void SetOptions(const SoundTouchOptions& options);

  // Speed factor without pitch change (1 = normal, 1.5 = 50 % faster), pitch in semitones,
  // and the playback rate (resampling: speed and pitch together). Any time.
  void SetSpeed(double speed);
  void SetPitch(double semitones);
  void SetRate(double rate);

  // Feeds `frames` interleaved frames.
  void Put(const float* samples, std::size_t frames);
  // Moves up to `maxFrames` processed frames into `out`; returns the frames written.
  std::size_t Receive(float* out, std::size_t maxFrames);
  std::size_t Available() const;
  // End of input: the remaining input is processed and made available. Once only; later
  // input is ignored until Reset.
  void Finish();
  // Drops all input and output (a seek); the settings stay.
  void Reset();
  // Applies what is left of the fade-in after a reset to frames that did not pass through
  // the core (a caller passing the source on unchanged at neutral settings).
  void FadeIn(float* frames, std::size_t count);

  int Channels() const { return channels_; }

 private:
  std::unique_ptr<soundtouch::SoundTouch> st_;
  int sampleRate_ = 44100;
  int channels_ = 2;
  bool preventClick_ = false;
  bool finished_ = false;       // Finish ran; input is ignored until Reset
  std::size_t fadeTotal_ = 0;   // frames of the fade after a reset
  std::size_t fadeDone_ = 0;
};

}  // namespace sonavik
