// Starting the engine without a sound server: the start-up failure message, the plug-in
// report, and the device functions that need no server.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../TestUtil.h"
#include "engine/AudioEngine.h"
#include "engine/OutputDevices.h"
#include "platform/UiFacade.h"
#include "storage/Settings.h"

namespace sonavik {
namespace {

struct RecordingUi final : UiFacade {
  struct Shown {
    std::string text, caption;
    MessageIcon icon;
  };
  std::vector<Shown> shown;
  void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) override {
    shown.push_back({text, caption, icon});
  }
};

TEST(Devices, NoSoundServerMeansTheStartUpMessage) {
  test::TempDir dir;
  SetSettingsPath(dir / "Sonavik.ini");
  std::string previous = getenv("PULSE_SERVER") ? getenv("PULSE_SERVER") : "";
  setenv("PULSE_SERVER", ("unix:" + dir / "nobody-here").c_str(), 1);
  RecordingUi ui;
  InstallUiFacade(&ui);
  Settings().deviceName = "Some Headset";
  EXPECT_FALSE(InitAudio());
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].text, "Failed to initialize the audio output. Make sure a PulseAudio or PipeWire sound server is running.");
  EXPECT_EQ(ui.shown[0].caption, "Sonavik");
  EXPECT_EQ(ui.shown[0].icon, MessageIcon::Error);
  EXPECT_FALSE(audio::IsInitialized());
  EXPECT_TRUE(DeviceMenuItems().empty());
  EXPECT_EQ(DeviceName(1), "");
  EXPECT_EQ(FindDeviceByName("Some Headset"), -1);
  InstallUiFacade(nullptr);
  if (previous.empty()) unsetenv("PULSE_SERVER");
  else setenv("PULSE_SERVER", previous.c_str(), 1);
}

TEST(Devices, PluginReportListsTheDecoderModules) {
  EXPECT_EQ(PluginReport(), "Loaded: FFmpeg, FluidSynth, libopenmpt\nFailed: (none)");
  auto modules = audio::DecoderModules();
  ASSERT_EQ(modules.size(), 3u);
  EXPECT_TRUE(modules[0].loaded);
}

}  // namespace
}  // namespace sonavik
