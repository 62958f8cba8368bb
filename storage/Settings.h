#pragma once
// The settings store: Sonavik.ini, read once at start-up into one process-wide record and
// written back as a whole. GUI thread only, except UpdateSettingsFile/ReadSettingsFile,
// which any thread may call (the yt-dlp updater keeps its own key from a worker).
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "storage/IniFile.h"

namespace sonavik {

constexpr int kSeekUnitCount = 12;   // 1s 5s 10s 30s 1m 5m 10m 30m 1h 1t 5t 10t
constexpr int kDspEffectCount = 8;   // reverb echo EQ compressor width centre convolution 3D
constexpr int kStreamEffectCount = 4;  // volume pitch tempo rate
constexpr int kMaxRecentFiles = 10;

struct AppSettings {
  // [Playback]
  std::string deviceName;
  int rewindOnPauseMs = 0;
  bool allowAmplify = false;
  bool rememberState = false;
  int rememberPosMinutes = 0;
  bool bringToFront = true;
  bool minimizeToTray = true;
  bool loadFolder = false;
  bool registerFileTypes = false;
  double volumeStep = 0.02;  // fraction, 0.01 to 0.25
  bool showTitleInWindow = true;
  double volume = 1.0;       // fraction, 0 to 1 (4 with allowAmplify)
  double pitch = 0.0;        // semitones
  double tempo = 0.0;        // percent
  double rate = 1.0;         // factor
  // [Extras]
  bool rememberSpeed = true;  // tempo remembered per long file and per podcast feed
  // [Advanced]
  int bufferSize = 500;      // ms
  int updatePeriod = 100;    // ms
  int tempoAlgorithm = 0;    // 0 SoundTouch, 1 Speedy, 2 Signalsmith
  bool legacyVolume = false;
  bool disableBatchDelay = false;
  // [SoundTouch]
  bool antiAliasFilter = true;
  int aaFilterLength = 32;
  bool quickAlgorithm = false;
  int sequenceMs = 82;
  int seekWindowMs = 28;
  int overlapMs = 8;
  bool preventClick = false;
  int soundTouchAlgorithm = 1;
  // [Speedy]
  bool nonlinearSpeedup = true;
  // [Signalsmith]
  int signalsmithPreset = 0;
  int tonalityLimit = 0;     // Hz
  // [Effects]
  int reverbAlgorithm = 0;
  // [MIDI]
  std::string soundFont;
  int maxVoices = 128;
  bool sincInterp = false;
  // [Advanced] equaliser centres, Hz
  double eqBassFreq = 50.0;
  double eqMidFreq = 1000.0;
  double eqTrebleFreq = 12000.0;
  // [YouTube]
  std::string ytdlpPath;     // where yt-dlp was found at this start; never read back
  std::string apiKey;        // in memory in the clear; stored protected
  // [Downloads]
  std::string downloadPath;
  bool organizeByFeed = false;
  // [Podcasts]: the timed check of the subscribed feeds
  bool checkFeeds = false;          // at start and every checkHours
  int checkHours = 6;               // 1 to 168
  bool quietWhilePlaying = true;    // new episodes are announced once playback stops or pauses
  bool cleanHeardDownloads = false; // downloads heard more than cleanAfterDays ago are removed
  int cleanAfterDays = 30;          // 1 to 3650
  // [Recording]
  std::string recordingPath;
  std::string recordingTemplate = "%Y-%m-%d_%H-%M-%S";
  int recordingFormat = 0;
  int recordingBitrate = 192;
  // [Speech]
  bool speakTrackChange = false;
  bool speakVolume = true;
  bool speakEffect = true;
  bool speakYtHybrid = true;
  // [Playback], second group
  bool shuffle = false;
  bool autoAdvance = true;
  int repeatMode = 0;        // 0 off, 1 track, 2 all
  bool playlistFollow = true;
  bool checkForUpdates = true;
  bool allowMultipleInstances = false;
  // [Movement]
  std::array<bool, kSeekUnitCount> seekUnitEnabled{false, true, false, false, false, false,
                                                   false, false, false, false, false, false};
  bool chapterSeek = true;
  int currentSeek = 1;
  // [Effects], second group
  std::array<bool, kStreamEffectCount> streamEffectInCycle{true, false, false, false};
  int currentEffect = 0;
  int rateStepMode = 0;
  // [DSPEffects]
  std::array<bool, kDspEffectCount> dspEnabled{};
  std::string convolutionIR;
  // [RecentFiles]
  std::vector<std::string> recentFiles;
  // [Video]
  bool hardwareDecoding = true;
  std::string videoOutput = "gpu";
  // [YouTube], second group
  bool videoMode = false;
  bool clearCacheOnExit = false;
  int cacheLimitMB = 0;
  // [General]: the stored code; the language in force is CurrentLanguage() (i18n)
  std::string language;
};

// The process-wide settings.
AppSettings& Settings();

// Works out the settings path: installed mode uses ConfigDir()/Sonavik.ini (the folder is
// created), portable mode Sonavik.ini beside the executable. Stores and returns it.
const std::string& InitSettingsPath();
const std::string& SettingsPath();
void SetSettingsPath(const std::string& path);  // tests

// Reads every key except [DSPEffects], [DSPParams] and [RecentFiles], applying the read
// rules; a missing or unreadable file gives the defaults. Sets the interface language.
// Path values (recent files, playlist items, folders, fonts) are read whole, never cut.
//
// A file that exists but cannot be read (permissions, an I/O error, not a regular file,
// larger than 16 MiB) is logged and then kept as it is: from that moment on every save
// of this run (SaveSettings, WritePlaylistState, UpdateSettingsFile) returns false
// without writing, so the defaults in memory never replace the user's settings.
void LoadSettings();
// Reads [DSPEffects], [DSPParams] (through SetEffectParam) and [RecentFiles].
void LoadEffectSettings();
// Writes every key, in table order, keeping every other section and key of the file.
// False when the file could not be written (the old file is then untouched). A text value
// holding CR, LF or NUL is not written (its key keeps the old value) and is logged; such a
// recent file is left out of the list.
bool SaveSettings();

// True once a read of the settings file failed for another reason than its absence.
bool SettingsSaveRefused();
// The text to say about that failure, translated, the first time it is asked after the
// failure; empty otherwise. The caller speaks it once the window can speak. It also says,
// once a run, that the stored YouTube API key could not be opened with this user's key
// (kApiKeyUnreadableText); saves then keep the stored key as it is until a new one is set.
std::string TakeSettingsLoadAnnouncement();
inline constexpr const char* kSettingsUnreadableText =
    "The settings file could not be read. Default settings are in use, and changes will not "
    "be saved until the player is restarted";
inline constexpr const char* kApiKeyUnreadableText =
    "The saved YouTube API key could not be read on this computer. It is kept as it is; enter "
    "it again in Options to use it here";

// `AllowMultipleInstances` straight from the file, before the full load.
bool ReadAllowMultipleInstances();

// The stored playlist and position ([Playlist] and [State]).
struct PlaylistStateRecord {
  std::vector<std::string> items;
  int currentTrack = -1;
  std::string lastFile;
  double lastPosition = 0.0;
};
// Empties [Playlist] first; with rememberState off writes LastFile empty and
// LastPosition, TrackCount and CurrentTrack "0". An item whose name holds CR, LF or NUL
// is left out and logged; CurrentTrack is counted over the items actually stored, so it
// keeps naming the same item. A LastFile that cannot be stored is written empty.
bool WritePlaylistState(const PlaylistStateRecord& record, bool rememberState);
// Reads "Track%d" for 0 to TrackCount-1 (no further than the highest such key), skipping
// empty ones.
PlaylistStateRecord ReadPlaylistState();

// Loads the settings file, lets `change` edit it and writes it back atomically, under a
// process-wide lock. Any thread. False when the write failed or the file could not be read
// (see LoadSettings).
bool UpdateSettingsFile(const std::function<void(IniFile&)>& change);
IniFile ReadSettingsFile();

}  // namespace sonavik
