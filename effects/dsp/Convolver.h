#pragma once
// Stereo convolution with a long impulse response, entirely on the calling thread (playback
// or offline render alike). Non-uniformly partitioned: the first 8192 frames of the response
// in partitions of 1024, the next 57344 in partitions of 8192, the rest in partitions of
// 65536 and 524288; a level whose rest of the response fits in 16 partitions takes all of it
// (a 2-second response needs no transform beyond 16384). Each level keeps a frequency-domain
// delay line, so a block costs a few FFTs and one multiply-add per partition and bin. The
// wet output lags the input by 1024 frames. The larger levels do their work on the block
// where their partition fills, so some blocks take longer than others; the engine's playback
// buffer absorbs that.
//
// Threads. ConvolutionKernel::Build and Convolver construction allocate and run on a GUI or
// worker thread; Convolver::Process runs on the playback thread and never allocates or locks.
#include <memory>
#include <string>
#include <vector>

#include "effects/dsp/Fft.h"

namespace sonavik::dsp {

// The transformed impulse response at one sample rate. Immutable once built; share it.
class ConvolutionKernel {
 public:
  // `left` and `right` at `sampleRate` (the same vector twice for a mono response; sizes must
  // match). nullptr when the response is empty or memory is short.
  static std::shared_ptr<const ConvolutionKernel> Build(const std::vector<float>& left, const std::vector<float>& right,
                                                        int sampleRate);
  int sampleRate() const { return sampleRate_; }
  std::size_t frames() const { return frames_; }

  struct Level {
    int block = 0;        // partition size in frames; FFT size is twice that
    int partitions = 0;
    std::size_t offset = 0;  // first response frame this level covers
    std::shared_ptr<RealFft> fft;
    // Spectra, split into real and imaginary parts: [channel][partition * (block + 1) + bin].
    std::vector<float> re[2], im[2];
  };
  const std::vector<Level>& levels() const { return levels_; }
  bool stereo() const { return stereo_; }

 private:
  int sampleRate_ = 0;
  std::size_t frames_ = 0;
  bool stereo_ = false;
  std::vector<Level> levels_;
};

class Convolver {
 public:
  static constexpr int kLatency = 1024;

  // Allocates the delay lines for `kernel`; Valid() is false when memory is short.
  explicit Convolver(std::shared_ptr<const ConvolutionKernel> kernel);
  bool Valid() const { return valid_; }
  const ConvolutionKernel& kernel() const { return *kernel_; }

  // Convolves `frames` interleaved stereo frames of `input` into `wet` (may not alias).
  void Process(const float* input, float* wet, int frames);
  void Clear();

 private:
  struct LevelState {
    std::vector<float> re[2], im[2];  // delay line: partitions x (block + 1) per channel
    int slot = 0;
    FftFloats time;
    FftComplexes bins;
    std::vector<float> sumRe, sumIm;
  };
  void Boundary();

  std::shared_ptr<const ConvolutionKernel> kernel_;
  std::vector<LevelState> states_;
  std::vector<float> history_[2];  // the last input frames, a power of two long
  std::vector<float> output_[2];   // overlap-add accumulator, a power of two long
  std::size_t historyMask_ = 0, outputMask_ = 0;
  std::vector<float> block_[2];    // wet output of the current block
  std::uint64_t time_ = 0;         // input frames taken at the last block boundary
  int position_ = 0;               // frames taken since the last boundary
  bool valid_ = false;
};

}  // namespace sonavik::dsp
