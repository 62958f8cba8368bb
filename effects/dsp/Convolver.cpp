/*
 * Convolves stereo audio with a long impulse response by FFT at a fixed delay of one first block.
 * Build cuts the response into levels whose block size grows eightfold and stores the spectrum of
 * each partition; this kernel is only read afterwards, while each Convolver keeps its own signal
 * state. Process collects input and plays finished output, and calls Boundary after every first
 * block. Boundary runs the levels that are due, adds their results into a ring of future output
 * and takes the next block from it.
 */
#include "effects/dsp/Convolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sonavik::dsp {

namespace {

constexpr int kFirstBlock = Convolver::kLatency;
constexpr int kFirstPartitions = 8;  // the second level starts at 8 x 1024 = its own block size
constexpr int kLaterPartitions = 7;  // each further level starts at 8 times the previous block
constexpr int kMaxBlock = 524288;
// A level takes the whole rest of the response when that fits in this many partitions: a
// further level's larger transforms cost more per frame than the few extra multiply-adds.
constexpr std::size_t kFinishingPartitions = 16;

// NaN fails the comparison and becomes 0, as do infinities and magnitudes above 1e30.
float IsFiniteOrZero(float v) { return std::fabs(v) <= 1.0e30f ? v : 0.0f; }

// The loops below carry the convolution's work. On x86-64 they are also built for the AVX2 and
// FMA units most machines have, chosen when the program starts (twice the floats per step).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define SONAVIK_WIDE_SIMD __attribute__((target_clones("arch=haswell", "default")))
#else
#define SONAVIK_WIDE_SIMD
#endif

// s = x * h (complex, split), over `count` bins.
SONAVIK_WIDE_SIMD void ComplexMultiply(float* __restrict sr, float* __restrict si, const float* __restrict xr,
                                       const float* __restrict xi, const float* __restrict hr,
                                       const float* __restrict hi, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    sr[k] = xr[k] * hr[k] - xi[k] * hi[k];
    si[k] = xr[k] * hi[k] + xi[k] * hr[k];
  }
}

// s += a * h (complex, split), over `count` bins.
SONAVIK_WIDE_SIMD void ComplexMultiplyAdd(float* __restrict sr, float* __restrict si, const float* __restrict ar,
                                          const float* __restrict ai, const float* __restrict hr,
                                          const float* __restrict hi, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    sr[k] += ar[k] * hr[k] - ai[k] * hi[k];
    si[k] += ar[k] * hi[k] + ai[k] * hr[k];
  }
}

std::size_t PowerOfTwoAtLeast(std::size_t n) {
  std::size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

}  // namespace

// Returns null for an empty response, sides of unequal length, a sample rate that is not positive,
// or failed FFT setup or allocation. Equal sides are stored once, and Boundary then uses that one
// spectrum for both channels.
std::shared_ptr<const ConvolutionKernel> ConvolutionKernel::Build(const std::vector<float>& left,
                                                                  const std::vector<float>& right, int sampleRate) {
  if (left.empty() || left.size() != right.size() || sampleRate <= 0) return nullptr;
  auto kernel = std::make_shared<ConvolutionKernel>();
  kernel->sampleRate_ = sampleRate;
  kernel->frames_ = left.size();
  kernel->stereo_ = &left != &right && left != right;
  const std::vector<float>* sources[2] = {&left, &right};
  const int channels = kernel->stereo_ ? 2 : 1;
  const std::size_t length = left.size();
  std::size_t covered = 0;
  int block = kFirstBlock;
  while (covered < length) {
    ConvolutionKernel::Level level;
    level.block = block;
    level.offset = covered;
    const std::size_t needed = (length - covered + block - 1) / block;
    const bool last = block == kMaxBlock || needed <= kFinishingPartitions;
    // For 100000 frames the first level needs 98 partitions, more than 16, so it takes 8 and
    // covers 8192. The second, with blocks of 8192, needs 12 for the other 91808 and finishes the
    // response.
    level.partitions = static_cast<int>(
        last ? needed : std::min<std::size_t>(needed, block == kFirstBlock ? kFirstPartitions : kLaterPartitions));
    level.fft = std::make_shared<RealFft>(2 * block);
    FftFloats time = AllocFloats(2 * static_cast<std::size_t>(block));
    FftComplexes bins = AllocComplexes(block + 1);
    if (!level.fft->Valid() || !time || !bins) return nullptr;
    const std::size_t bins1 = static_cast<std::size_t>(block) + 1;
    for (int c = 0; c < channels; ++c) {
      level.re[c].resize(bins1 * level.partitions);
      level.im[c].resize(bins1 * level.partitions);
      for (int j = 0; j < level.partitions; ++j) {
        // Only the first half of the buffer is filled. Convolving two runs of `block` samples
        // gives 2 * block - 1 samples, which fit the transform without wrapping round. The zeros
        // also pad a short last partition.
        std::fill(time.get(), time.get() + 2 * block, 0.0f);
        const std::size_t from = covered + static_cast<std::size_t>(j) * block;
        const std::size_t count = std::min<std::size_t>(block, length - std::min(length, from));
        if (count > 0) std::memcpy(time.get(), sources[c]->data() + from, count * sizeof(float));
        level.fft->Forward(time.get(), bins.get());
        for (std::size_t k = 0; k < bins1; ++k) {
          level.re[c][j * bins1 + k] = bins[k].real();
          level.im[c][j * bins1 + k] = bins[k].imag();
        }
      }
    }
    covered += static_cast<std::size_t>(level.partitions) * block;
    kernel->levels_.push_back(std::move(level));
    block *= 8;
  }
  return kernel;
}

// valid_ becomes true only at the end, so a null kernel or a failed allocation leaves it false.
Convolver::Convolver(std::shared_ptr<const ConvolutionKernel> kernel) : kernel_(std::move(kernel)) {
  if (!kernel_) return;
  std::size_t maxBlock = kFirstBlock, span = 0;
  for (const auto& level : kernel_->levels()) {
    LevelState state;
    const std::size_t size = static_cast<std::size_t>(level.block + 1) * level.partitions;
    for (int c = 0; c < 2; ++c) {
      state.re[c].assign(size, 0.0f);
      state.im[c].assign(size, 0.0f);
    }
    state.time = AllocFloats(2 * static_cast<std::size_t>(level.block));
    state.bins = AllocComplexes(level.block + 1);
    if (!state.time || !state.bins) return;
    state.sumRe.assign(level.block + 1, 0.0f);
    state.sumIm.assign(level.block + 1, 0.0f);
    states_.push_back(std::move(state));
    maxBlock = std::max<std::size_t>(maxBlock, level.block);
    // The output ring must reach from the block about to be played to the end of the furthest
    // result a level can add, or late results would wrap onto samples still waiting to be played.
    span = std::max(span, level.offset + 2 * static_cast<std::size_t>(level.block) + kFirstBlock);
  }
  const std::size_t historySize = PowerOfTwoAtLeast(maxBlock);
  const std::size_t outputSize = PowerOfTwoAtLeast(span);
  historyMask_ = historySize - 1;
  outputMask_ = outputSize - 1;
  for (int c = 0; c < 2; ++c) {
    history_[c].assign(historySize, 0.0f);
    output_[c].assign(outputSize, 0.0f);
    block_[c].assign(kFirstBlock, 0.0f);
  }
  valid_ = true;
}

// Resetting time_ and the slots together with the buffers restarts the block schedule as in a new
// convolver. The kernel is untouched.
void Convolver::Clear() {
  for (LevelState& state : states_) {
    for (int c = 0; c < 2; ++c) {
      std::fill(state.re[c].begin(), state.re[c].end(), 0.0f);
      std::fill(state.im[c].begin(), state.im[c].end(), 0.0f);
    }
    state.slot = 0;
  }
  for (int c = 0; c < 2; ++c) {
    std::fill(history_[c].begin(), history_[c].end(), 0.0f);
    std::fill(output_[c].begin(), output_[c].end(), 0.0f);
    std::fill(block_[c].begin(), block_[c].end(), 0.0f);
  }
  time_ = 0;
  position_ = 0;
}

// Needs a convolver whose construction succeeded. `input` and `wet` must not overlap, because each
// wet frame is written before the input frame is read. The wet signal comes from the previous
// block, which is the fixed delay; `frames` may have any size, as position_ carries over between
// calls.
void Convolver::Process(const float* input, float* wet, int frames) {
  for (int i = 0; i < frames; ++i) {
    wet[2 * i] = block_[0][position_];
    wet[2 * i + 1] = block_[1][position_];
    const std::size_t at = (time_ + position_) & historyMask_;
    history_[0][at] = input[2 * i];
    history_[1][at] = input[2 * i + 1];
    if (++position_ == kFirstBlock) {
      time_ += kFirstBlock;
      position_ = 0;
      Boundary();
    }
  }
}

void Convolver::Boundary() {
  const std::uint64_t t = time_;
  const auto& levels = kernel_->levels();
  for (std::size_t l = 0; l < levels.size(); ++l) {
    const ConvolutionKernel::Level& level = levels[l];
    const std::size_t block = level.block;
    // A level runs only when its own block is full: with blocks of 1024 and 8192, the second runs
    // at every eighth boundary.
    if (t % block != 0) continue;
    LevelState& state = states_[l];
    const std::size_t bins1 = block + 1;
    const int n = level.partitions;
    const float scale = 1.0f / static_cast<float>(2 * block);
    for (int c = 0; c < 2; ++c) {
      float* time = state.time.get();
      {
        // The last `block` input frames, in at most two straight runs of the ring.
        const std::size_t from = (t - block) & historyMask_;
        const std::size_t first = std::min(block, history_[c].size() - from);
        std::memcpy(time, history_[c].data() + from, first * sizeof(float));
        std::memcpy(time + first, history_[c].data(), (block - first) * sizeof(float));
      }
      std::fill(time + block, time + 2 * block, 0.0f);
      level.fft->Forward(time, state.bins.get());
      float* xr = state.re[c].data() + state.slot * bins1;
      float* xi = state.im[c].data() + state.slot * bins1;
      for (std::size_t k = 0; k < bins1; ++k) {
        xr[k] = state.bins[k].real();
        xi[k] = state.bins[k].imag();
      }
      float* __restrict sr = state.sumRe.data();
      float* __restrict si = state.sumIm.data();
      const int hc = kernel_->stereo() ? c : 0;
      // The newest partition sets the sums, the older ones add to them.
      ComplexMultiply(sr, si, xr, xi, level.re[hc].data(), level.im[hc].data(), bins1);
      for (int j = 1; j < n; ++j) {
        // Partition j belongs to the input j blocks ago, found by stepping back through the ring
        // of spectra: with n 8, slot 2 and j 3 it is slot 7.
        const int slot = (state.slot - j + n) % n;
        ComplexMultiplyAdd(sr, si, state.re[c].data() + slot * bins1, state.im[c].data() + slot * bins1,
                           level.re[hc].data() + j * bins1, level.im[hc].data() + j * bins1, bins1);
      }
      for (std::size_t k = 0; k < bins1; ++k) state.bins[k] = {sr[k], si[k]};
      level.fft->Inverse(state.bins.get(), time);
      // Beyond the first level, offset equals or exceeds the block size, so a result never starts
      // before the block about to be played. At t 8192 the first level adds from 7168 and the
      // second from 8192, while the output taken below is 7168 to 8191.
      const std::uint64_t start = t - block + level.offset;
      float* out = output_[c].data();
      {
        const std::size_t from = start & outputMask_;
        const std::size_t first = std::min(2 * block, output_[c].size() - from);
        float* __restrict a = out + from;
        float* __restrict b = out;
        const float* __restrict x = time;
        for (std::size_t i = 0; i < first; ++i) a[i] += x[i] * scale;
        for (std::size_t i = first; i < 2 * block; ++i) b[i - first] += x[i] * scale;
      }
    }
    // Advanced after both channels are done, so that they share the same slot. The next spectrum
    // overwrites the oldest.
    state.slot = (state.slot + 1) % n;
  }
  for (int c = 0; c < 2; ++c) {
    float* out = output_[c].data();
    for (int i = 0; i < kFirstBlock; ++i) {
      float& v = out[(t - kFirstBlock + i) & outputMask_];
      block_[c][i] = IsFiniteOrZero(v);
      // Results are added into the ring, so each played sample must be zeroed before its place is
      // used again.
      v = 0.0f;
    }
  }
}

}  // namespace sonavik::dsp
