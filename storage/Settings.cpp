/*
 * Moves the program's settings between the INI file and the one AppSettings object, and keeps the
 * playlist state in the same file. File access goes through ReadSettingsFile and
 * UpdateSettingsFile, which share a mutex; an update reads the file afresh, changes it in memory
 * and saves it, so content it does not touch survives. The path must be set first, then
 * LoadSettings and after it LoadEffectSettings must run before SaveSettings, or defaults would
 * overwrite what the user had. A failed read blocks saving until SetSettingsPath is called.
 */
#include "storage/Settings.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <mutex>

#include "effects/EffectParams.h"
#include "i18n/Translate.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/SecretBox.h"
#include "platform/Utf.h"
#include "storage/Services.h"

namespace sonavik {

namespace {

// Indexed by seek unit for both reading and writing, so the order must match the order of
// seekUnitEnabled.
constexpr const char* kSeekKeys[kSeekUnitCount] = {"Seek1s",  "Seek5s",  "Seek10s", "Seek30s",
                                                   "Seek1m",  "Seek5m",  "Seek10m", "Seek30m",
                                                   "Seek1h",  "Seek1t",  "Seek5t",  "Seek10t"};
constexpr const char* kStreamEffectKeys[kStreamEffectCount] = {"Volume", "Pitch", "Tempo", "Rate"};
// Position matters here: index 0 is the reverb, which WriteAll treats specially, and the last
// entry is the one before which it writes ConvolutionIR.
constexpr const char* kDspKeys[kDspEffectCount] = {"Reverb",      "Echo",         "EQ",
                                                   "Compressor",  "StereoWidth",  "CenterCancel",
                                                   "Convolution", "SpatialAudio"};
constexpr int kDspParamFirst = 4;  // ids 4-37 live in [DSPParams]

std::string settingsPath;  // GUI thread

// Set when a read of the settings file failed for a reason other than its absence: the
// user's file is then never written again in this run, whatever is in memory.
std::atomic<bool> saveRefused{false};
// Set with saveRefused at the first such failure, cleared when the app has said it.
std::atomic<bool> announcementPending{false};

// The stored ApiKey when this user's key could not open it (settings carried to another
// machine or account, a damaged key file): saves write it back as it was read instead of
// an empty key. GUI thread.
std::string unopenedApiKey;
// Set at the first such failure of the run, cleared when the app has said it.
std::atomic<bool> apiKeyProblemSaid{false};
// Kept apart from the flag above: taking the announcement clears this one, while the other stays
// set so that a later load with the same unreadable key does not announce it again.
std::atomic<bool> apiKeyAnnouncementPending{false};

// A value for the log: control characters shown as escapes, so a name holding a line
// break stays on one line.
std::string Printable(std::string_view value) {
  // Bytes are compared as unsigned, so UTF-8 bytes from 0x80 up pass through unchanged. A tab
  // becomes \x09 and a NUL becomes \x00, so a NUL cannot cut the log line short.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// Set, logging a value that cannot be stored (the key then keeps its old value).
void SetLogged(IniFile& ini, const char* section, std::string_view key, std::string_view value) {
  // The key is a string_view and need not end in NUL, hence the explicit length in the format.
  if (!ini.Set(section, key, value)) {
    LogFormat("SETTINGS", "[%s] %.*s not saved: the value holds a line break or NUL: %s", section,
              static_cast<int>(key.size()), key.data(), Printable(value).c_str());
  }
}

// Loads the settings file into `ini`; a failure other than a missing file refuses every
// later save of this run. Caller holds FileMutex(). False when the file could not be read.
bool LoadLocked(IniFile& ini) {
  std::string problem;
  const IniLoadStatus status = ini.LoadWithStatus(settingsPath, &problem);
  // A missing file counts as success: the empty `ini` yields the defaults, and the first save
  // creates the file.
  if (status == IniLoadStatus::kLoaded || status == IniLoadStatus::kMissing) return true;
  // exchange() tells whether the flag was already set, so repeated failures neither log nor
  // announce again.
  if (!saveRefused.exchange(true)) {
    announcementPending.store(true);
    LogFormat("SETTINGS", "Cannot read %s (%s%s); defaults are used and the file will not be saved",
              settingsPath.c_str(), status == IniLoadStatus::kTooLarge ? "larger than 16 MiB: " : "",
              problem.c_str());
  }
  return false;
}

// Not recursive: code that already holds it, including a callback given to UpdateSettingsFile,
// must not call a function here that reads or writes the file.
std::mutex& FileMutex() {
  static auto* mutex = new std::mutex;  // lives as long as the process
  return *mutex;
}

bool EqualsNoCaseAscii(std::string_view a, std::string_view b) {
  // The size test must come first because std::equal takes its length from `a` alone. The casts
  // keep negative char values away from tolower, where they are undefined.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Any number other than 0 counts as true, so "2" and "-1" switch a setting on.
bool ReadBool(const IniFile& ini, const char* section, const char* key, bool fallback) {
  return ini.GetInt(section, key, fallback ? 1 : 0) != 0;
}

// The fallback is text so that it goes through the same conversion as a stored value. It serves
// only an absent key: a value that holds no number reads as 0, and the caller's clamp then
// applies, so "Rate=abc" gives 0.25.
double ReadReal(const IniFile& ini, const char* section, const char* key, const char* fallback) {
  return ParseDecimal(ini.GetString(section, key, fallback, 32));
}

// For settings that are choices and not amounts, where the nearest limit would be an arbitrary
// pick: RepeatMode=7 becomes 0, whereas a clamp would make it 2.
int OutsideBecomes(int value, int low, int high, int replacement) {
  return (value < low || value > high) ? replacement : value;
}

void WriteInt(IniFile& ini, const char* section, const char* key, long long value) {
  // The result of Set can be ignored because decimal text holds no character that Set refuses.
  ini.Set(section, key, std::to_string(value));
}

void WriteBool(IniFile& ini, const char* section, const char* key, bool value) {
  ini.Set(section, key, value ? "1" : "0");
}

// The first enabled seek unit, or 1 when none is.
int FirstEnabledSeekUnit(const AppSettings& s) {
  for (int i = 0; i < kSeekUnitCount; ++i) {
    if (s.seekUnitEnabled[i]) return i;
  }
  return 1;
}

int FirstStreamEffectInCycle(const AppSettings& s) {
  for (int i = 0; i < kStreamEffectCount; ++i) {
    if (s.streamEffectInCycle[i]) return i;
  }
  // Effect 0 is the answer even when none is in the cycle, so currentEffect stays a valid index.
  return 0;
}

// Fills the settings from `ini`, bringing most numbers into range on the way. A few fields depend
// on others read before them: the volume on allowAmplify, currentSeek on the enabled units and
// currentEffect on the cycle. The service addresses go to their own table instead of `s`.
void ReadAll(const IniFile& ini, AppSettings& s) {
  // This also empties dspEnabled, convolutionIR and recentFiles, which are not read here, so
  // LoadEffectSettings has to run after each call.
  s = AppSettings{};
  s.deviceName = ini.GetString("Playback", "DeviceName", "", 256);
  s.rewindOnPauseMs = std::max(0, ini.GetInt("Playback", "RewindOnPauseMs", 0));
  s.allowAmplify = ReadBool(ini, "Playback", "AllowAmplify", false);
  s.rememberState = ReadBool(ini, "Playback", "RememberState", false);
  s.rememberPosMinutes = ini.GetInt("Playback", "RememberPosMinutes", 0);
  s.bringToFront = ReadBool(ini, "Playback", "BringToFront", true);
  s.minimizeToTray = ReadBool(ini, "Playback", "MinimizeToTray", true);
  s.loadFolder = ReadBool(ini, "Playback", "LoadFolder", false);
  s.registerFileTypes = ReadBool(ini, "Playback", "RegisterFileTypes", false);
  // Stored as a whole percentage: 2 gives 0.02, while 0 is raised to 0.01 and 90 lowered to 0.25.
  s.volumeStep = std::clamp(ini.GetInt("Playback", "VolumeStep", 2) / 100.0, 0.01, 0.25);
  s.showTitleInWindow = ReadBool(ini, "Playback", "ShowTitleInWindow", true);
  // Needs allowAmplify from above. Volume=250 loads as 2.5 with amplification and as 1.0 without
  // it.
  const double ceiling = s.allowAmplify ? 4.0 : 1.0;
  s.volume = std::clamp(ini.GetInt("Playback", "Volume", 100) / 100.0, 0.0, ceiling);
  s.pitch = std::clamp(ReadReal(ini, "Playback", "Pitch", "0"), -12.0, 12.0);
  s.tempo = std::clamp(ReadReal(ini, "Playback", "Tempo", "0"), -75.0, 200.0);
  s.rate = std::clamp(ReadReal(ini, "Playback", "Rate", "1.0"), 0.25, 4.0);
  s.rememberSpeed = ReadBool(ini, "Extras", "RememberSpeed", true);

  s.bufferSize = std::clamp(ini.GetInt("Advanced", "BufferSize", 500), 100, 5000);
  s.updatePeriod = std::clamp(ini.GetInt("Advanced", "UpdatePeriod", 100), 5, 500);
  s.tempoAlgorithm = OutsideBecomes(ini.GetInt("Advanced", "TempoAlgorithm", 0), 0, 2, 0);
  s.legacyVolume = ReadBool(ini, "Advanced", "LegacyVolume", false);
  s.disableBatchDelay = ReadBool(ini, "Advanced", "DisableBatchDelay", false);

  s.antiAliasFilter = ReadBool(ini, "SoundTouch", "AntiAliasFilter", true);
  s.aaFilterLength = std::clamp(ini.GetInt("SoundTouch", "AAFilterLength", 32), 8, 128);
  s.quickAlgorithm = ReadBool(ini, "SoundTouch", "QuickAlgorithm", false);
  s.sequenceMs = std::clamp(ini.GetInt("SoundTouch", "SequenceMs", 82), 0, 200);
  s.seekWindowMs = std::clamp(ini.GetInt("SoundTouch", "SeekWindowMs", 28), 0, 100);
  s.overlapMs = std::clamp(ini.GetInt("SoundTouch", "OverlapMs", 8), 0, 50);
  s.preventClick = ReadBool(ini, "SoundTouch", "PreventClick", false);
  s.soundTouchAlgorithm = std::clamp(ini.GetInt("SoundTouch", "Algorithm", 1), 0, 2);

  s.nonlinearSpeedup = ReadBool(ini, "Speedy", "NonlinearSpeedup", true);
  s.signalsmithPreset = std::clamp(ini.GetInt("Signalsmith", "Preset", 0), 0, 1);
  s.tonalityLimit = std::clamp(ini.GetInt("Signalsmith", "TonalityLimit", 0), 0, 20000);
  s.reverbAlgorithm = std::clamp(ini.GetInt("Effects", "ReverbAlgorithm", 0), 0, 3);

  // Paths are read with Get and not GetString, so no buffer length cuts a long one.
  s.soundFont = ini.Get("MIDI", "SoundFont").value_or("");
  s.maxVoices = std::clamp(ini.GetInt("MIDI", "MaxVoices", 128), 1, 1000);
  s.sincInterp = ReadBool(ini, "MIDI", "SincInterp", false);

  s.eqBassFreq = ReadReal(ini, "Advanced", "EQBassFreq", "50");
  s.eqMidFreq = ReadReal(ini, "Advanced", "EQMidFreq", "1000");
  s.eqTrebleFreq = ReadReal(ini, "Advanced", "EQTrebleFreq", "12000");

  // YtdlpPath is read and discarded: the tool is searched for at every start.
  (void)ini.GetString("YouTube", "YtdlpPath", "", 512);
  std::string apiKey;
  // Forgotten on each load, so a key that opens this time is not overshadowed by an older
  // unreadable one when saving.
  unopenedApiKey.clear();
  if (UnprotectSecret(ini.GetString("YouTube", "ApiKey", "", 2048), apiKey)) {
    // The limit of 2048 above applies to the stored text, this one to the key itself once opened.
    s.apiKey = TruncateUtf16Units(apiKey, 511);
  } else {
    s.apiKey.clear();
    // Read again with Get, because this text is written back later and must not be cut at the 2048
    // limit.
    unopenedApiKey = ini.Get("YouTube", "ApiKey").value_or("");
    if (!apiKeyProblemSaid.exchange(true)) {
      apiKeyAnnouncementPending.store(true);
      LogText("SETTINGS",
              "The stored YouTube API key cannot be opened with this user's key; it is kept as it is");
    }
  }

  s.downloadPath = ini.Get("Downloads", "Path").value_or("");
  s.organizeByFeed = ReadBool(ini, "Downloads", "OrganizeByFeed", false);
  s.checkFeeds = ReadBool(ini, "Podcasts", "CheckFeeds", false);
  s.checkHours = std::clamp(ini.GetInt("Podcasts", "CheckHours", 6), 1, 168);
  s.quietWhilePlaying = ReadBool(ini, "Podcasts", "QuietWhilePlaying", true);
  s.cleanHeardDownloads = ReadBool(ini, "Podcasts", "CleanHeardDownloads", false);
  s.cleanAfterDays = std::clamp(ini.GetInt("Podcasts", "CleanAfterDays", 30), 1, 3650);

  s.recordingPath = ini.Get("Recording", "Path").value_or("");
  s.recordingTemplate = ini.GetString("Recording", "Template", "%Y-%m-%d_%H-%M-%S", 512);
  s.recordingFormat = std::clamp(ini.GetInt("Recording", "Format", 0), 0, 3);
  s.recordingBitrate = ini.GetInt("Recording", "Bitrate", 192);

  s.speakTrackChange = ReadBool(ini, "Speech", "TrackChange", false);
  s.speakVolume = ReadBool(ini, "Speech", "Volume", true);
  s.speakEffect = ReadBool(ini, "Speech", "Effect", true);
  s.speakYtHybrid = ReadBool(ini, "Speech", "YTHybrid", true);

  s.shuffle = ReadBool(ini, "Playback", "Shuffle", false);
  s.autoAdvance = ReadBool(ini, "Playback", "AutoAdvance", true);
  s.repeatMode = OutsideBecomes(ini.GetInt("Playback", "RepeatMode", 0), 0, 2, 0);
  s.playlistFollow = ReadBool(ini, "Playback", "PlaylistFollow", true);
  s.checkForUpdates = ReadBool(ini, "Playback", "CheckForUpdates", true);
  s.allowMultipleInstances = ReadBool(ini, "Playback", "AllowMultipleInstances", false);

  for (int i = 0; i < kSeekUnitCount; ++i) {
    // Only unit 1 (Seek5s) is on when the file says nothing.
    s.seekUnitEnabled[i] = ReadBool(ini, "Movement", kSeekKeys[i], i == 1);
  }
  s.chapterSeek = ReadBool(ini, "Movement", "ChapterSeek", true);
  s.currentSeek = ini.GetInt("Movement", "CurrentSeek", 1);
  // The range is tested before the index is used. CurrentSeek=-1, or a unit that is switched off,
  // moves to the first enabled one.
  if (s.currentSeek < 0 || s.currentSeek >= kSeekUnitCount || !s.seekUnitEnabled[s.currentSeek]) {
    s.currentSeek = FirstEnabledSeekUnit(s);
  }

  for (int i = 0; i < kStreamEffectCount; ++i) {
    s.streamEffectInCycle[i] = ReadBool(ini, "Effects", kStreamEffectKeys[i], i == 0);
  }
  s.currentEffect = ini.GetInt("Effects", "CurrentEffect", 0);
  // The same rule as for the seek unit: an index out of range or an effect outside the cycle gives
  // way to the first one in it.
  if (s.currentEffect < 0 || s.currentEffect >= kStreamEffectCount ||
      !s.streamEffectInCycle[s.currentEffect]) {
    s.currentEffect = FirstStreamEffectInCycle(s);
  }
  s.rateStepMode = OutsideBecomes(ini.GetInt("Effects", "RateStepMode", 0), 0, 1, 0);

  s.hardwareDecoding = ReadBool(ini, "Video", "HardwareDecoding", true);
  s.videoOutput = ini.GetString("Video", "VideoOutput", "gpu", 64);
  s.videoMode = ReadBool(ini, "YouTube", "VideoMode", false);
  s.clearCacheOnExit = ReadBool(ini, "YouTube", "ClearCacheOnExit", false);
  s.cacheLimitMB = std::max(0, ini.GetInt("YouTube", "CacheLimitMB", 0));

  s.language = ini.GetString("General", "Language", "", 8);
  ReadServices(ini);
}

// Writes the settings over the file just read, so sections it does not name, such as [State] and
// [Playlist], stay as they are. Free text mostly goes through SetLogged since it may hold
// characters an INI line cannot. It also touches unopenedApiKey and is therefore bound to the GUI
// thread.
void WriteAll(IniFile& ini, const AppSettings& s) {
  SetLogged(ini, "Playback", "DeviceName", s.deviceName);
  WriteInt(ini, "Playback", "RewindOnPauseMs", s.rewindOnPauseMs);
  WriteBool(ini, "Playback", "AllowAmplify", s.allowAmplify);
  WriteBool(ini, "Playback", "RememberState", s.rememberState);
  WriteInt(ini, "Playback", "RememberPosMinutes", s.rememberPosMinutes);
  WriteBool(ini, "Playback", "BringToFront", s.bringToFront);
  WriteBool(ini, "Playback", "MinimizeToTray", s.minimizeToTray);
  WriteBool(ini, "Playback", "LoadFolder", s.loadFolder);
  WriteBool(ini, "Playback", "RegisterFileTypes", s.registerFileTypes);
  WriteInt(ini, "Playback", "VolumeStep", std::lround(s.volumeStep * 100.0));
  WriteBool(ini, "Playback", "ShowTitleInWindow", s.showTitleInWindow);
  // Rounded, not truncated: 0.29 * 100.0 is slightly below 29 in binary, and truncation would lose
  // a percent with a save and reload.
  WriteInt(ini, "Playback", "Volume", std::lround(s.volume * 100.0));
  ini.Set("Playback", "Pitch", FormatFixed(s.pitch, 1));
  ini.Set("Playback", "Tempo", FormatFixed(s.tempo, 1));
  ini.Set("Playback", "Rate", FormatFixed(s.rate, 2));
  WriteBool(ini, "Extras", "RememberSpeed", s.rememberSpeed);

  WriteInt(ini, "Advanced", "BufferSize", s.bufferSize);
  WriteInt(ini, "Advanced", "UpdatePeriod", s.updatePeriod);
  WriteInt(ini, "Advanced", "TempoAlgorithm", s.tempoAlgorithm);
  WriteBool(ini, "Advanced", "LegacyVolume", s.legacyVolume);
  WriteBool(ini, "Advanced", "DisableBatchDelay", s.disableBatchDelay);

  WriteBool(ini, "SoundTouch", "AntiAliasFilter", s.antiAliasFilter);
  WriteInt(ini, "SoundTouch", "AAFilterLength", s.aaFilterLength);
  WriteBool(ini, "SoundTouch", "QuickAlgorithm", s.quickAlgorithm);
  WriteInt(ini, "SoundTouch", "SequenceMs", s.sequenceMs);
  WriteInt(ini, "SoundTouch", "SeekWindowMs", s.seekWindowMs);
  WriteInt(ini, "SoundTouch", "OverlapMs", s.overlapMs);
  WriteBool(ini, "SoundTouch", "PreventClick", s.preventClick);
  WriteInt(ini, "SoundTouch", "Algorithm", s.soundTouchAlgorithm);

  WriteBool(ini, "Speedy", "NonlinearSpeedup", s.nonlinearSpeedup);
  WriteInt(ini, "Signalsmith", "Preset", s.signalsmithPreset);
  WriteInt(ini, "Signalsmith", "TonalityLimit", s.tonalityLimit);
  WriteInt(ini, "Effects", "ReverbAlgorithm", s.reverbAlgorithm);

  SetLogged(ini, "MIDI", "SoundFont", s.soundFont);
  WriteInt(ini, "MIDI", "MaxVoices", s.maxVoices);
  WriteBool(ini, "MIDI", "SincInterp", s.sincInterp);

  ini.Set("Advanced", "EQBassFreq", FormatFixed(s.eqBassFreq, 1));
  ini.Set("Advanced", "EQMidFreq", FormatFixed(s.eqMidFreq, 1));
  ini.Set("Advanced", "EQTrebleFreq", FormatFixed(s.eqTrebleFreq, 1));

  SetLogged(ini, "YouTube", "YtdlpPath", s.ytdlpPath);
  // Three cases follow. With no key in memory but an unreadable one remembered, the stored text
  // goes back unchanged. Otherwise the key is sealed and written, an empty one as whatever
  // ProtectSecret gives for it. If sealing a real key yields nothing, the key is not written at
  // all, so it does not land in the file as clear text.
  if (s.apiKey.empty() && !unopenedApiKey.empty()) {
    ini.Set("YouTube", "ApiKey", unopenedApiKey);
  } else if (std::string sealed = ProtectSecret(s.apiKey); !sealed.empty() || s.apiKey.empty()) {
    ini.Set("YouTube", "ApiKey", sealed);
    // The new value replaces the unreadable one for good; if the copy stayed, emptying the key
    // later would bring the old text back.
    unopenedApiKey.clear();
  } else {
    // No key to seal with: a sealed value in the file stays, a clear one goes.
    LogText("SETTINGS", "The YouTube API key could not be protected and was not saved");
    if (!IsProtectedSecret(ini.Get("YouTube", "ApiKey").value_or(""))) ini.Set("YouTube", "ApiKey", "");
  }

  SetLogged(ini, "Downloads", "Path", s.downloadPath);
  WriteBool(ini, "Downloads", "OrganizeByFeed", s.organizeByFeed);
  WriteBool(ini, "Podcasts", "CheckFeeds", s.checkFeeds);
  WriteInt(ini, "Podcasts", "CheckHours", s.checkHours);
  WriteBool(ini, "Podcasts", "QuietWhilePlaying", s.quietWhilePlaying);
  WriteBool(ini, "Podcasts", "CleanHeardDownloads", s.cleanHeardDownloads);
  WriteInt(ini, "Podcasts", "CleanAfterDays", s.cleanAfterDays);

  SetLogged(ini, "Recording", "Path", s.recordingPath);
  SetLogged(ini, "Recording", "Template", s.recordingTemplate);
  WriteInt(ini, "Recording", "Format", s.recordingFormat);
  WriteInt(ini, "Recording", "Bitrate", s.recordingBitrate);

  WriteBool(ini, "Speech", "TrackChange", s.speakTrackChange);
  WriteBool(ini, "Speech", "Volume", s.speakVolume);
  WriteBool(ini, "Speech", "Effect", s.speakEffect);
  WriteBool(ini, "Speech", "YTHybrid", s.speakYtHybrid);

  WriteBool(ini, "Playback", "Shuffle", s.shuffle);
  WriteBool(ini, "Playback", "AutoAdvance", s.autoAdvance);
  WriteInt(ini, "Playback", "RepeatMode", s.repeatMode);
  WriteBool(ini, "Playback", "PlaylistFollow", s.playlistFollow);
  WriteBool(ini, "Playback", "CheckForUpdates", s.checkForUpdates);
  WriteBool(ini, "Playback", "AllowMultipleInstances", s.allowMultipleInstances);

  for (int i = 0; i < kSeekUnitCount; ++i) WriteBool(ini, "Movement", kSeekKeys[i], s.seekUnitEnabled[i]);
  WriteBool(ini, "Movement", "ChapterSeek", s.chapterSeek);
  WriteInt(ini, "Movement", "CurrentSeek", s.currentSeek);

  for (int i = 0; i < kStreamEffectCount; ++i) {
    WriteBool(ini, "Effects", kStreamEffectKeys[i], s.streamEffectInCycle[i]);
  }
  WriteInt(ini, "Effects", "CurrentEffect", s.currentEffect);
  WriteInt(ini, "Effects", "RateStepMode", s.rateStepMode);

  for (int i = 0; i < kDspEffectCount; ++i) {
    // Written just before the last switch so that in a new section it comes right after
    // "Convolution". In an existing file Set replaces the value where it stands.
    if (i == kDspEffectCount - 1) SetLogged(ini, "DSPEffects", "ConvolutionIR", s.convolutionIR);
    // The reverb is on whenever an algorithm is chosen: no switch of its own sets it.
    WriteBool(ini, "DSPEffects", kDspKeys[i], i == 0 ? s.dspEnabled[0] || s.reverbAlgorithm != 0 : s.dspEnabled[i]);
  }

  for (const EffectParamInfo& info : EffectParamTable()) {
    // These values come from the effect parameters themselves and not from AppSettings, so what is
    // in force at the time of the save is what gets stored.
    if (info.id < kDspParamFirst) continue;
    // The ratio needs the third decimal: 0.001 written with two would become 0.00.
    const int decimals = info.iniKey == "DX8ReverbHFRatio" ? 3 : 2;
    ini.Set("DSPParams", std::string(info.iniKey), FormatFixed(GetEffectParam(info.id), decimals));
  }

  // A name that cannot be stored is left out and the rest close up behind it.
  ini.ClearSection("RecentFiles");
  // Counts the names written, apart from the position in the list: of three names with the second
  // refused, the others become File0 and File1. The limit also applies to this count, so a refused
  // name takes up no place.
  size_t stored = 0;
  for (size_t i = 0; i < s.recentFiles.size() && stored < kMaxRecentFiles; ++i) {
    if (!ini.Set("RecentFiles", "File" + std::to_string(stored), s.recentFiles[i])) {
      LogText("SETTINGS", "Recent file left out: its name holds a line break or NUL: " + Printable(s.recentFiles[i]));
      continue;
    }
    ++stored;
  }

  WriteBool(ini, "Video", "HardwareDecoding", s.hardwareDecoding);
  SetLogged(ini, "Video", "VideoOutput", s.videoOutput);
  WriteBool(ini, "YouTube", "VideoMode", s.videoMode);
  WriteBool(ini, "YouTube", "ClearCacheOnExit", s.clearCacheOnExit);
  WriteInt(ini, "YouTube", "CacheLimitMB", s.cacheLimitMB);

  // The language in use is saved and not s.language, which is empty when LoadSettings had to
  // choose by the locale.
  SetLogged(ini, "General", "Language", CurrentLanguage());
  WriteServices(ini);
}

}  // namespace

// Created at the first call and shared by all callers by reference. Nothing here locks its fields.
AppSettings& Settings() {
  static AppSettings settings;
  return settings;
}

// Chooses the path only; it neither loads the file nor resets the flags of an earlier failure. The
// returned reference is to the variable itself, so it shows a later SetSettingsPath too.
const std::string& InitSettingsPath() {
  if (IsInstalledMode()) {
    const std::string dir = ConfigDir();
    // When the folder cannot be made, an installed program falls back to the file beside the
    // executable.
    if (MakeDirs(dir)) {
      settingsPath = dir + "/Sonavik.ini";
      return settingsPath;
    }
  }
  settingsPath = ExecutableDir() + "/Sonavik.ini";
  return settingsPath;
}

const std::string& SettingsPath() { return settingsPath; }

void SetSettingsPath(const std::string& path) {
  settingsPath = path;
  // The refusal and the announcements belong to the former file. Settings() still holds that
  // file's values until both load functions have run again.
  saveRefused.store(false);
  announcementPending.store(false);
  apiKeyProblemSaid.store(false);
  apiKeyAnnouncementPending.store(false);
}

// Returns a snapshot: the lock ends with the call, and later changes to the file do not show in
// it. A failed read gives an empty file, so look-ups yield their defaults and the caller learns of
// it only through SettingsSaveRefused.
IniFile ReadSettingsFile() {
  std::lock_guard lock(FileMutex());
  IniFile ini;
  LoadLocked(ini);
  return ini;
}

// Reading, changing and saving happen under one lock, so two updates in this process cannot undo
// each other's work.
bool UpdateSettingsFile(const std::function<void(IniFile&)>& change) {
  std::lock_guard lock(FileMutex());
  IniFile ini;
  // Both tests are needed. The file may be readable again now, yet the settings in memory may
  // still be the defaults from the earlier failure, and saving those would wipe the user's values.
  if (!LoadLocked(ini) || saveRefused.load()) return false;
  change(ini);
  return ini.Save(settingsPath);
}

bool SettingsSaveRefused() { return saveRefused.load(); }

std::string TakeSettingsLoadAnnouncement() {
  std::string text;
  // exchange() takes the flag and clears it in one step, so each message is given once. When both
  // are pending they are joined by ". ".
  if (announcementPending.exchange(false)) text = Tr(kSettingsUnreadableText);
  if (apiKeyAnnouncementPending.exchange(false)) {
    text += (text.empty() ? "" : ". ") + Tr(kApiKeyUnreadableText);
  }
  return text;
}

void LoadSettings() {
  const IniFile ini = ReadSettingsFile();
  AppSettings& s = Settings();
  ReadAll(ini, s);
  // Must follow ReadAll, which fills s.language.
  SetLanguage(s.language.empty() ? DefaultLanguageFromLocale() : s.language);
}

// Loads what ReadAll leaves at its defaults: effect switches, impulse response, effect parameters
// and recent files. Run before LoadSettings, its results in Settings() would be reset.
void LoadEffectSettings() {
  const IniFile ini = ReadSettingsFile();
  AppSettings& s = Settings();
  for (int i = 0; i < kDspEffectCount; ++i) s.dspEnabled[i] = ReadBool(ini, "DSPEffects", kDspKeys[i], false);
  s.convolutionIR = ini.Get("DSPEffects", "ConvolutionIR").value_or("");
  for (const EffectParamInfo& info : EffectParamTable()) {
    if (info.id < kDspParamFirst) continue;
    const std::string value = ini.GetString("DSPParams", info.iniKey, "", 32);
    // An absent or empty entry leaves the parameter at its current value; converting the empty
    // text would set it to 0.
    if (!value.empty()) SetEffectParam(info.id, static_cast<float>(ParseDecimal(value)));
  }
  s.recentFiles.clear();
  for (int i = 0; i < kMaxRecentFiles; ++i) {
    std::string file = ini.Get("RecentFiles", "File" + std::to_string(i)).value_or("");
    // Gaps are skipped, so File0 and File2 without File1 load as two neighbouring entries.
    if (!file.empty()) s.recentFiles.push_back(std::move(file));
  }
}

bool SaveSettings() {
  return UpdateSettingsFile([](IniFile& ini) { WriteAll(ini, Settings()); });
}

bool ReadAllowMultipleInstances() {
  // Asks the file directly, so it works before LoadSettings as long as the path is set. The
  // default of 0 has to agree with the one in ReadAll.
  return ReadSettingsFile().GetInt("Playback", "AllowMultipleInstances", 0) != 0;
}

bool WritePlaylistState(const PlaylistStateRecord& record, bool rememberState) {
  return UpdateSettingsFile([&](IniFile& ini) {
    // Done in both cases, so a shorter list, or none, leaves no old Track keys behind.
    ini.ClearSection("Playlist");
    if (!rememberState) {
      ini.Set("State", "LastFile", "");
      ini.Set("State", "LastPosition", "0");
      ini.Set("State", "TrackCount", "0");
      ini.Set("State", "CurrentTrack", "0");
      return;
    }
    // Items that cannot be stored are left out; CurrentTrack counts only the stored ones,
    // so it still names the same item (or the one after it when that item was left out).
    size_t stored = 0;
    int currentTrack = record.currentTrack;
    for (size_t i = 0; i < record.items.size(); ++i) {
      // With items A, X, C, where X cannot be stored, and current track 2, two rounds leave
      // `stored` at 1, so C is recorded as track 1. With current track 1 the result is 1 as well,
      // which is C, the item after X.
      if (static_cast<int>(i) == record.currentTrack) currentTrack = static_cast<int>(stored);
      if (!ini.Set("Playlist", "Track" + std::to_string(stored), record.items[i])) {
        LogFormat("SETTINGS", "Playlist item %zu left out: its name holds a line break or NUL: %s", i,
                  Printable(record.items[i]).c_str());
        continue;
      }
      ++stored;
    }
    // Applies when the current item was last and left out: of A and X with current track 1, only A
    // is stored and the index drops from 1 to 0.
    if (stored > 0 && currentTrack >= static_cast<int>(stored)) currentTrack = static_cast<int>(stored) - 1;
    ini.Set("State", "TrackCount", std::to_string(stored));
    ini.Set("State", "CurrentTrack", std::to_string(currentTrack));
    const bool lastFileStored = ini.Set("State", "LastFile", record.lastFile);
    if (!lastFileStored) {
      // A refused Set keeps the old value, so the name is blanked here; otherwise an earlier file
      // would be taken for the last one played.
      ini.Set("State", "LastFile", "");
      LogText("SETTINGS", "Last file left out: its name holds a line break or NUL: " + Printable(record.lastFile));
    }
    // The position means something only together with its file, so without a stored name it is 0.
    ini.Set("State", "LastPosition",
            record.lastFile.empty() || !lastFileStored ? "0" : FormatFixed(record.lastPosition, 2));
  });
}

PlaylistStateRecord ReadPlaylistState() {
  const IniFile ini = ReadSettingsFile();
  PlaylistStateRecord record;
  // The "Track%d" keys for 0 to TrackCount-1, in index order, found among the keys that
  // exist: a damaged TrackCount or a stray "Track2147483647" costs nothing.
  const int count = ini.GetInt("State", "TrackCount", 0);
  std::vector<int> indexes;
  for (const std::string& key : ini.Keys("Playlist")) {
    // Key names compare without case, so "track3" counts too. The bare word "Track" has no number
    // and is passed over.
    if (key.size() <= 5 || !EqualsNoCaseAscii(std::string_view(key).substr(0, 5), "Track")) continue;
    const std::string_view digits = std::string_view(key).substr(5);
    int index = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // The last test accepts a number only in its plain form: "Track007" parses as 7, but the
    // look-up below asks for "Track7" and would not find it.
    if (error != std::errc{} || end != digits.data() + digits.size() || index < 0 || index >= count ||
        digits != std::to_string(index)) {
      continue;
    }
    indexes.push_back(index);
  }
  // Keys come in file order, which need not be the playing order if the section was edited by
  // hand.
  std::sort(indexes.begin(), indexes.end());
  // Works only on sorted input. Spellings such as "Track1" and "track1" give the same number, and
  // the item must not be added twice.
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  record.items.reserve(indexes.size());
  for (const int i : indexes) {
    std::string item = ini.Get("Playlist", "Track" + std::to_string(i)).value_or("");
    if (!item.empty()) record.items.push_back(std::move(item));
  }
  // Returned as read, -1 when absent, so the caller must check it against the number of items
  // before using it as an index.
  record.currentTrack = ini.GetInt("State", "CurrentTrack", -1);
  record.lastFile = ini.Get("State", "LastFile").value_or("");
  record.lastPosition = ParseDecimal(ini.GetString("State", "LastPosition", "0", 64));
  return record;
}

}  // namespace sonavik
