#pragma once
// A clean sound state for tests of the parameter cycle and presets: default settings and
// parameter values, the transport's stream-effect hooks, a settings file in a temporary
// folder, and speech written to a transcript that Spoken() reads back.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../TestUtil.h"
#include "effects/EffectChain.h"
#include "effects/EffectCycle.h"
#include "effects/EffectParams.h"
#include "platform/GuiDispatch.h"
#include "playback/Transport.h"
#include "speech/Speech.h"
#include "storage/Settings.h"

namespace sonavik::test {

class EffectStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SONAVIK_SPEECH_LOG", (dir_ / "speech.log").c_str(), 1);
    InstallGuiDispatch(&dispatch_);
    InitSpeech();
    SetSettingsPath(dir_ / "Sonavik.ini");
    Settings() = AppSettings{};
    Playback() = PlaybackState{};
    ResetEffectParamValues();
    InstallTransportEffectHooks();
    SetCurrentEffectParam(0);
  }
  void TearDown() override {
    ShutdownSpeech();
    InstallGuiDispatch(nullptr);
    ClearGuiHandlers();
    InstallStreamEffectHooks({});
    unsetenv("SONAVIK_SPEECH_LOG");
  }

  // Everything said since the last call, one entry per utterance.
  std::vector<std::string> Spoken() {
    dispatch_.RunPending();
    std::istringstream in(ReadFile(dir_ / "speech.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::vector<std::string> fresh(lines.begin() + static_cast<long>(std::min(seen_, lines.size())), lines.end());
    seen_ = lines.size();
    return fresh;
  }

  TempDir dir_;
  ManualGuiDispatch dispatch_;
  size_t seen_ = 0;
};

}  // namespace sonavik::test
