#pragma once
// The convolution DSP procedure of one channel: the current Convolver, a replacement waiting
// to be taken, the wet/dry mix and gain, and the on/off fade.
//
// Threads. Construction, Offer and CollectRetired run on the GUI thread; Process runs on the
// playback thread. A new response is handed over through an atomic pointer and taken at the
// start of a block, then crossfaded in over 1024 frames; the one it replaces goes back through
// a second atomic pointer and is freed by CollectRetired on the GUI thread, so the playback
// thread never waits, allocates or frees.
#include <atomic>
#include <memory>
#include <vector>

#include "effects/dsp/Convolver.h"
#include "effects/dsp/StereoDsp.h"

namespace sonavik::dsp {

class ConvolutionStage {
 public:
  // `convolver` may be null (no response loaded: the stage passes the signal unchanged).
  ConvolutionStage(int sampleRate, std::unique_ptr<Convolver> convolver, bool active, float fadeMs);
  ~ConvolutionStage();
  ConvolutionStage(const ConvolutionStage&) = delete;
  ConvolutionStage& operator=(const ConvolutionStage&) = delete;

  // GUI thread: hands a new convolver over (replacing one not yet taken).
  void Offer(std::unique_ptr<Convolver> convolver);
  // GUI thread: frees convolvers the playback thread has let go of.
  void CollectRetired();
  DspFade& fade() { return fade_; }

  // Playback thread. mix 0-1 (0 dry, 1 wet only), gain as a factor on the wet signal.
  void Process(float* samples, int frames, int channels, float mix, float gain);

 private:
  void Convolve(float* samples, int frames, float mix, float gain);

  DspFade fade_;
  std::atomic<Convolver*> pending_{nullptr};
  std::atomic<Convolver*> retired_{nullptr};
  // --- playback thread
  std::unique_ptr<Convolver> current_;
  std::unique_ptr<Convolver> previous_;  // crossfading out, then retired
  int crossfade_ = 0;
  std::vector<float> wet_, wetPrevious_;
  float mix_ = -1.0f, gain_ = -1.0f;
  float mixStep_;
};

}  // namespace sonavik::dsp
