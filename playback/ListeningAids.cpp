/*
 * Keeps one settings object and one record of the stages attached to the latest source. Opening an
 * item replaces that record: a silence skipper is built in any case, a loudness stage only when
 * normalisation is on, with a factor worked out from tags, a stored measurement or a fresh one.
 * Key commands then change the settings and, when the record still belongs to the item playing,
 * its skipper.
 */
#include "playback/ListeningAids.h"

#include <algorithm>

#include "effects/tempo/TempoProcessor.h"
#include "engine/AudioEngine.h"
#include "i18n/Translate.h"
#include "playback/Transport.h"
#include "speech/Speech.h"
#include "storage/Settings.h"

namespace sonavik {

namespace {

constexpr const char* kSection = "Extras";

struct Attached {
  std::uint32_t source = 0;
  std::shared_ptr<SilenceSkipper> skipper;
  std::shared_ptr<LoudnessStage> loudness;
};

Attached& Current() {
  static Attached attached;
  return attached;
}

}  // namespace

ExtrasSettings& ExtrasConfig() {
  static ExtrasSettings settings;
  return settings;
}

void LoadExtrasSettings() {
  const IniFile ini = ReadSettingsFile();
  ExtrasSettings& s = ExtrasConfig();
  s.skipSilence = ini.GetInt(kSection, "SkipSilence", 0) != 0;
  // Out-of-range values are pulled to the nearest limit, so 50 becomes 100 and 99999 becomes
  // 10000; a missing key gives the default.
  s.silenceThresholdMs = std::clamp(ini.GetInt(kSection, "SilenceThresholdMs", 500), 100, 10000);
  s.loudnessMode = std::clamp(ini.GetInt(kSection, "Normalization", kLoudnessOff), 0, 2);
  s.loudnessTarget = std::clamp(ini.GetInt(kSection, "LoudnessTarget", -18), -30, -6);
  s.gapless = ini.GetInt(kSection, "Gapless", 1) != 0;
}

bool SaveExtrasSettings() {
  const ExtrasSettings& s = ExtrasConfig();
  return UpdateSettingsFile([&](IniFile& ini) {
    ini.Set(kSection, "SkipSilence", s.skipSilence ? "1" : "0");
    ini.Set(kSection, "SilenceThresholdMs", std::to_string(s.silenceThresholdMs));
    ini.Set(kSection, "Normalization", std::to_string(s.loudnessMode));
    ini.Set(kSection, "LoudnessTarget", std::to_string(s.loudnessTarget));
    ini.Set(kSection, "Gapless", s.gapless ? "1" : "0");
  });
}

float LoudnessFactorFor(std::uint32_t channel, const std::string& path, bool localFile, bool measureNow) {
  const ExtrasSettings& s = ExtrasConfig();
  if (s.loudnessMode == kLoudnessOff) return 1.0f;
  const ReplayGainTags tags = ReadReplayGainTags(channel);
  std::optional<LoudnessMeasure> measured;
  if (localFile) measured = CachedLoudness(path);
  // A tag gain alone does not spare the measurement: without a track peak NormalisationFactor may
  // have to refuse a boost, and measuring supplies that peak.
  const bool needMeasure = localFile && !measured && (!TagsGiveGain(s.loudnessMode, tags) || !tags.trackPeak);
  if (needMeasure) {
    if (measureNow) {
      LoudnessMeasure measure;
      if (MeasureLoudness(path, &measure)) {
        measured = measure;
        StoreLoudness(path, measure);
      }
    } else {
      // Only queued, so this call goes on without a measurement and the result serves a later
      // open.
      RequestLoudnessAnalysis(path);
    }
  }
  return static_cast<float>(NormalisationFactor(s.loudnessMode, s.loudnessTarget, tags, measured));
}

void AttachListeningAids(std::uint32_t source, const std::string& path, bool localFile, bool measureNow) {
  Attached& a = Current();
  // The old stages are let go first, so a source of 0 leaves nothing attached.
  a = Attached{};
  if (!source) return;
  a.source = source;
  const ExtrasSettings& s = ExtrasConfig();
  audio::ChannelInfo info;
  if (audio::ChannelGetInfo(source, &info)) {
    // Present from the start, so the key turns it on and off while the item plays.
    auto skipper = std::make_shared<SilenceSkipper>(info.freq, info.chans);
    skipper->SetThresholdSeconds(s.silenceThresholdMs / 1000.0);
    skipper->SetEnabled(s.skipSilence);
    // The skipper is recorded only when the engine took it; otherwise the pointer stays null and
    // the key changes just the setting.
    if (audio::ChannelSetSourceFilter(source, skipper)) a.skipper = std::move(skipper);
  }
  if (s.loudnessMode != kLoudnessOff) {
    a.loudness = AttachLoudnessStage(source, LoudnessFactorFor(source, path, localFile, measureNow));
  }
}

std::shared_ptr<SilenceSkipper> CurrentSilenceSkipper() { return Current().skipper; }
std::shared_ptr<LoudnessStage> CurrentLoudnessStage() { return Current().loudness; }
std::uint32_t ListeningAidsSource() { return Current().source; }

void ToggleSkipSilence() {
  ExtrasSettings& s = ExtrasConfig();
  s.skipSilence = !s.skipSilence;
  Attached& a = Current();
  // The source check keeps the key from switching a skipper that belongs to another item than the
  // one playing.
  if (a.skipper && a.source == Playback().tagChannel) a.skipper->SetEnabled(s.skipSilence);
  Speak(Tr(s.skipSilence ? "Skip silence on" : "Skip silence off"));
  SaveExtrasSettings();
}

void SpeakTimeSaved() {
  const Attached& a = Current();
  const PlaybackState& p = Playback();
  double saved = a.skipper && a.source == p.tagChannel && p.outputChannel ? a.skipper->SavedSeconds() : 0.0;
  // Source time skipped, heard at the present speed.
  saved /= std::max(0.05, TempoSpeedFactor(p.tempo, p.rate));
  Speak(Tr("Time saved:") + " " + FormatTimeText(saved + 0.5));
}

// Changes the value in memory only; the stage already attached keeps its factor and nothing is
// saved here.
void SetLoudnessMode(int mode) { ExtrasConfig().loudnessMode = std::clamp(mode, 0, 2); }

}  // namespace sonavik
