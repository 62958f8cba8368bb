#pragma once
// The player core on the engine's "No sound" device, with announcements read back from the
// speech transcript and message boxes and status refreshes recorded instead of shown. Shared by
// the playback and playlist tests; a suite that needs more (a database, other settings)
// overrides PrepareSettings() or extends SetUp/TearDown around the base ones.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.h"
#include "WaitUntil.h"
#include "engine/AudioEngine.h"
#include "i18n/Translate.h"
#include "platform/GuiDispatch.h"
#include "platform/UiFacade.h"
#include "playback/BackgroundOpen.h"
#include "playback/Transport.h"
#include "playlist/Playlist.h"
#include "speech/Speech.h"
#include "storage/Settings.h"

namespace sonavik::test {

struct Shown {
  std::string text;
  std::string caption;
  MessageIcon icon;
};

class RecordingUi final : public UiFacade {
 public:
  void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) override {
    shown.push_back({text, caption, icon});
  }
  void RefreshTitleAndStatus() override { ++refreshes; }
  std::vector<Shown> shown;
  int refreshes = 0;
};

class PlayerHarness : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterAllTexts();
    SetLanguage("en");
    ASSERT_TRUE(audio::Init(0, 44100));
  }
  static void TearDownTestSuite() { audio::Free(); }

  void SetUp() override {
    setenv("SONAVIK_SPEECH_LOG", (dir_ / "speech.log").c_str(), 1);
    SetSettingsPath(dir_ / "Sonavik.ini");
    Settings() = AppSettings{};
    PrepareSettings();
    Playback() = PlaybackState{};
    ReplacePlaylist({});
    InstallGuiDispatch(&dispatch_);
    InstallUiFacade(&ui_);
    InitPlaybackStateFromSettings();
    InitSpeech();
  }
  void TearDown() override {
    CloseAudio();
    ShutdownSpeech();
    InstallUiFacade(nullptr);
    InstallGuiDispatch(nullptr);
    ClearGuiHandlers();
    unsetenv("SONAVIK_SPEECH_LOG");
  }

  // Called on fresh default settings, before the playback state is read from them.
  virtual void PrepareSettings() {}

  // Everything spoken since the last call, one utterance per entry.
  std::vector<std::string> Spoken() {
    dispatch_.RunPending();
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(dir_ / "speech.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::vector<std::string> fresh(lines.begin() + static_cast<long>(std::min(seen_, lines.size())), lines.end());
    seen_ = lines.size();
    return fresh;
  }

  // Delivers what other threads post until no background open (a stream connecting) is
  // under way; false when one still is after `seconds`.
  bool FinishBackgroundOpen(double seconds = 60.0) {
    return WaitUntil(
        [&] {
          dispatch_.RunPending();
          return !BackgroundOpenPending();
        },
        seconds);
  }

  // Opens `path` as the only playlist item, paused at `seconds`.
  void OpenPausedAt(const std::string& path, double seconds) {
    ReplacePlaylist({path});
    PlayIndex(0, false);
    ASSERT_TRUE(HasOutputChannel()) << path;
    audio::ChannelPause(Playback().outputChannel);
    SeekToSeconds(seconds);
    Spoken();
  }

  TempDir dir_;
  ManualGuiDispatch dispatch_;
  RecordingUi ui_;
  size_t seen_ = 0;
};

}  // namespace sonavik::test
