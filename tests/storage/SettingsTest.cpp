/*
 * Tests how the settings file is read, clamped, written back and protected, and how the playlist
 * state stored in the same file survives damage. The tests write INI text into a temporary folder,
 * load it into the process-wide settings object, then check either that object or the bytes a save
 * produces. Since settings, effect parameters, language and key path are shared by the whole
 * process, the fixture sets a known state before a test and some tests restore the language at
 * their end. Two tests fork, so that a file size limit or dropped user rights affect a child
 * process and not the test runner.
 */
#include "storage/Settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "../TestUtil.h"
#include "effects/EffectParams.h"
#include "i18n/Translate.h"
#include "platform/SecretBox.h"

namespace sonavik {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  // The paths must point into the test's own folder before anything loads or saves. The settings
  // and effect parameters are then reset by hand because they outlive the fixture, and values from
  // the previous test would otherwise show through.
  void SetUp() override {
    SetSettingsPath(dir_ / "Sonavik.ini");
    SetSecretKeyPathForTesting(dir_ / "secret.key");
    Settings() = AppSettings{};
    ResetEffectParamValues();
  }
  // The key path set in SetUp lies inside dir_, which is destroyed after this runs, so the
  // override is replaced while the folder still exists.
  void TearDown() override { SetSecretKeyPathForTesting(""); }

  // Replaces the whole file with `ini` and reads it through both loaders, because the general
  // settings and the effect parameters are loaded by separate calls. Keys missing from `ini` are
  // therefore really absent from the file.
  void Load(const std::string& ini) {
    test::WriteFile(SettingsPath(), ini);
    LoadSettings();
    LoadEffectSettings();
  }
  std::string File() const { return test::ReadFile(SettingsPath()); }

  test::TempDir dir_;
};

// A first start has no file, which must count as a normal state: saving stays allowed and nothing
// is announced, unlike a file that exists but cannot be read.
TEST_F(SettingsTest, MissingFileGivesDefaults) {
  LoadSettings();
  EXPECT_FALSE(SettingsSaveRefused());
  EXPECT_EQ(TakeSettingsLoadAnnouncement(), "");
  const AppSettings& s = Settings();
  EXPECT_DOUBLE_EQ(s.volume, 1.0);
  EXPECT_DOUBLE_EQ(s.volumeStep, 0.02);
  EXPECT_DOUBLE_EQ(s.rate, 1.0);
  EXPECT_EQ(s.bufferSize, 500);
  EXPECT_EQ(s.currentSeek, 1);
  EXPECT_EQ(s.recordingTemplate, "%Y-%m-%d_%H-%M-%S");
  EXPECT_EQ(s.videoOutput, "gpu");
  EXPECT_TRUE(s.bringToFront);
}

// The cases share one settings object that is not reset between them, so a load must also restore
// keys the new file leaves out. "none enabled" depends on this: if Seek30s=1 survived from the
// case before it, the current seek would come out as 3 instead of 1.
TEST_F(SettingsTest, ReadRulesClampAndReplace) {
  struct Case {
    const char* ini;
    // A std::function lets the table hold generic lambdas; `auto&` deduces to a const AppSettings,
    // so a check can read the settings but not change them.
    std::function<bool(const AppSettings&)> check;
    const char* what;
  };
  // Percentages in the file become fractions in memory: Volume=250 gives 2.5 with AllowAmplify=1
  // but 1.0 without it, and 900 stops at 4.0. Some bad values move to the nearest limit (Tempo=-80
  // becomes -75), others are replaced outright (TempoAlgorithm=3 becomes 0). Text that is not a
  // number, as in Rate=abc, ends at the lower limit 0.25 and not at the default 1.0. A current
  // seek or effect that is not enabled moves to the first enabled one.
  const Case cases[] = {
      {"[Playback]\nVolume=250\n", [](auto& s) { return s.volume == 1.0; }, "volume capped at 100%"},
      {"[Playback]\nAllowAmplify=1\nVolume=250\n", [](auto& s) { return s.volume == 2.5; }, "amplified volume"},
      {"[Playback]\nAllowAmplify=1\nVolume=900\n", [](auto& s) { return s.volume == 4.0; }, "amplify ceiling"},
      {"[Playback]\nVolume=-5\n", [](auto& s) { return s.volume == 0.0; }, "negative volume"},
      {"[Playback]\nVolumeStep=0\n", [](auto& s) { return s.volumeStep == 0.01; }, "step floor"},
      {"[Playback]\nVolumeStep=50\n", [](auto& s) { return s.volumeStep == 0.25; }, "step ceiling"},
      {"[Playback]\nRate=abc\n", [](auto& s) { return s.rate == 0.25; }, "rate text"},
      {"[Playback]\nPitch=20\nTempo=-80\n", [](auto& s) { return s.pitch == 12 && s.tempo == -75; }, "pitch/tempo"},
      {"[Playback]\nRepeatMode=-1\n", [](auto& s) { return s.repeatMode == 0; }, "repeat mode"},
      {"[Playback]\nRewindOnPauseMs=-9\n", [](auto& s) { return s.rewindOnPauseMs == 0; }, "rewind"},
      {"[Advanced]\nTempoAlgorithm=3\nBufferSize=50\nUpdatePeriod=900\n",
       [](auto& s) { return s.tempoAlgorithm == 0 && s.bufferSize == 100 && s.updatePeriod == 500; }, "advanced"},
      {"[Movement]\nCurrentSeek=12\n", [](auto& s) { return s.currentSeek == 1; }, "seek 12 -> first enabled"},
      {"[Movement]\nSeek5s=0\nSeek30s=1\nSeek1h=1\nCurrentSeek=12\n", [](auto& s) { return s.currentSeek == 3; },
       "first enabled unit"},
      {"[Movement]\nSeek5s=0\nCurrentSeek=1\n", [](auto& s) { return s.currentSeek == 1; }, "none enabled"},
      {"[Movement]\nSeek10m=1\nCurrentSeek=6\n", [](auto& s) { return s.currentSeek == 6; }, "enabled unit kept"},
      {"[Effects]\nCurrentEffect=2\n", [](auto& s) { return s.currentEffect == 0; }, "effect not in cycle"},
      {"[Effects]\nVolume=0\nRate=1\nCurrentEffect=9\n", [](auto& s) { return s.currentEffect == 3; }, "first in cycle"},
      {"[MIDI]\nMaxVoices=0\n[Signalsmith]\nTonalityLimit=99999\n",
       [](auto& s) { return s.maxVoices == 1 && s.tonalityLimit == 20000; }, "midi/signalsmith"},
      {"[YouTube]\nCacheLimitMB=-1\n", [](auto& s) { return s.cacheLimitMB == 0; }, "cache limit"},
      {"[Podcasts]\nCheckHours=0\nCleanAfterDays=99999\n",
       [](auto& s) { return s.checkHours == 1 && s.cleanAfterDays == 3650 && !s.checkFeeds && s.quietWhilePlaying; },
       "feed check limits and defaults"},
      {"[Podcasts]\nCheckFeeds=1\nCheckHours=500\nQuietWhilePlaying=0\nCleanAfterDays=0\n",
       [](auto& s) { return s.checkFeeds && s.checkHours == 168 && !s.quietWhilePlaying && s.cleanAfterDays == 1; },
       "feed check read"},
      {"[Recording]\nBitrate=9999\nFormat=7\n", [](auto& s) { return s.recordingBitrate == 9999 && s.recordingFormat == 3; },
       "recording"},
  };
  for (const Case& c : cases) {
    Load(c.ini);
    // `what` is printed on failure because the lambda itself gives no readable text.
    EXPECT_TRUE(c.check(Settings())) << c.what;
  }
}

// Two different things are checked: the language in use, which falls back to "en" when "de" is
// asked for, and the stored setting, which keeps the text from the file cut to seven characters.
TEST_F(SettingsTest, LanguageSettingChoosesTheInterfaceLanguage) {
  Load("[General]\nLanguage=fr\n");
  EXPECT_EQ(CurrentLanguage(), "fr");
  Load("[General]\nLanguage=de\n");
  EXPECT_EQ(CurrentLanguage(), "en");
  Load("[General]\nLanguage=francais-long\n");
  EXPECT_EQ(Settings().language, "francai");  // a buffer of 8 keeps 7
  // The interface language belongs to the process, so it goes back to English for tests that
  // compare English texts.
  SetLanguage("en");
}

TEST_F(SettingsTest, SaveWritesEveryKeyAndReadsBackTheSame) {
  // The input mixes values to keep with values to correct: EchoDelay=5000 is above its limit and
  // must be saved as 2000.00, and the empty ReverbMix must be saved as its default 30.00, not as
  // 0.
  Load("[Playback]\nVolume=73\nTempo=12.5\nRate=1.37\n[DSPParams]\nEchoDelay=5000\nReverbMix=\n");
  Settings().recentFiles = {"/a.mp3", "/b.ogg"};
  ASSERT_TRUE(SaveSettings());
  const std::string file = File();
  for (const char* line : {"Volume=73", "Tempo=12.5", "Rate=1.37", "Pitch=0.0", "VolumeStep=2",
                           "EchoDelay=2000.00", "ReverbMix=30.00", "DX8ReverbHFRatio=0.500",
                           "EQBassFreq=50.0", "Seek10t=0", "CurrentSeek=1", "ConvolutionIR=",
                           "SpatialAudio=0", "File0=/a.mp3", "File1=/b.ogg", "VideoOutput=gpu",
                           "CacheLimitMB=0", "Language=en", "CheckFeeds=0", "CheckHours=6", "QuietWhilePlaying=1",
                           "CleanHeardDownloads=0", "CleanAfterDays=30", "ApiKey=", "Template=%Y-%m-%d_%H-%M-%S"}) {
    // The line breaks on both sides make this a match of a whole line, so Volume=73 is not
    // satisfied by Volume=730 or by a longer key that ends in Volume. The section is not checked
    // here.
    EXPECT_NE(file.find(std::string("\n") + line + "\n"), std::string::npos) << line;
  }
  // This has to be a copy: Settings() returns the shared object, and the reload below would
  // overwrite a reference with the very values it is compared to.
  const AppSettings saved = Settings();
  LoadSettings();
  LoadEffectSettings();
  EXPECT_DOUBLE_EQ(Settings().volume, saved.volume);
  EXPECT_DOUBLE_EQ(Settings().rate, saved.rate);
  EXPECT_EQ(Settings().recentFiles, saved.recentFiles);
  // The 2000 is the limit that EchoDelay=5000 was cut to, now read back from the saved file.
  EXPECT_FLOAT_EQ(GetEffectParam(14), 2000.0f);

  // [DSPEffects] Reverb follows the reverb algorithm, which is what turns the reverb on.
  for (const int algorithm : {0, 2}) {
    Settings().reverbAlgorithm = algorithm;
    ASSERT_TRUE(SaveSettings());
    const std::string saved = File();
    const size_t section = saved.find("[DSPEffects]");
    ASSERT_NE(section, std::string::npos);
    // The search starts at the section header, so a Reverb key in an earlier section cannot
    // satisfy it. Algorithm 0 must give Reverb=0 and algorithm 2 must give Reverb=1.
    EXPECT_NE(saved.find(algorithm ? "\nReverb=1\n" : "\nReverb=0\n", section), std::string::npos) << algorithm;
  }
}

// A save has to merge into the existing file instead of writing a new one, or sections and keys
// this program does not know would be lost. The recent files are the exception: File0 and File5
// are read as a list of two and written back as File0 and File1.
TEST_F(SettingsTest, ForeignSectionsAndKeysSurviveASave) {
  Load("[Hotkeys]\nEnabled=1\nCount=1\nHotkey0=3,80,1\n[Playback]\nFutureKey=yes\n"
       "[MyPreset]\nReverbMix=40\n[RecentFiles]\nFile0=/x\nFile5=/y\n");
  ASSERT_TRUE(SaveSettings());
  IniFile ini;
  ASSERT_TRUE(ini.Load(SettingsPath()));
  EXPECT_EQ(ini.Get("Hotkeys", "Hotkey0"), "3,80,1");
  EXPECT_EQ(ini.Get("Playback", "FutureKey"), "yes");
  EXPECT_EQ(ini.Get("MyPreset", "ReverbMix"), "40");
  // The recent files are rewritten from key 0 on.
  EXPECT_EQ(ini.Get("RecentFiles", "File1"), "/y");
  // A stale File5 would come back as a third entry at the next load, so the old numbered keys must
  // go when the list is rewritten.
  EXPECT_FALSE(ini.Get("RecentFiles", "File5").has_value());
}

// A key typed into the file as plain text is accepted on load and sealed by the next save, so the
// plain form disappears from the file without any step by the user.
TEST_F(SettingsTest, ApiKeyIsNeverStoredInTheClear) {
  Load("[YouTube]\nApiKey=AIzaPlainSecret123\n");
  EXPECT_EQ(Settings().apiKey, "AIzaPlainSecret123");
  ASSERT_TRUE(SaveSettings());
  EXPECT_EQ(File().find("AIzaPlainSecret123"), std::string::npos);
  EXPECT_NE(File().find("ApiKey=protected:"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "secret.key").c_str(), &st), 0);
  // The fixture does not create secret.key, so its presence shows that the program made it. Mode
  // 0600 keeps it readable by its owner alone, without which the sealed value would protect
  // nothing from other accounts.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  LoadSettings();
  EXPECT_EQ(Settings().apiKey, "AIzaPlainSecret123");

  // Another user's key cannot open it: the value reads as empty, never as garbage.
  SetSecretKeyPathForTesting(dir_ / "other.key");
  LoadSettings();
  EXPECT_EQ(Settings().apiKey, "");
}

// The value of a key as the file holds it, "" when absent.
std::string StoredValue(const std::string& file, const std::string& key) {
  // The leading line break ties the match to the start of a line, so a key whose name merely ends
  // in `key` is not taken. A key on the very first line of the file would not be found, and
  // sections are ignored: the first match counts.
  const size_t at = file.find("\n" + key + "=");
  if (at == std::string::npos) return {};
  // The 2 covers the line break before the key and the equals sign after it; for ApiKey the value
  // starts 8 characters past `at`.
  const size_t from = at + key.size() + 2;
  // When the value is on a last line without a line break, find gives npos and the huge count is
  // cut by substr to the end of the file.
  return file.substr(from, file.find('\n', from) - from);
}

// The sealed text must survive loads and saves made with the wrong key. Memory then holds an empty
// key, and writing that emptiness back would destroy a value the first machine can still open.
TEST_F(SettingsTest, AnApiKeyThatCannotBeOpenedHereIsKeptAndSaidOnce) {
  Load("[YouTube]\nApiKey=AIzaMySecret\n");
  ASSERT_TRUE(SaveSettings());
  const std::string sealed = StoredValue(File(), "ApiKey");
  ASSERT_TRUE(IsProtectedSecret(sealed));
  EXPECT_EQ(TakeSettingsLoadAnnouncement(), "");

  // The same settings on another machine or account: another key, or none yet.
  SetSecretKeyPathForTesting(dir_ / "other.key");
  LoadSettings();
  EXPECT_EQ(Settings().apiKey, "");
  EXPECT_EQ(TakeSettingsLoadAnnouncement(), Tr(kApiKeyUnreadableText));
  // Taking the announcement also clears it, so the second call returns nothing.
  EXPECT_EQ(TakeSettingsLoadAnnouncement(), "");
  ASSERT_TRUE(SaveSettings());
  EXPECT_EQ(StoredValue(File(), "ApiKey"), sealed) << "saved back as it was read";
  // A second round of load and save shows that the sealed text is kept again, and that the
  // repeated failure is not announced again.
  LoadSettings();
  ASSERT_TRUE(SaveSettings());
  EXPECT_EQ(StoredValue(File(), "ApiKey"), sealed);
  EXPECT_EQ(TakeSettingsLoadAnnouncement(), "") << "said once a run";

  // Back on the first machine the key opens as before.
  SetSecretKeyPathForTesting(dir_ / "secret.key");
  LoadSettings();
  EXPECT_EQ(Settings().apiKey, "AIzaMySecret");

  // A key entered on the other machine replaces the one it could not open.
  SetSecretKeyPathForTesting(dir_ / "other.key");
  LoadSettings();
  // Entering a new key ends the protection of the unreadable one. Only after that does clearing
  // the key write an empty value; the saves above, with an equally empty key in memory, kept the
  // sealed text.
  Settings().apiKey = "AIzaOtherSecret";
  ASSERT_TRUE(SaveSettings());
  EXPECT_NE(StoredValue(File(), "ApiKey"), sealed);
  Settings().apiKey.clear();
  ASSERT_TRUE(SaveSettings());
  EXPECT_EQ(StoredValue(File(), "ApiKey"), "") << "a key cleared after that is cleared";
}

TEST_F(SettingsTest, AnEmptyKeyFileDoesNotEraseTheApiKey) {
  // The key file's creation was cut short.
  test::WriteFile(dir_ / "secret.key", "");
  Load("[YouTube]\nApiKey=AIzaMySecret\n");
  ASSERT_TRUE(SaveSettings());
  EXPECT_TRUE(IsProtectedSecret(StoredValue(File(), "ApiKey"))) << File();
  // The empty key file was replaced by a full one of 32 bytes. Had it been used as it was, the
  // sealed value could not have been relied on to open again.
  EXPECT_EQ(std::filesystem::file_size(dir_ / "secret.key"), 32u);
  // The value in memory is cleared first, so the key found after the reload can only come from the
  // file.
  Settings().apiKey.clear();
  LoadSettings();
  EXPECT_EQ(Settings().apiKey, "AIzaMySecret");
}

// The save runs in a child because a lowered hard limit cannot be raised again by an ordinary
// process, and because a signal that kills must not take the test runner with it. The child's exit
// code reports what SaveSettings returned.
TEST_F(SettingsTest, AFailedSaveLeavesTheOldFileIntact) {
  Load("[Playback]\nVolume=42\n[Keep]\nMe=1\n");
  const std::string before = File();
  Settings().volume = 0.5;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A disk that fills up after 64 bytes; SIGXFSZ left at its default, which kills.
    std::signal(SIGXFSZ, SIG_DFL);
    rlimit limit{64, 64};
    setrlimit(RLIMIT_FSIZE, &limit);
    // _exit skips destructors and the test framework's own shutdown; a normal exit path through
    // the fixture would let the child delete the folder the parent still examines.
    _exit(SaveSettings() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "the save must not kill the process";
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the save must report the failure";
  EXPECT_EQ(File(), before);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    (void)entry;
    ++files;
  }
  // The one expected entry is Sonavik.ini itself, so a partly written file beside it raises the
  // count.
  EXPECT_EQ(files, 1) << "no temporary file may be left behind";
}

TEST_F(SettingsTest, PlaylistStateSkipsEmptyTracksAndSurvivesADamagedCount) {
  test::WriteFile(SettingsPath(),
                  "[State]\nTrackCount=3\nCurrentTrack=1\nLastFile=/b.mp3\nLastPosition=12.50\n"
                  "[Playlist]\nTrack0=/a.mp3\nTrack1=\nTrack2=/c.mp3\n");
  PlaylistStateRecord record = ReadPlaylistState();
  EXPECT_EQ(record.items, (std::vector<std::string>{"/a.mp3", "/c.mp3"}));
  // The empty Track1 is dropped from the list while CurrentTrack still reads 1, which in the
  // shortened list is the place of /c.mp3. The last file is kept separately by name.
  EXPECT_EQ(record.currentTrack, 1);
  EXPECT_EQ(record.lastFile, "/b.mp3");
  EXPECT_DOUBLE_EQ(record.lastPosition, 12.5);

  // Damaged counts and keys: nothing is probed beyond the keys that exist, nothing overflows.
  struct Damaged { const char* file; std::vector<std::string> items; };
  // Indexes count from 0 and must be below TrackCount, so with 2147483647 the key of that same
  // number is outside and 2000000000 is inside. Keys match in any letter case and come back in
  // index order. Track4294967297 is 2^32 + 1 and would turn into Track1 in 32 bits; Track01 is not
  // how a key is written. Both are ignored, and a negative count gives an empty list.
  const Damaged damaged[] = {
      {"[State]\nTrackCount=2000000000\n[Playlist]\nTrack0=/a.mp3\n", {"/a.mp3"}},
      {"[State]\nTrackCount=2147483647\n[Playlist]\nTrack0=/a\nTrack2147483647=/z\nTrack2000000000=/y\n",
       {"/a", "/y"}},
      {"[State]\nTrackCount=3\n[Playlist]\nTRACK2=/c\nTrack4294967297=/w\nTrack01=/x\ntrack0=/a\n",
       {"/a", "/c"}},
      {"[State]\nTrackCount=-5\n[Playlist]\nTrack0=/a\n", {}},
  };
  for (const Damaged& c : damaged) {
    test::WriteFile(SettingsPath(), c.file);
    EXPECT_EQ(ReadPlaylistState().items, c.items) << c.file;
  }

  ASSERT_TRUE(WritePlaylistState({{"/x.mp3", "/y.mp3"}, 1, "/y.mp3", 3.25}, true));
  record = ReadPlaylistState();
  EXPECT_EQ(record.items, (std::vector<std::string>{"/x.mp3", "/y.mp3"}));
  EXPECT_NE(File().find("LastPosition=3.25"), std::string::npos);

  // With false as the second argument the list written just before must be removed, not merely
  // left alone, or an old playlist would return at the next start.
  ASSERT_TRUE(WritePlaylistState({{"/x.mp3"}, 0, "/x.mp3", 3.25}, false));
  record = ReadPlaylistState();
  EXPECT_TRUE(record.items.empty());
  EXPECT_EQ(record.lastFile, "");
  EXPECT_EQ(record.currentTrack, 0);
}

TEST_F(SettingsTest, AFileThatCannotBeReadIsNeverSavedOver) {
  const std::string settings = "[Playback]\nVolume=42\n[Hotkeys]\nHotkey0=3,80,1\n";
  // A file this process may not read: as root, the check runs in a child that drops to
  // an unprivileged user; the folder stays writable, so only the load can stop the save.
  test::WriteFile(SettingsPath(), settings);
  // Mode 0 blocks reading, while the open folder still permits creating and renaming files. A save
  // that replaced the file through a new one would succeed, so the refusal has to come from the
  // failed load.
  ASSERT_EQ(chmod(SettingsPath().c_str(), 0), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Root ignores file modes, hence the change of user. The group goes first because after setuid
    // the process no longer has the right to change it. Exit code 3 separates a failed change of
    // user from a save that went through, which gives 1.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    LoadSettings();
    Settings().volume = 0.5;
    // Three separate ways of writing the file are tried, and each must refuse: the settings save,
    // the playlist state and a direct update.
    const bool refused = SettingsSaveRefused() && !SaveSettings() &&
                         !WritePlaylistState({{"/a.mp3"}, 0, "/a.mp3", 1.0}, true) &&
                         !UpdateSettingsFile([](IniFile& ini) { ini.Set("X", "Y", "1"); });
    _exit(refused ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a save went through";
  // Reading rights are restored so that File() can compare the content.
  ASSERT_EQ(chmod(SettingsPath().c_str(), 0600), 0);
  EXPECT_EQ(File(), settings);
}

TEST_F(SettingsTest, ADamagedOversizedFileIsKeptAndSaidOnce) {
  const std::string settings = "[Playback]\nVolume=42\n";
  test::WriteFile(SettingsPath(), settings);
  // truncate lengthens the file with zero bytes to one byte over the limit. Its start still holds
  // Volume=42, yet the volume must stay at the default 1.0, since an oversized file is not read in
  // part.
  ASSERT_EQ(truncate(SettingsPath().c_str(), IniFile::kMaxFileBytes + 1), 0);
  LoadSettings();
  EXPECT_DOUBLE_EQ(Settings().volume, 1.0);  // defaults in memory
  EXPECT_TRUE(SettingsSaveRefused());
  EXPECT_FALSE(SaveSettings());
  EXPECT_EQ(TakeSettingsLoadAnnouncement(), Tr(kSettingsUnreadableText));
  EXPECT_EQ(TakeSettingsLoadAnnouncement(), "");
  // Even when the file reads again later in the run, the defaults never replace it.
  ASSERT_EQ(truncate(SettingsPath().c_str(), static_cast<off_t>(settings.size())), 0);
  // The file is valid again here, but memory still holds the defaults from the failed load, so a
  // save now would replace Volume=42 with 100. The refusal lasts although its cause is gone.
  EXPECT_FALSE(SaveSettings());
  EXPECT_EQ(File(), settings);
  RegisterAllTexts();
  SetLanguage("fr");
  // The message must differ from its English source text once French is active, which shows that a
  // translation is registered for it.
  EXPECT_NE(Tr(kSettingsUnreadableText), kSettingsUnreadableText);
  SetLanguage("en");
}

TEST_F(SettingsTest, NamesWithLineBreaksAreLeftOutAndTheRestStaysIntact) {
  // Written without a check, this name would end its own line and open a second [State] section
  // with a track count of 0.
  const std::string injected = "x\n[State]\nTrackCount=0\n[x";
  test::WriteFile(SettingsPath(), "[Playback]\nRememberState=1\n[Keep]\nMe=1\n");
  LoadSettings();
  // The explicit length 7 is needed because a string built from the literal alone would stop at
  // the zero byte. Index 4 is /e.mp3; three names before it cannot be stored, so the saved index
  // must become 4 - 3 = 1.
  const PlaylistStateRecord record{
      {"/a.mp3", injected, "/c\r.mp3", std::string("/d\0.mp3", 7), "/e.mp3", "/f.mp3"}, 4, "/e.mp3", 7.5};
  ASSERT_TRUE(WritePlaylistState(record, true));
  const std::string once = File();
  ASSERT_TRUE(WritePlaylistState(record, true));
  // Saving the same record twice must not pile up fragments or shift indexes.
  EXPECT_EQ(File(), once) << "every save must give the same file";
  EXPECT_EQ(once.find("[x"), std::string::npos);

  PlaylistStateRecord read = ReadPlaylistState();
  EXPECT_EQ(read.items, (std::vector<std::string>{"/a.mp3", "/e.mp3", "/f.mp3"}));
  EXPECT_EQ(read.currentTrack, 1) << "still /e.mp3";
  EXPECT_EQ(read.lastFile, "/e.mp3");
  EXPECT_DOUBLE_EQ(read.lastPosition, 7.5);
  IniFile ini;
  ASSERT_TRUE(ini.Load(SettingsPath()));
  EXPECT_EQ(ini.Get("Keep", "Me"), "1");

  // The current item itself cannot be stored: CurrentTrack names the one that follows,
  // and its position is not kept for another file.
  ASSERT_TRUE(WritePlaylistState({{"/a.mp3", injected, "/c.mp3"}, 1, injected, 7.5}, true));
  read = ReadPlaylistState();
  EXPECT_EQ(read.items, (std::vector<std::string>{"/a.mp3", "/c.mp3"}));
  EXPECT_EQ(read.currentTrack, 1);
  EXPECT_EQ(read.lastFile, "");
  EXPECT_DOUBLE_EQ(read.lastPosition, 0.0);

  // Settings: a recent file is left out and the rest close up; a folder keeps its old value.
  test::WriteFile(SettingsPath(), "[Downloads]\nPath=/old/downloads\n");
  LoadSettings();
  Settings().recentFiles = {"/r1.mp3", "/r\n2.mp3", "/r3.mp3"};
  // The line break would smuggle in a second [Playback] section with Volume=1. The folder keeps
  // its old value instead, and the final check finds Volume still at 100.
  Settings().downloadPath = "/new\n[Playback]\nVolume=1";
  ASSERT_TRUE(SaveSettings());
  ASSERT_TRUE(ini.Load(SettingsPath()));
  EXPECT_EQ(ini.Get("RecentFiles", "File0"), "/r1.mp3");
  EXPECT_EQ(ini.Get("RecentFiles", "File1"), "/r3.mp3");
  EXPECT_FALSE(ini.Get("RecentFiles", "File2").has_value());
  EXPECT_EQ(ini.Get("Downloads", "Path"), "/old/downloads");
  EXPECT_EQ(ini.Get("Playback", "Volume"), "100");
}

TEST_F(SettingsTest, LongPathsComeBackWhole) {
  // A path of 4,095 bytes with non-ASCII names, as deep as Linux allows.
  std::string path;
  while (path.size() < 4080) path += "/d\xC3\xA9j\xC3\xA0-vu";
  // The repeated piece is 10 bytes long, so 408 of them give exactly 4080 and the cut does not
  // split a two-byte letter.
  path = path.substr(0, 4080) + "/track.flac";
  test::WriteFile(SettingsPath(), "");
  LoadSettings();
  Settings().recentFiles = {path};
  Settings().soundFont = path;
  Settings().downloadPath = path;
  ASSERT_TRUE(SaveSettings());
  // The playlist goes into the same file after the settings, so the load below also shows that
  // this second write left the long paths in the other sections whole.
  ASSERT_TRUE(WritePlaylistState({{path, "/b.mp3"}, 0, path, 2.0}, true));
  LoadSettings();
  LoadEffectSettings();
  EXPECT_EQ(Settings().recentFiles, std::vector<std::string>{path});
  EXPECT_EQ(Settings().soundFont, path);
  EXPECT_EQ(Settings().downloadPath, path);
  const PlaylistStateRecord read = ReadPlaylistState();
  EXPECT_EQ(read.items, (std::vector<std::string>{path, "/b.mp3"}));
  EXPECT_EQ(read.lastFile, path);
}

}  // namespace
}  // namespace sonavik
