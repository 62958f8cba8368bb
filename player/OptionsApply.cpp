/*
 * Carries the options between the stored settings and the plain values an options dialog edits.
 * ReadOptions turns settings into texts, list indexes and flags; ApplyOptions sends the edited
 * values back through one helper per group, then saves. Numbers and choices are checked on the way
 * in, and a field that fails its check leaves the setting as it was, without an error. Helpers
 * write into the shared Settings() object, and some also act on the running player, so their order
 * matters: the amplify flag, for instance, must be stored before the volume ceiling is checked.
 */
#include "player/OptionsApply.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "effects/EffectChain.h"
#include "effects/EffectCycle.h"
#include "effects/EffectParams.h"
#include "engine/AudioEngine.h"
#include "engine/OutputDevices.h"
#include "i18n/Translate.h"
#include "platform/UiFacade.h"
#include "playback/ListeningAids.h"
#include "playback/Transport.h"
#include "speech/Speech.h"
#include "storage/Database.h"

namespace sonavik {

namespace {

// Limits count UTF-8 characters, not bytes; FirstChars does the cutting.
constexpr std::size_t kTextFieldChars = 512;  // ApiKey, recording path and template
constexpr std::size_t kSoundFontChars = 260;

// The position of a stored value in its list of choices, or -1 when the list lacks it.
template <std::size_t N>
int IndexOf(const std::array<int, N>& list, int value) {
  const auto it = std::find(list.begin(), list.end(), value);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

// The counterpart of IndexOf: a bad index, including its -1, leaves *value alone. A stored value
// that is not among the choices therefore survives when its index comes back unchanged.
template <std::size_t N>
bool Pick(const std::array<int, N>& list, int index, int* value) {
  if (index < 0 || index >= static_cast<int>(N)) return false;
  *value = list[index];
  return true;
}

// Stores the field's integer when it lies within [low, high]; anything else is ignored.
void TakeInt(const std::string& text, long long low, long long high, int* setting) {
  long long value = 0;
  // The range is checked on the wide value before it is narrowed, so a huge number cannot wrap
  // into the allowed range.
  if (ParseIntField(text, &value) && value >= low && value <= high) *setting = static_cast<int>(value);
}

// Accepts a decimal number with blanks around it and nothing else. from_chars ignores the locale,
// so the decimal separator is a point on every system.
bool ParseNumber(const std::string& text, double* value) {
  std::size_t begin = text.find_first_not_of(" \t");
  std::size_t end = text.find_last_not_of(" \t");
  if (begin == std::string::npos) return false;
  const char* first = text.data() + begin;
  const char* last = text.data() + end + 1;
  const auto [ptr, ec] = std::from_chars(first, last, *value);
  // The whole text must be used up: "80 Hz" stops at the blank after 80 and is refused.
  return ec == std::errc() && ptr == last;
}

void TakeFrequency(const std::string& text, double low, double high, double* setting) {
  double value = 0.0;
  // Words such as "nan" or "inf" parse as numbers, but fail these comparisons and are dropped.
  if (ParseNumber(text, &value) && value >= low && value <= high) *setting = value;
}

// Frequencies are shown in whole numbers: 99.6 appears as "100", and applying that text stores
// 100.
std::string NumberText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", value);
  return text;
}

void ApplyPlaybackPage(const OptionsValues& v, AppSettings& s) {
  s.allowAmplify = v.allowAmplify;
  s.rememberState = v.rememberState;
  s.bringToFront = v.bringToFront;
  s.loadFolder = v.loadFolder;
  s.rememberSpeed = v.rememberSpeed;
  s.minimizeToTray = v.minimizeToTray;
  s.showTitleInWindow = v.showTitleInWindow;
  s.autoAdvance = v.autoAdvance;
  s.playlistFollow = v.playlistFollow;
  s.checkForUpdates = v.checkForUpdates;
  s.allowMultipleInstances = v.allowMultipleInstances;
  RefreshTitleAndStatus();
  long long rewind = 0;
  if (ParseIntField(v.rewindOnPauseMs, &rewind)) {
    // Unlike the TakeInt fields, a number out of range is brought to the nearest limit: -5 stores
    // 0. Text that does not parse still changes nothing.
    s.rewindOnPauseMs = static_cast<int>(std::clamp<long long>(rewind, 0, 2'147'483'647));
  }
  s.downloadPath = v.downloadPath;
  s.organizeByFeed = v.organizeByFeed;
  int percent = 0;
  // The choices are percentages, the setting is a fraction: 5 is stored as 0.05. ReadOptions makes
  // the reverse step.
  if (Pick(kVolumeStepChoices, v.volumeStepIndex, &percent)) s.volumeStep = percent / 100.0;
  Pick(kRememberPosChoices, v.rememberPosIndex, &s.rememberPosMinutes);
}

void ApplyDevice(const OptionsValues& v, AppSettings& s) {
  // An unchanged device is left alone, so that applying other options does not switch the output.
  if (v.device == CurrentAudioDevice()) return;
  SwitchDevice(v.device);
  // The device is asked for again after the switch, so the name stored belongs to the one really
  // in use, not to the one requested. The name is empty when the number is not above 0.
  const int now = CurrentAudioDevice();
  s.deviceName = now > 0 ? DeviceName(now) : std::string();
}

void ApplyVolumeCeiling(AppSettings& s) {
  // Volume 1.0 is the ceiling without amplification. A louder volume is lowered through effect
  // parameter 0; a lower one stays.
  if (!s.allowAmplify && Playback().volume > 1.0f) SetEffectParam(0, 1.0f);
}

void ApplyMovement(const OptionsValues& v, AppSettings& s) {
  s.seekUnitEnabled = v.seekUnits;
  s.chapterSeek = v.chapterSeek;
  const int current = s.currentSeek;
  // The selected seek unit may just have been switched off. The first enabled one takes its place,
  // or unit 1 when none is left: with only units 2 and 5 enabled, a current 3 becomes 2.
  if (current >= 0 && current < kSeekUnitCount && !s.seekUnitEnabled[current]) {
    const auto first = std::find(s.seekUnitEnabled.begin(), s.seekUnitEnabled.end(), true);
    s.currentSeek = first == s.seekUnitEnabled.end() ? 1 : static_cast<int>(first - s.seekUnitEnabled.begin());
  }
}

void ApplyFileTypes(const OptionsValues& v, AppSettings& s, const OptionsHooks& hooks) {
  const bool was = s.registerFileTypes;
  s.registerFileTypes = v.registerFileTypes;
  // The hooks run only when the choice changes, and an unset hook is skipped; the flag itself is
  // stored in either case.
  if (v.registerFileTypes && !was && hooks.registerFileTypes) hooks.registerFileTypes();
  if (!v.registerFileTypes && was && hooks.unregisterFileTypes) hooks.unregisterFileTypes();
}

void ApplyEffectsPage(const OptionsValues& v, AppSettings& s) {
  s.streamEffectInCycle = v.streamEffects;
  if (v.rateStepMode == 0 || v.rateStepMode == 1) s.rateStepMode = v.rateStepMode;
  const int current = CurrentEffectParam();
  // The stream effects are the parameters below kStreamEffectCount. If the current one has left
  // the cycle, another must be selected, or the user would stay on a parameter that was switched
  // off.
  if (current >= 0 && current < kStreamEffectCount && !s.streamEffectInCycle[current]) {
    const auto first = std::find(s.streamEffectInCycle.begin(), s.streamEffectInCycle.end(), true);
    if (first != s.streamEffectInCycle.end()) {
      SetCurrentEffectParam(static_cast<int>(first - s.streamEffectInCycle.begin()));
    } else {
      // Nothing of the stream effects is left: the first parameter that still is.
      const std::vector<int> ids = AvailableEffectParams();
      // Parameter 0 is the last resort when nothing is available.
      SetCurrentEffectParam(ids.empty() ? 0 : ids.front());
    }
  }
  ValidateStoredEffectIndex();
  if (v.reverbAlgorithm >= 0 && v.reverbAlgorithm <= 3) SetReverbAlgorithm(v.reverbAlgorithm);
  for (int group = kGroupEcho; group <= kGroup3d; ++group) {
    // Only groups whose state differs are switched. The comparison needs the old s.dspEnabled, so
    // that array must not be overwritten from `v` beforehand.
    if (v.dsp[group] != s.dspEnabled[group]) SetDspEffectEnabled(group, v.dsp[group]);
  }
}

void ApplyEngine(const OptionsValues& v, AppSettings& s) {
  if (Pick(kBufferSizeChoices, v.bufferSizeIndex, &s.bufferSize)) {
    // The engine is told together with the setting, and only after a valid choice, so it is not
    // given a size from outside the list.
    audio::SetConfig(audio::Config::Buffer, s.bufferSize);
  }
  if (Pick(kUpdatePeriodChoices, v.updatePeriodIndex, &s.updatePeriod)) {
    audio::SetConfig(audio::Config::UpdatePeriod, s.updatePeriod);
  }
  if (v.tempoAlgorithm >= 0 && v.tempoAlgorithm <= 2) s.tempoAlgorithm = v.tempoAlgorithm;
  // The loudness mode goes through its own setter; ReadOptions takes it from ExtrasConfig(), not
  // from AppSettings.
  if (v.normalization >= 0 && v.normalization <= 2) SetLoudnessMode(v.normalization);
  // Each band is checked by itself, and the ranges overlap: 300 is valid for both bass and mid. A
  // treble of 30000 is ignored and the old frequency stays.
  TakeFrequency(v.eqBass, 20.0, 500.0, &s.eqBassFreq);
  TakeFrequency(v.eqMid, 200.0, 5000.0, &s.eqMidFreq);
  TakeFrequency(v.eqTreble, 2000.0, 20000.0, &s.eqTrebleFreq);
}

void ApplyLegacyVolume(const OptionsValues& v, AppSettings& s) {
  s.disableBatchDelay = v.disableBatchDelay;
  // The rest acts on the playing channel, so it is done only when the mode really changes.
  if (v.legacyVolume == s.legacyVolume) return;
  s.legacyVolume = v.legacyVolume;
  PlaybackState& p = Playback();
  // With no channel open, storing the choice is enough here.
  if (p.outputChannel == 0) return;
  if (s.legacyVolume) {
    // The channel's own volume does the work; the volume stage is no longer inserted.
    audio::ChannelSetAttribute(p.outputChannel, audio::kAttribVol, p.muted ? 0.0f : p.volume * p.volume);
  } else {
    // The channel's own volume returns to 1 before the effects are applied again; otherwise the
    // squared volume set by the other mode, 0.25 for a volume of 0.5, would still act on top of
    // the volume stage.
    audio::ChannelSetAttribute(p.outputChannel, audio::kAttribVol, 1.0f);
    ApplyEffects(p.outputChannel);
  }
}

void ApplyYouTube(const OptionsValues& v, AppSettings& s) {
  s.apiKey = FirstChars(v.apiKey, kTextFieldChars);
  s.clearCacheOnExit = v.clearCacheOnExit;
  const std::string& t = v.cacheLimitMB;
  long long limit = 0;
  // Stricter than ParseIntField alone: signs and blanks are refused too, so "-1" and "+50" change
  // nothing and no lower bound is needed. The lambda takes unsigned char because isdigit is
  // undefined for negative values.
  if (!t.empty() && std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c); }) &&
      ParseIntField(t, &limit) && limit <= 2'147'483'647) {
    s.cacheLimitMB = static_cast<int>(limit);
  }
}

void ApplyFeedCheck(const OptionsValues& v, AppSettings& s) {
  s.checkFeeds = v.checkFeeds;
  s.quietWhilePlaying = v.quietWhilePlaying;
  s.cleanHeardDownloads = v.cleanHeardDownloads;
  long long number = 0;
  // From one hour to a week (168 hours); the clean-up below takes 1 to 3650 days. Each field is
  // judged alone, so a bad one does not hold back the other.
  if (ParseIntField(v.checkHours, &number) && number >= 1 && number <= 168) s.checkHours = static_cast<int>(number);
  if (ParseIntField(v.cleanAfterDays, &number) && number >= 1 && number <= 3650) {
    s.cleanAfterDays = static_cast<int>(number);
  }
}

void ApplyRecording(const OptionsValues& v, AppSettings& s) {
  s.recordingPath = FirstChars(v.recordingPath, kTextFieldChars);
  s.recordingTemplate = FirstChars(v.recordingTemplate, kTextFieldChars);
  if (v.recordingFormat >= 0 && v.recordingFormat <= 3) s.recordingFormat = v.recordingFormat;
  Pick(kBitrateChoices, v.bitrateIndex, &s.recordingBitrate);
}

void ApplyTempoPages(const OptionsValues& v, AppSettings& s) {
  // The four speech flags go by position, so this order must match the list that ReadOptions
  // builds.
  s.speakTrackChange = v.speech[0];
  s.speakVolume = v.speech[1];
  s.speakEffect = v.speech[2];
  s.speakYtHybrid = v.speech[3];
  s.antiAliasFilter = v.antiAliasFilter;
  s.quickAlgorithm = v.quickAlgorithm;
  s.preventClick = v.preventClick;
  // These limits include both ends: 8 and 128 are stored, 7 and 129 ignored.
  TakeInt(v.aaFilterLength, 8, 128, &s.aaFilterLength);
  TakeInt(v.sequenceMs, 0, 200, &s.sequenceMs);
  TakeInt(v.seekWindowMs, 0, 100, &s.seekWindowMs);
  TakeInt(v.overlapMs, 0, 50, &s.overlapMs);
  if (v.soundTouchAlgorithm >= 0 && v.soundTouchAlgorithm <= 2) s.soundTouchAlgorithm = v.soundTouchAlgorithm;
  s.nonlinearSpeedup = v.nonlinearSpeedup;
  if (v.signalsmithPreset == 0 || v.signalsmithPreset == 1) s.signalsmithPreset = v.signalsmithPreset;
  TakeInt(v.tonalityLimit, 0, 20000, &s.tonalityLimit);
  s.soundFont = FirstChars(v.soundFont, kSoundFontChars);
  TakeInt(v.maxVoices, 1, 1000, &s.maxVoices);
  s.sincInterp = v.sincInterp;
}

}  // namespace

// Reads a whole number with optional blanks around it, for callers that set their own range. " +12
// " gives 12; an empty field, "12ms" and a number too large for long long return false.
bool ParseIntField(const std::string& text, long long* value) {
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return false;
  std::size_t end = text.find_last_not_of(" \t") + 1;
  // from_chars does not accept a leading plus, so it is stepped over; a lone "+" then leaves
  // nothing and fails below.
  if (text[begin] == '+') ++begin;
  const char* first = text.data() + begin;
  const char* last = text.data() + end;
  if (first == last) return false;
  const auto [ptr, ec] = std::from_chars(first, last, *value);
  return ec == std::errc() && ptr == last;
}

// Cuts only in front of a byte that starts a character, so the result never ends in half of one.
// With a count of 2, "été" is cut at byte 3 and gives "ét".
std::string FirstChars(const std::string& text, std::size_t count) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    if (chars == count) return text.substr(0, i);
    ++chars;
  }
  return text;
}

OptionsValues ReadOptions() {
  const AppSettings& s = Settings();
  OptionsValues v;
  v.device = CurrentAudioDevice();
  v.allowAmplify = s.allowAmplify;
  v.rememberState = s.rememberState;
  v.bringToFront = s.bringToFront;
  v.loadFolder = s.loadFolder;
  v.rememberSpeed = s.rememberSpeed;
  v.minimizeToTray = s.minimizeToTray;
  v.showTitleInWindow = s.showTitleInWindow;
  v.autoAdvance = s.autoAdvance;
  v.playlistFollow = s.playlistFollow;
  v.checkForUpdates = s.checkForUpdates;
  v.allowMultipleInstances = s.allowMultipleInstances;
  v.registerFileTypes = s.registerFileTypes;
  // A stored time that is not in the list shows as the first choice, and applying the options then
  // stores that choice.
  v.rememberPosIndex = std::max(0, IndexOf(kRememberPosChoices, s.rememberPosMinutes));
  v.rewindOnPauseMs = std::to_string(s.rewindOnPauseMs);
  // The added 0.5 rounds to the nearest percent; 0.29 * 100 comes out just below 29 in binary and
  // would be cut to 28.
  v.volumeStepIndex = IndexOf(kVolumeStepChoices, static_cast<int>(s.volumeStep * 100.0 + 0.5));
  v.language = CurrentLanguage() == "fr" ? "fr" : "en";
  v.recordingPath = s.recordingPath;
  v.recordingTemplate = s.recordingTemplate;
  v.recordingFormat = s.recordingFormat >= 0 && s.recordingFormat <= 3 ? s.recordingFormat : 0;
  v.bitrateIndex = IndexOf(kBitrateChoices, s.recordingBitrate);
  // An unlisted bitrate is shown as 192, which also replaces it when the options are applied.
  if (v.bitrateIndex < 0) v.bitrateIndex = IndexOf(kBitrateChoices, 192);
  v.downloadPath = s.downloadPath;
  v.organizeByFeed = s.organizeByFeed;
  v.checkFeeds = s.checkFeeds;
  v.checkHours = std::to_string(s.checkHours);
  v.quietWhilePlaying = s.quietWhilePlaying;
  v.cleanHeardDownloads = s.cleanHeardDownloads;
  v.cleanAfterDays = std::to_string(s.cleanAfterDays);
  v.speech = {s.speakTrackChange, s.speakVolume, s.speakEffect, s.speakYtHybrid};
  v.seekUnits = s.seekUnitEnabled;
  v.chapterSeek = s.chapterSeek;
  v.streamEffects = s.streamEffectInCycle;
  v.rateStepMode = s.rateStepMode;
  v.reverbAlgorithm = ReverbAlgorithm();
  for (int group = kGroupEcho; group <= kGroup3d; ++group) v.dsp[group] = s.dspEnabled[group];
  // This index and the next may be -1 for a value outside the lists; Pick then keeps the stored
  // one.
  v.bufferSizeIndex = IndexOf(kBufferSizeChoices, s.bufferSize);
  v.updatePeriodIndex = IndexOf(kUpdatePeriodChoices, s.updatePeriod);
  v.tempoAlgorithm = s.tempoAlgorithm;
  v.normalization = ExtrasConfig().loudnessMode;
  v.eqBass = NumberText(s.eqBassFreq);
  v.eqMid = NumberText(s.eqMidFreq);
  v.eqTreble = NumberText(s.eqTrebleFreq);
  v.legacyVolume = s.legacyVolume;
  v.disableBatchDelay = s.disableBatchDelay;
  v.apiKey = s.apiKey;
  v.clearCacheOnExit = s.clearCacheOnExit;
  v.cacheLimitMB = std::to_string(s.cacheLimitMB);
  v.antiAliasFilter = s.antiAliasFilter;
  v.quickAlgorithm = s.quickAlgorithm;
  v.preventClick = s.preventClick;
  v.aaFilterLength = std::to_string(s.aaFilterLength);
  v.soundTouchAlgorithm = s.soundTouchAlgorithm;
  v.sequenceMs = std::to_string(s.sequenceMs);
  v.seekWindowMs = std::to_string(s.seekWindowMs);
  v.overlapMs = std::to_string(s.overlapMs);
  v.nonlinearSpeedup = s.nonlinearSpeedup;
  v.signalsmithPreset = s.signalsmithPreset;
  v.tonalityLimit = std::to_string(s.tonalityLimit);
  v.soundFont = s.soundFont;
  v.maxVoices = std::to_string(s.maxVoices);
  v.sincInterp = s.sincInterp;
  return v;
}

// Changes take effect as the helpers run and are not undone when saving fails; the outcome only
// reports it.
OptionsOutcome ApplyOptions(const OptionsValues& v, const OptionsHooks& hooks) {
  AppSettings& s = Settings();
  OptionsOutcome outcome;
  ApplyPlaybackPage(v, s);
  ApplyDevice(v, s);
  ApplyVolumeCeiling(s);
  ApplyMovement(v, s);
  ApplyFileTypes(v, s, hooks);
  ApplyEffectsPage(v, s);
  ApplyEngine(v, s);
  ApplyLegacyVolume(v, s);
  ApplyYouTube(v, s);
  ApplyRecording(v, s);
  ApplyTempoPages(v, s);
  ApplyFeedCheck(v, s);
  // Whatever is not "fr" counts as "en", the same rule as in ReadOptions, so both sides compare
  // like with like.
  const std::string language = v.language == "fr" ? "fr" : "en";
  if (language != CurrentLanguage()) {
    SetLanguage(language);
    outcome.languageChanged = true;
  }
  s.language = language;
  // The extras are saved only after the main settings were; `saved` is true when both succeeded.
  outcome.saved = SaveSettings() && SaveExtrasSettings();
  return outcome;
}

// Both lists are reset before the single announcement that covers them.
void ResetFavoriteOrders() {
  ResetRadioFavoriteOrder();
  ResetPodcastSubscriptionOrder();
  Speak(Tr("Order reset to alphabetical"));
}

}  // namespace sonavik
