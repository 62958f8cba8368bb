#include "effects/tempo/SoundTouchProcessor.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "effects/tempo/SoundTouchCore.h"
#include "storage/Settings.h"

namespace sonavik {

namespace {

// ============================== Playback thread context ==============================
// The stretcher of one tempo stream. The engine calls Process, Clear and the attribute
// functions with the stream's processing lock held, so they never overlap.
class SoundTouchStretcher final : public audio::TempoStretcher {
 public:
  SoundTouchStretcher(audio::Handle source, int sampleRate, int channels)
      : source_(source), sampleRate_(sampleRate), channels_(channels), readBuffer_(kReadFrames * channels) {}

  bool Configure() { return core_.Configure(sampleRate_, channels_, options_); }

  int Process(float* out, int frames) override {
    if (passing_ && !Neutral()) {
      // The first change away from the neutral settings since the last seek: the core takes
      // over from here, empty, and the position counts start with it.
      passing_ = false;
      readFrames_ = 0.0;
      emittedFrames_ = 0.0;
    }
    if (passing_) return Pass(out, frames);
    int written = 0;
    while (written < frames) {
      written += static_cast<int>(core_.Receive(out + static_cast<std::size_t>(written) * channels_,
                                                static_cast<std::size_t>(frames - written)));
      if (written == frames || ended_) break;
      auto bytes = static_cast<std::uint32_t>(kReadFrames * channels_ * sizeof(float));
      std::int64_t got = audio::ChannelGetData(source_, readBuffer_.data(), bytes | audio::kDataFloat);
      if (got < 0) {
        // End of the source (or a read error): what SoundTouch holds comes out, then the end.
        core_.Finish();
        ended_ = true;
        continue;
      }
      if (got == 0) break;  // a network source has no data yet: the stream stalls
      auto read = static_cast<std::size_t>(got) / (sizeof(float) * channels_);
      core_.Put(readBuffer_.data(), read);
      readFrames_ += static_cast<double>(read);
    }
    emittedFrames_ += written;
    return written;
  }

  void Clear() override {
    core_.Reset();
    passing_ = true;
    ended_ = false;
    readFrames_ = 0.0;
    emittedFrames_ = 0.0;
  }

  bool SetAttribute(std::uint32_t attrib, float value) override {
    switch (attrib) {
      case audio::kAttribTempo:
        tempo_ = value;
        core_.SetSpeed(std::max(0.05, TempoSpeedFactor(value, 1.0f)));
        return true;
      case audio::kAttribTempoPitch:
        pitch_ = value;
        core_.SetPitch(value);
        return true;
      case audio::kAttribTempoFreq:
        tempoFreq_ = value;
        core_.SetRate(value > 0.0f ? value / static_cast<float>(sampleRate_) : 1.0);
        return true;
      case audio::kAttribTempoUseAaFilter: options_.antiAliasFilter = value != 0.0f; break;
      case audio::kAttribTempoAaFilterLength: options_.aaFilterLength = static_cast<int>(value); break;
      case audio::kAttribTempoUseQuickAlgo: options_.quickAlgorithm = value != 0.0f; break;
      case audio::kAttribTempoSequenceMs: options_.sequenceMs = static_cast<int>(value); break;
      case audio::kAttribTempoSeekWindowMs: options_.seekWindowMs = static_cast<int>(value); break;
      case audio::kAttribTempoOverlapMs: options_.overlapMs = static_cast<int>(value); break;
      case audio::kAttribTempoPreventClick: options_.preventClick = value != 0.0f; break;
      default: return false;
    }
    core_.SetOptions(options_);
    return true;
  }

  bool GetAttribute(std::uint32_t attrib, float* value) const override {
    switch (attrib) {
      case audio::kAttribTempo: *value = tempo_; return true;
      case audio::kAttribTempoPitch: *value = pitch_; return true;
      case audio::kAttribTempoFreq: *value = tempoFreq_; return true;
      case audio::kAttribTempoUseAaFilter: *value = options_.antiAliasFilter ? 1.0f : 0.0f; return true;
      case audio::kAttribTempoAaFilterLength: *value = static_cast<float>(options_.aaFilterLength); return true;
      case audio::kAttribTempoUseQuickAlgo: *value = options_.quickAlgorithm ? 1.0f : 0.0f; return true;
      case audio::kAttribTempoSequenceMs: *value = static_cast<float>(options_.sequenceMs); return true;
      case audio::kAttribTempoSeekWindowMs: *value = static_cast<float>(options_.seekWindowMs); return true;
      case audio::kAttribTempoOverlapMs: *value = static_cast<float>(options_.overlapMs); return true;
      case audio::kAttribTempoPreventClick: *value = options_.preventClick ? 1.0f : 0.0f; return true;
      default: return false;
    }
  }

  double SourceFramesPerOutputFrame() const override {
    double rate = tempoFreq_ > 0.0f ? tempoFreq_ / static_cast<double>(sampleRate_) : 1.0;
    return std::max(0.05, TempoSpeedFactor(tempo_, 1.0f)) * rate;
  }
  double BufferedSourceFrames() const override {
    return std::max(0.0, readFrames_ - emittedFrames_ * SourceFramesPerOutputFrame());
  }

 private:
  // Normal tempo, pitch and rate: the core would only cost time (its overlap search and
  // rate filter run even at a factor of 1) and smear the samples it splices.
  bool Neutral() const {
    return TempoSpeedFactor(tempo_, 1.0f) == 1.0 && pitch_ == 0.0f &&
           (tempoFreq_ <= 0.0f || tempoFreq_ == static_cast<float>(sampleRate_));
  }

  // Hands the source on unchanged, straight into `out`.
  int Pass(float* out, int frames) {
    if (ended_) return 0;
    auto bytes = static_cast<std::uint32_t>(static_cast<std::size_t>(frames) * channels_ * sizeof(float));
    std::int64_t got = audio::ChannelGetData(source_, out, bytes | audio::kDataFloat);
    if (got < 0) {
      ended_ = true;
      return 0;
    }
    auto read = static_cast<std::size_t>(got) / (sizeof(float) * channels_);
    core_.FadeIn(out, read);
    readFrames_ += static_cast<double>(read);
    emittedFrames_ += static_cast<double>(read);
    return static_cast<int>(read);
  }

  static constexpr std::size_t kReadFrames = 2048;
  audio::Handle source_;
  int sampleRate_;
  int channels_;
  SoundTouchCore core_;
  SoundTouchOptions options_;
  std::vector<float> readBuffer_;
  float tempo_ = 0.0f;
  float pitch_ = 0.0f;
  float tempoFreq_ = 0.0f;   // 0 = the source's rate
  // At neutral settings the source passes by the core, from the start or a seek until the
  // first change of tempo, pitch or rate; the core then runs until the next seek.
  bool passing_ = true;
  bool ended_ = false;
  double readFrames_ = 0.0;    // source frames read since the last seek
  double emittedFrames_ = 0.0; // output frames given since the last seek
};

}  // namespace

void RegisterSoundTouchStretcher() {
  static std::once_flag once;
  std::call_once(once, [] {
    audio::SetTempoStretcherFactory(
        [](audio::Handle source, int sampleRate, int channels) -> std::unique_ptr<audio::TempoStretcher> {
          auto stretcher = std::make_unique<SoundTouchStretcher>(source, sampleRate, channels);
          if (!stretcher->Configure()) return nullptr;
          return stretcher;
        });
  });
}

// ================================= GUI thread context =================================

SoundTouchProcessor::~SoundTouchProcessor() { Release(); }

audio::Handle SoundTouchProcessor::CreateStream(audio::Handle source, float sampleRate) {
  RegisterSoundTouchStretcher();
  source_ = source;
  sampleRate_ = sampleRate;
  output_ = audio::TempoCreate(source, audio::kSampleFloat | audio::kTempoFreeSource);
  if (output_ == 0) return 0;
  const AppSettings& settings = Settings();
  audio::ChannelSetAttribute(output_, audio::kAttribTempoUseAaFilter, settings.antiAliasFilter ? 1.0f : 0.0f);
  audio::ChannelSetAttribute(output_, audio::kAttribTempoAaFilterLength, static_cast<float>(settings.aaFilterLength));
  audio::ChannelSetAttribute(output_, audio::kAttribTempoUseQuickAlgo, settings.quickAlgorithm ? 1.0f : 0.0f);
  audio::ChannelSetAttribute(output_, audio::kAttribTempoSequenceMs, static_cast<float>(settings.sequenceMs));
  audio::ChannelSetAttribute(output_, audio::kAttribTempoSeekWindowMs, static_cast<float>(settings.seekWindowMs));
  audio::ChannelSetAttribute(output_, audio::kAttribTempoOverlapMs, static_cast<float>(settings.overlapMs));
  audio::ChannelSetAttribute(output_, audio::kAttribTempoPreventClick, settings.preventClick ? 1.0f : 0.0f);
  audio::ChannelSetAttribute(output_, audio::kAttribTempo, tempo_);
  audio::ChannelSetAttribute(output_, audio::kAttribTempoPitch, pitch_);
  audio::ChannelSetAttribute(output_, audio::kAttribTempoFreq, rate_ * sampleRate_);
  return output_;
}

void SoundTouchProcessor::Release() {
  // Freeing the output stream frees the source with it.
  if (output_ != 0) audio::StreamFree(output_);
  output_ = 0;
  source_ = 0;
}

void SoundTouchProcessor::SetTempo(float percent) {
  tempo_ = percent;
  if (output_ != 0) audio::ChannelSetAttribute(output_, audio::kAttribTempo, tempo_);
}

void SoundTouchProcessor::SetPitch(float semitones) {
  pitch_ = semitones;
  if (output_ != 0) audio::ChannelSetAttribute(output_, audio::kAttribTempoPitch, pitch_);
}

void SoundTouchProcessor::SetRate(float rate) {
  rate_ = rate;
  if (output_ != 0) audio::ChannelSetAttribute(output_, audio::kAttribTempoFreq, rate_ * sampleRate_);
}

double SoundTouchProcessor::GetLengthSeconds() const {
  if (output_ == 0) return 0.0;
  std::int64_t bytes = audio::ChannelGetLength(output_);
  return bytes < 0 ? 0.0 : std::max(0.0, audio::ChannelBytes2Seconds(output_, bytes));
}

double SoundTouchProcessor::GetPositionSeconds() const {
  if (output_ == 0) return 0.0;
  std::int64_t bytes = audio::ChannelGetPosition(output_);
  return bytes < 0 ? 0.0 : std::max(0.0, audio::ChannelBytes2Seconds(output_, bytes));
}

void SoundTouchProcessor::SetPositionSeconds(double seconds) {
  if (output_ == 0) return;
  std::int64_t bytes = audio::ChannelSeconds2Bytes(output_, seconds);
  if (bytes >= 0) audio::ChannelSetPosition(output_, bytes, audio::kPosByte | audio::kPosFlush);
}

}  // namespace sonavik
