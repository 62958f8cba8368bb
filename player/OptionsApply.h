#pragma once
// The values of the Options dialog without the dialog: read from the settings when it opens,
// validated and applied in a fixed order when the user presses OK. Everything here runs on the
// GUI thread and needs no display; the dialog (OptionsDialog.cpp) only moves values between
// its controls and these records, and does the few things that need windows (the menu bar in
// the new language, the restart notice).
#include <array>
#include <functional>
#include <string>

#include "storage/Settings.h"

namespace sonavik {

// Choice lists of the dialog's combo boxes, in their order. A combo's value in OptionsValues is
// the index of its selected row, -1 when none is selected.
inline constexpr std::array<int, 7> kRememberPosChoices{0, 5, 10, 20, 30, 45, 60};      // minutes
inline constexpr std::array<int, 7> kVolumeStepChoices{1, 2, 5, 10, 15, 20, 25};        // percent
inline constexpr std::array<int, 6> kBitrateChoices{128, 160, 192, 224, 256, 320};      // kbps
inline constexpr std::array<int, 6> kBufferSizeChoices{100, 200, 300, 500, 1000, 2000}; // ms
inline constexpr std::array<int, 6> kUpdatePeriodChoices{5, 10, 20, 50, 100, 200};      // ms
inline constexpr std::array<int, 5> kAaFilterLengthChoices{8, 16, 32, 64, 128};

// What the controls hold. Text fields stay text: their rules (ranges, "ignored when not a
// number") are applied by ApplyOptions.
struct OptionsValues {
  // Playback
  int device = -1;  // -1 the default device, else the engine's device number
  bool allowAmplify = false, rememberState = false, bringToFront = false, loadFolder = false,
       minimizeToTray = false, showTitleInWindow = false, autoAdvance = false,
       playlistFollow = false, checkForUpdates = false, allowMultipleInstances = false,
       registerFileTypes = false;
  int rememberPosIndex = -1;
  bool rememberSpeed = false;
  std::string rewindOnPauseMs;
  int volumeStepIndex = -1;
  std::string language = "en";  // "en" or "fr"
  // Recording
  std::string recordingPath, recordingTemplate;
  int recordingFormat = -1;
  int bitrateIndex = -1;
  // Downloads
  std::string downloadPath;
  bool organizeByFeed = false;
  // Downloads: the timed check of the subscribed feeds ([Podcasts])
  bool checkFeeds = false, quietWhilePlaying = false, cleanHeardDownloads = false;
  std::string checkHours, cleanAfterDays;  // 1-168 hours, 1-3650 days
  // Speech: track change, volume, effect, YouTube hybrid
  std::array<bool, 4> speech{};
  // Movement
  std::array<bool, kSeekUnitCount> seekUnits{};
  bool chapterSeek = false;
  // Effects
  std::array<bool, kStreamEffectCount> streamEffects{};
  int rateStepMode = -1;
  int reverbAlgorithm = -1;
  std::array<bool, kDspEffectCount> dsp{};  // groups 1-7 are used; 0 is the reverb combo
  // Advanced
  int bufferSizeIndex = -1, updatePeriodIndex = -1, tempoAlgorithm = -1;
  int normalization = -1;  // loudness normalisation: 0 off, 1 track, 2 album ([Extras])
  std::string eqBass, eqMid, eqTreble;
  bool legacyVolume = false, disableBatchDelay = false;
  // YouTube
  std::string apiKey;
  bool clearCacheOnExit = false;
  std::string cacheLimitMB;
  // SoundTouch
  bool antiAliasFilter = false, quickAlgorithm = false, preventClick = false;
  std::string aaFilterLength;  // the combo's text
  int soundTouchAlgorithm = -1;
  std::string sequenceMs, seekWindowMs, overlapMs;
  // Speedy, Signalsmith, MIDI
  bool nonlinearSpeedup = false;
  int signalsmithPreset = -1;
  std::string tonalityLimit;
  std::string soundFont;
  std::string maxVoices;
  bool sincInterp = false;
};

// The values the dialog shows when it opens: Settings(), the device in use and the language in
// force. Stored values outside a list select its fallback row ("Off", 192 kbps).
OptionsValues ReadOptions();

// What the program around the settings does when OK changes them. Each may be empty.
struct OptionsHooks {
  std::function<void()> registerFileTypes;    // the box was turned on
  std::function<void()> unregisterFileTypes;  // the box was turned off
};

struct OptionsOutcome {
  bool languageChanged = false;  // the interface language is now the new one
  bool saved = false;            // the settings file was written
};

// OK: applies `values` in the dialog's order (see OptionsApply.cpp), switching the device,
// the effects, the engine configuration and the language at once, then saves the settings.
// Out-of-range or unreadable numbers leave their setting unchanged.
OptionsOutcome ApplyOptions(const OptionsValues& values, const OptionsHooks& hooks);

// "Reset station/podcast order": both lists back to alphabetical order, then the announcement.
void ResetFavoriteOrders();

// Integer of a text field: optional spaces, an optional sign and digits, nothing else.
bool ParseIntField(const std::string& text, long long* value);
// The first `count` characters (code points) of UTF-8 `text`.
std::string FirstChars(const std::string& text, std::size_t count);

}  // namespace sonavik
