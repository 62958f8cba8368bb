/*
 * Works out how much to scale an item so that it plays at a target loudness, and applies that
 * factor to its samples. The gain comes from tags or from a measurement, made by decoding the
 * whole file through libebur128 and stored with the file's size and modification time. Background
 * measurements run one at a time on a worker thread, which posts each result to the GUI thread for
 * storing. The worker must be stopped before its thread object goes, and its destructor sees to
 * that.
 */
#include "playback/Loudness.h"

#include <ebur128.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/GuiDispatch.h"
#include "platform/Log.h"
#include "playback/TagLookup.h"
#include "storage/Database.h"

namespace sonavik {

namespace {

constexpr int kMeasureBlockFrames = 16384;
constexpr double kPeakCeiling = 0.989;  // -0.1 dBFS
// Opus files carry R128 gains relative to -23 LUFS, in 1/256 dB.
constexpr double kR128ReferenceLufs = -23.0;

// ebur128_destroy wants the address of a pointer and sets that pointer to null; here this is the
// local parameter, which lets unique_ptr own the state.
struct EbuFree {
  void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};

// The ID3v2 user text is searched only when the ordinary lookup finds nothing. A value that is
// found but cannot be parsed gives no number and starts no further search.
std::optional<double> TagNumber(audio::Handle channel, const std::string& key) {
  std::string text = LookupTag(channel, key);
  if (text.empty()) text = Id3v2UserText(audio::ChannelGetTags(channel, audio::TagType::Id3v2), key);
  return text.empty() ? std::nullopt : ParseGainNumber(text);
}

std::optional<double> R128Gain(audio::Handle channel, const std::string& key) {
  std::string text = LookupTag(channel, key);
  int value = 0;
  const char* end = text.data() + text.size();
  // from_chars takes no leading plus, so it is stepped over. Parsing must reach the end of the
  // text, so "-512" is read as -2 dB before the shift of reference, while "-512 dB" is refused.
  if (text.empty() || std::from_chars(text.data() + (text[0] == '+' ? 1 : 0), end, value).ptr != end) {
    return std::nullopt;
  }
  return value / 256.0 + (kReplayGainReferenceLufs - kR128ReferenceLufs);
}

bool Stamp(const std::string& path, std::int64_t* size, std::int64_t* modified) {
  struct stat info {};
  // Only a regular file gets a stamp; for a folder, a missing file or a URL the result is false
  // and the outputs stay untouched.
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  *size = static_cast<std::int64_t>(info.st_size);
  *modified = static_cast<std::int64_t>(info.st_mtime);
  return true;
}

// The background measurement: one worker thread taking paths from a queue.
class AnalysisWorker {
 public:
  ~AnalysisWorker() { Stop(); }

  void Request(const std::string& path) {
    {
      std::lock_guard lock(mutex_);
      // A path already asked for is dropped here, even if its measurement failed, so a file that
      // cannot be decoded is not tried again at each open.
      if (!asked_.insert(path).second) return;
      queue_.push_back(path);
      // The thread starts with the first request. After a Stop it is no longer joinable, so a
      // later request clears both flags and starts a new one.
      if (!thread_.joinable()) {
        cancel_.store(false);
        quit_ = false;
        thread_ = std::thread([this] { Run(); });
      }
    }
    wake_.notify_one();
  }

  // The lock is released before the join because Run needs the mutex to see quit_; joining while
  // holding it would deadlock. cancel_ ends a measurement in progress at its next block instead of
  // at the end of the file. A second call finds no thread to join and does no harm.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
      queue_.clear();
    }
    cancel_.store(true);
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    for (;;) {
      std::string path;
      {
        std::unique_lock lock(mutex_);
        // The predicate covers wake-ups without cause and a request queued before the thread got
        // here. The lock ends with this scope, so Request never waits for a measurement.
        wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
        if (quit_) return;
        path = std::move(queue_.front());
        queue_.pop_front();
      }
      LoudnessMeasure measure;
      if (!MeasureLoudness(path, &measure, &cancel_)) {
        // A cancelled measurement is no failure of the file and is not logged.
        if (!cancel_.load()) LogText("LOUDNESS", "Not measured: " + path);
        continue;
      }
      // Path and result are copied into the task, since both locals are gone by the time the GUI
      // thread runs it.
      PostGuiTask([path, measure] { StoreLoudness(path, measure); });
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  // --- guarded by mutex_
  std::deque<std::string> queue_;
  std::set<std::string> asked_;  // measured once per run at most
  bool quit_ = false;
  std::thread thread_;           // started and joined by the GUI thread
  std::atomic<bool> cancel_{false};
};

AnalysisWorker& Worker() {
  static AnalysisWorker worker;
  return worker;
}

}  // namespace

// Takes a number with an optional sign and unit: "+3.5 dB" gives 3.5 and "-6.2LU" gives -6.2. "3,5
// dB" is refused, because parsing stops at the comma and ",5 db" is not a unit.
std::optional<double> ParseGainNumber(const std::string& text) {
  size_t at = text.find_first_not_of(" \t");
  if (at == std::string::npos) return std::nullopt;
  if (text[at] == '+') ++at;
  double value = 0.0;
  const char* begin = text.data() + at;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(begin, end, value);
  // from_chars also accepts "inf" and "nan", which the finite check turns away.
  if (ec != std::errc() || ptr == begin || !std::isfinite(value)) return std::nullopt;
  // Only a unit may follow: "dB", "LU" or nothing.
  std::string rest(ptr, end);
  // When nothing but blanks follows, the search returns npos and the erase empties the string,
  // which counts as no unit.
  rest.erase(0, rest.find_first_not_of(" \t"));
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
  for (char& c : rest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!rest.empty() && rest != "db" && rest != "lu") return std::nullopt;
  return value;
}

ReplayGainTags ReadReplayGainTags(audio::Handle channel) {
  ReplayGainTags tags;
  tags.trackGain = TagNumber(channel, "REPLAYGAIN_TRACK_GAIN");
  tags.trackPeak = TagNumber(channel, "REPLAYGAIN_TRACK_PEAK");
  tags.albumGain = TagNumber(channel, "REPLAYGAIN_ALBUM_GAIN");
  tags.albumPeak = TagNumber(channel, "REPLAYGAIN_ALBUM_PEAK");
  // The R128 tags fill only a gain that is still missing, and they bring no peak.
  if (!tags.trackGain) tags.trackGain = R128Gain(channel, "R128_TRACK_GAIN");
  if (!tags.albumGain) tags.albumGain = R128Gain(channel, "R128_ALBUM_GAIN");
  return tags;
}

bool TagsGiveGain(int mode, const ReplayGainTags& tags) {
  if (mode == kLoudnessOff) return false;
  // A track gain also serves album mode as a fallback, but an album gain alone does not serve
  // track mode.
  return tags.trackGain.has_value() || (mode == kLoudnessAlbum && tags.albumGain.has_value());
}

// Album gain comes first in album mode, then track gain, then the measurement; without any of them
// the factor is 1. For example, a measured -23 LUFS with a target of -18 needs +5 dB, a factor of
// 1.778. With a peak of 0.7 the limit is 0.989 / 0.7 = 1.413, so 1.413 is returned.
double NormalisationFactor(int mode, double targetLufs, const ReplayGainTags& tags,
                           const std::optional<LoudnessMeasure>& measured) {
  if (mode != kLoudnessTrack && mode != kLoudnessAlbum) return 1.0;
  std::optional<double> gainDb;
  std::optional<double> peak;
  const bool album = mode == kLoudnessAlbum && tags.albumGain.has_value();
  if (album) {
    // Tag gains aim at the ReplayGain reference level, so the distance from there to the wanted
    // target is added.
    gainDb = *tags.albumGain + (targetLufs - kReplayGainReferenceLufs);
    peak = tags.albumPeak ? tags.albumPeak : tags.trackPeak;
  } else if (tags.trackGain) {
    gainDb = *tags.trackGain + (targetLufs - kReplayGainReferenceLufs);
    peak = tags.trackPeak;
  } else if (measured) {
    gainDb = targetLufs - measured->integrated;
    peak = measured->peak;
  }
  // A tag gain without a peak borrows the measured one, which is what can allow a boost.
  if (!peak && measured) peak = measured->peak;
  if (!gainDb || !std::isfinite(*gainDb)) return 1.0;
  // The clamp bounds the factor to between 0.001 and 1000, whatever a tag claims.
  double factor = std::pow(10.0, std::clamp(*gainDb, -60.0, 60.0) / 20.0);
  // Never past full scale: by the known peak, or no boost at all without one. The tempo
  // engines may round a peak up by a hair: keep 0.1 dB in hand.
  if (peak && *peak > 0.0) factor = std::min(factor, kPeakCeiling / *peak);
  else factor = std::min(factor, 1.0);
  return factor;
}

// Decodes block by block until no data comes, then asks for the integrated loudness and the
// highest sample peak of all channels. *measure is written only on success; cancel may be null.
bool MeasureLoudness(const std::string& path, LoudnessMeasure* measure, const std::atomic<bool>* cancel) {
  // Read straight from the decoder: nothing plays it, so it needs no decoding ahead.
  const audio::Handle source =
      audio::StreamCreateFile(path, audio::kStreamDecode | audio::kSampleFloat | audio::kStreamOffline);
  if (!source) return false;
  audio::ChannelInfo info;
  bool ok = audio::ChannelGetInfo(source, &info) && info.chans > 0 && info.freq > 0;
  std::unique_ptr<ebur128_state, EbuFree> state(
      ok ? ebur128_init(unsigned(info.chans), unsigned(info.freq), EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK)
         : nullptr);
  ok = ok && state;
  // Mono is counted as if played by two speakers, which makes it 3 LU louder than a single channel
  // and comparable with stereo.
  if (ok && info.chans == 1) ebur128_set_channel(state.get(), 0, EBUR128_DUAL_MONO);
  std::vector<float> block(ok ? size_t(kMeasureBlockFrames) * size_t(info.chans) : 0);
  while (ok) {
    if (cancel && cancel->load()) {
      ok = false;
      break;
    }
    const std::int64_t bytes = audio::ChannelGetData(source, block.data(), std::uint32_t(block.size() * sizeof(float)));
    if (bytes <= 0) break;
    // ChannelGetData returns bytes: a full stereo block of 131072 bytes is 16384 frames.
    const size_t frames = size_t(bytes) / (sizeof(float) * size_t(info.chans));
    if (ebur128_add_frames_float(state.get(), block.data(), frames) != EBUR128_SUCCESS) ok = false;
  }
  double integrated = 0.0;
  double peak = 0.0;
  if (ok && ebur128_loudness_global(state.get(), &integrated) != EBUR128_SUCCESS) ok = false;
  for (int c = 0; ok && c < info.chans; ++c) {
    double channelPeak = 0.0;
    if (ebur128_sample_peak(state.get(), unsigned(c), &channelPeak) == EBUR128_SUCCESS) peak = std::max(peak, channelPeak);
  }
  audio::StreamFree(source);
  // A silent file has a loudness of minus infinity, so it counts as not measured.
  if (!ok || !std::isfinite(integrated)) return false;
  measure->integrated = integrated;
  measure->peak = peak;
  return true;
}

std::optional<LoudnessMeasure> CachedLoudness(const std::string& path) {
  std::int64_t size = 0;
  std::int64_t modified = 0;
  LoudnessRecord record;
  if (!Stamp(path, &size, &modified) || !LoadLoudness(path, &record)) return std::nullopt;
  // A changed size or modification time makes the record stale, so an edited file is measured
  // again.
  if (record.file_size != size || record.modified != modified) return std::nullopt;
  return LoudnessMeasure{record.integrated, record.peak};
}

void StoreLoudness(const std::string& path, const LoudnessMeasure& measure) {
  LoudnessRecord record;
  record.path = path;
  // The stamp is what CachedLoudness compares later; without one nothing is saved.
  if (!Stamp(path, &record.file_size, &record.modified)) return;
  record.integrated = measure.integrated;
  record.peak = measure.peak;
  SaveLoudness(record);
}

void RequestLoudnessAnalysis(const std::string& path) { Worker().Request(path); }

void StopLoudnessAnalysis() { Worker().Stop(); }

void LoudnessStage::Process(float* samples, int frames, int channels) const {
  // The factor is read once per block, so a block is never scaled by two values. At exactly 1 the
  // samples pass untouched.
  const float gain = current_.load();
  if (gain == 1.0f) return;
  for (size_t i = 0, n = size_t(frames) * size_t(channels); i < n; ++i) samples[i] *= gain;
}

std::shared_ptr<LoudnessStage> AttachLoudnessStage(audio::Handle source, float factor) {
  auto stage = std::make_shared<LoudnessStage>(factor);
  // First of the channel's DSP: the level is set before anything else sees the sound.
  constexpr int kPriority = 1000000;
  // The callback holds its own shared_ptr, so the stage stays alive while the engine keeps the
  // callback, even after the caller has let go.
  const audio::DspHandle dsp = audio::ChannelSetDsp(
      source, [stage](audio::DspHandle, audio::Handle, float* samples, int frames, int channels) {
        stage->Process(samples, frames, channels);
      },
      kPriority);
  return dsp ? stage : nullptr;
}

}  // namespace sonavik
