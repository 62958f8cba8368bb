/*
 * Starts the audio engine with the stored settings, lists its output devices and moves playback
 * between them. The settings remember a device by name, while currentDevice holds its engine
 * number for this run, with -1 standing for the default. InitAudio turns the name into a number
 * and falls back to the default; SelectDevice handles a menu choice and leaves the restart to
 * SwitchDevice. A restart frees the whole engine, so the open item is closed first and opened
 * again on the new device.
 */
#include "playback/AudioDevices.h"

#include "effects/EffectChain.h"
#include "effects/tempo/TempoProcessor.h"
#include "i18n/Translate.h"
#include "platform/UiFacade.h"
#include "playback/Transport.h"
#include "playback/engine/AudioEngine.h"
#include "playlist/Playlist.h"
#include "speech/Speech.h"
#include "storage/Settings.h"

namespace sonavik {

namespace {

constexpr int kMixRate = 44100;
constexpr int kMaxDevices = 100;
constexpr const char* kNetAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";

int currentDevice = -1;          // GUI thread only
audio::FontHandle defaultFont = 0;

// The old font is freed and its handle zeroed before the path is looked at, so an empty path or a
// failed load leaves 0 and no handle is freed twice.
void LoadDefaultSoundFont() {
  if (defaultFont) audio::MidiFontFree(defaultFont);
  defaultFont = 0;
  audio::SetConfig(audio::Config::MidiVoices, Settings().maxVoices);
  const std::string& path = Settings().soundFont;
  if (path.empty()) return;
  defaultFont = audio::MidiFontInit(path);  // a font that cannot be loaded is ignored
  if (defaultFont) audio::MidiStreamSetFonts(0, defaultFont, -1, 0);
}

}  // namespace

int CurrentDeviceIndex() { return currentDevice; }

int FindDeviceByName(const std::string& name) {
  if (name.empty()) return -1;
  audio::DeviceInfo info;
  // Counting starts at 1 because device 0 is the engine's silent "no sound" device. When two
  // enabled devices share a name, the first one wins.
  for (int device = 1; device < kMaxDevices && audio::GetDeviceInfo(device, &info); ++device) {
    if (info.enabled && info.name == name) return device;
  }
  return -1;
}

std::string DeviceName(int index) {
  audio::DeviceInfo info;
  if (index <= 0 || !audio::GetDeviceInfo(index, &info)) return {};
  return info.name;
}

bool InitAudio() {
  AppSettings& s = Settings();
  audio::SetConfig(audio::Config::Buffer, s.bufferSize);
  audio::SetConfig(audio::Config::UpdatePeriod, s.updatePeriod);
  audio::SetConfig(audio::Config::CurveVol, 1);

  // An empty or unknown name gives -1, the default device. The stored name is kept in that case,
  // so a device that was only unplugged is found again at a later start.
  const int device = FindDeviceByName(s.deviceName);
  if (!audio::Init(device, kMixRate)) {
    // With -1 the default has just been tried, so there is nothing left to fall back to.
    if (device == -1) {
      ShowMessage("Failed to initialize BASS audio library.", "Sonavik", MessageIcon::Error);
      return false;
    }
    if (!audio::Init(-1, kMixRate)) {
      ShowMessage(Tr("Failed to initialize BASS audio library."), "Sonavik", MessageIcon::Error);
      return false;
    }
    currentDevice = -1;
    s.deviceName.clear();
  } else {
    currentDevice = device;
  }
  LoadDefaultSoundFont();
  audio::SetNetAgent(kNetAgent);
  audio::SetConfig(audio::Config::NetTimeout, 30000);
  audio::SetConfig(audio::Config::NetBuffer, 10000);
  audio::SetConfig(audio::Config::NetPrebuf, 50);
  return true;
}

void FreeAudio() {
  CloseAudio();
  if (defaultFont) audio::MidiFontFree(defaultFont);
  defaultFont = 0;
  audio::Free();
}

std::vector<DeviceMenuEntry> DeviceMenuEntries() {
  std::vector<DeviceMenuEntry> entries;
  audio::DeviceInfo info;
  for (int device = 1; device < kMaxDevices && audio::GetDeviceInfo(device, &info); ++device) {
    if (!info.enabled) continue;
    // While the default is in use currentDevice is -1 and equals no entry, so the mark goes to the
    // device the engine reports as default.
    const bool checked = device == currentDevice || (currentDevice == -1 && info.isDefault);
    entries.push_back({device, info.name, checked});
  }
  return entries;
}

void SelectDevice(int index) {
  if (index <= 0) return;
  const std::string name = DeviceName(index);
  if (SwitchDevice(index)) {
    currentDevice = index;
    Settings().deviceName = name;
    SaveSettings();
    Speak(Tr("Switched to ") + name);
  } else {
    Speak(Tr("Failed to switch audio device"));
  }
}

bool SwitchDevice(int index) {
  PlaybackState& p = Playback();
  const bool wasPlaying =
      p.outputChannel && audio::ChannelIsActive(p.outputChannel) == audio::ActiveState::Playing;
  std::string path;
  double position = 0.0;
  if (p.outputChannel) {
    // The position has to be read before CloseAudio gives up the channel. A current index outside
    // the playlist leaves path empty, and the device then changes with nothing reopened.
    position = CurrentPositionSeconds();
    const PlaylistModel& list = Playlist();
    if (list.currentIndex >= 0 && list.currentIndex < static_cast<int>(list.items.size())) {
      path = list.items[list.currentIndex];
    }
    CloseAudio();
  }
  audio::Free();
  if (!audio::Init(index, kMixRate)) {
    if (index != -1 && audio::Init(-1, kMixRate)) {
      currentDevice = -1;
      Settings().deviceName.clear();
    }
    return false;
  }
  currentDevice = index;
  Settings().deviceName = DeviceName(index);
  // Seeking and pausing need a channel, so success alone is not enough. A live stream has no place
  // to return to and skips the seek.
  if (!path.empty() && OpenMedia(path) && p.outputChannel) {
    if (!p.isLive) SeekToSeconds(position);
    if (!wasPlaying) audio::ChannelPause(p.outputChannel);
    RefreshTitleAndStatus();
  }
  return true;
}

std::string PluginReport() { return audio::DecoderModuleReport(); }

}  // namespace sonavik
