#pragma once
// The nonlinear speech speedup of engine 1: decides, for each short hop of the input, the
// speed at which sonic plays it. Steady parts (silences most, then held vowels) are played
// faster, parts whose spectrum changes quickly (consonants, onsets) slower, while the
// average over the stream stays the speed asked for. Music, whose level and spectrum do not
// alternate that way, comes out close to the constant speed, and so does any average
// between 0.8 and 1.25 (normal speed stays the untouched sound).
//
// The spectral-change measure: the mono mix at half the rate is windowed over two hops and
// transformed with KISS FFT; the change is the normalised distance between consecutive
// compressed magnitude spectra (0 steady, 1 completely new), gated by the loudness relative
// to a slowly decaying peak level.
#include <cstddef>
#include <memory>
#include <vector>

struct kiss_fftr_state;

namespace sonavik {

class NonlinearSpeedup {
 public:
  NonlinearSpeedup();
  ~NonlinearSpeedup();
  NonlinearSpeedup(const NonlinearSpeedup&) = delete;
  NonlinearSpeedup& operator=(const NonlinearSpeedup&) = delete;

  // Sets the format; the hop is about 11.6 ms. Allocates; call before streaming.
  void Configure(int sampleRate, int channels);
  // Forgets the history (a seek); the average starts afresh.
  void Reset();

  // Frames per analysis hop: the input is handed over in hops of this size.
  std::size_t HopFrames() const { return hop_; }

  // Analyses one hop of interleaved frames (`frames` <= HopFrames()) and returns the speed
  // for it, given the average speed asked for and how many frames longer than that average
  // the output has come out so far (negative when shorter), which is corrected gradually.
  // No allocation.
  double NextSpeed(const float* samples, std::size_t frames, double averageSpeed, double timingError);

  // The last hop's spectral change, 0 (steady) to 1 (new sound); 0 when it did not count
  // (a quiet hop, or no pause heard for some seconds) and was not measured.
  double LastChange() const { return lastChange_; }
  // The last hop lay below the loudness gate (a pause).
  bool LastQuiet() const { return lastQuiet_; }
  // The mean power (of all channels' samples) below which a hop counts as quiet now.
  double QuietPower() const;

 private:
  // Slides the hop into the history and windows it into frame_; returns its mean power.
  double Slide(const float* samples, std::size_t frames);
  // The compressed magnitude spectrum of a windowed frame.
  void Spectrum(const std::vector<float>& frame, std::vector<float>& magnitudes);
  // The normalised distance between current_ and previous_.
  double Difference() const;
  // The spectral change of the hop in frame_ (0 when not `needed`); moves on to the next hop.
  double MeasureChange(bool needed);

  struct FftFree {
    void operator()(kiss_fftr_state* cfg) const;
  };
  std::unique_ptr<kiss_fftr_state, FftFree> fft_;
  int channels_ = 2;
  std::size_t hop_ = 512;
  std::size_t window_ = 1024;
  std::vector<float> history_;   // the last `window_` mono samples
  std::vector<float> frame_;     // this hop's windowed copy, handed to the FFT
  std::vector<float> previousFrame_;  // the last hop's, for its spectrum if it was skipped
  std::vector<float> hann_;
  std::vector<float> previous_;  // compressed magnitudes of the previous hop
  std::vector<float> current_;
  std::vector<float> spectrum_;  // kiss_fft_cpx pairs (re, im), window / 2 + 1 of them

  double peakLevel_ = 1e-6;      // slowly decaying peak of the hop power
  double meanWeight_ = 1.0;      // running mean of the weights (about 2 s)
  double smoothedWeight_ = 0.0;
  double quietShare_ = 0.0;      // share of quiet hops over the last seconds
  double smoothedError_ = 0.0;   // output frames ahead of the average speed
  std::size_t hops_ = 0;         // hops analysed since the last reset
  double lastChange_ = 0.0;
  bool lastQuiet_ = false;
  double hopSeconds_ = 0.0;
  double peakDecay_ = 1.0;       // the peak level's decay over one hop
  bool primed_ = false;          // a previous hop exists
  bool previousReady_ = false;   // previous_ holds the previous hop's spectrum
};

}  // namespace sonavik
