#pragma once
// Loudness normalisation: loud and quiet files play at about the same loudness.
//
// The gain of a file comes from its ReplayGain tags when it has them (track or album gain
// and peak; the REPLAYGAIN_* key=value tags of Vorbis comments, APE and MP4, the ID3v2
// TXXX frames of the same names, and the R128_* gains of Opus files), else from the
// player's own measurement (EBU R128 integrated loudness and sample peak, libebur128),
// made in the background on a worker thread the first time a file plays and kept in the
// database, so it applies from the next play on. Album mode uses the album values and
// falls back to the track values where a file has none. The gain never lets the file's
// peak pass full scale: it is limited so the peak lands at -0.1 dBFS, and when no peak is known a gain above
// 0 dB is not applied.
//
// The gain stage is a DSP on the decoding channel, in front of the tempo engine. A file
// that follows without a gap gets its own gain from its first sample on (SetPending, then
// the channel's join notification switches it).
//
// Threads: the parsing and gain functions are pure; MeasureLoudness blocks and may run on
// any thread; the cache and the background analysis are for the GUI thread (the worker
// only posts its result to it). The stage's gains are atomics.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/AudioEngine.h"

namespace sonavik {

enum LoudnessMode : int { kLoudnessOff = 0, kLoudnessTrack = 1, kLoudnessAlbum = 2 };
// The loudness ReplayGain values are relative to, LUFS.
constexpr double kReplayGainReferenceLufs = -18.0;

struct ReplayGainTags {
  std::optional<double> trackGain;  // dB relative to the reference
  std::optional<double> trackPeak;  // 1.0 = full scale
  std::optional<double> albumGain;
  std::optional<double> albumPeak;
};
// "-6.54 dB", "+2.1", " 0.988" -> the number; nullopt for anything else.
std::optional<double> ParseGainNumber(const std::string& text);
// The tags of an open channel (a tempo stream answers for its source).
ReplayGainTags ReadReplayGainTags(audio::Handle channel);

struct LoudnessMeasure {
  double integrated = 0.0;  // LUFS
  double peak = 0.0;        // highest sample magnitude
};

// The playback factor for a file: `target` LUFS, the mode, the file's tags and its measure
// (when known). 1 with the mode off or nothing known.
double NormalisationFactor(int mode, double targetLufs, const ReplayGainTags& tags,
                           const std::optional<LoudnessMeasure>& measured);
// True when `tags` give a gain for `mode` (the album gain falls back to the track gain).
bool TagsGiveGain(int mode, const ReplayGainTags& tags);

// Decodes `path` through the audio engine and measures it. False when it cannot be decoded
// or holds nothing above the absolute gate (silence). `cancel`, when set, stops it early.
bool MeasureLoudness(const std::string& path, LoudnessMeasure* measure, const std::atomic<bool>* cancel = nullptr);

// The stored measure of a local file, when the file has not changed since. GUI thread.
std::optional<LoudnessMeasure> CachedLoudness(const std::string& path);
// Stores a measure of `path` with the file's present size and time. GUI thread.
void StoreLoudness(const std::string& path, const LoudnessMeasure& measure);
// Queues `path` for measuring on the worker thread (once per path and run); the result is
// stored from the GUI thread. GUI thread.
void RequestLoudnessAnalysis(const std::string& path);
// Cancels the analysis and joins the worker (exit). GUI thread.
void StopLoudnessAnalysis();

// The gain stage on a decoding channel.
class LoudnessStage {
 public:
  explicit LoudnessStage(float factor) : current_(factor), pending_(factor) {}
  // The factor of the source queued to follow; takes over at the join.
  void SetPending(float factor) { pending_.store(factor); }
  void TakePending() { current_.store(pending_.load()); }
  float Current() const { return current_.load(); }
  void Process(float* samples, int frames, int channels) const;

 private:
  std::atomic<float> current_;
  std::atomic<float> pending_;
};
// Inserts the stage on `source` (a decoding channel) with `factor`; null when it could not.
// The stage lives as long as the channel holds it.
std::shared_ptr<LoudnessStage> AttachLoudnessStage(audio::Handle source, float factor);

}  // namespace sonavik
