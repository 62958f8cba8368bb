/*
 * Ties the stored device setting, the audio engine and the opening module's hooks together. At
 * start the device name is looked up, the engine started on that device or on the default, and the
 * MIDI font and network values set. A later switch closes the current item through the hooks,
 * restarts the engine and has the item opened again at its old place. The device in use, the font
 * handle and the hooks are shared by these functions without a lock, so the calls must stay on one
 * thread.
 */
#include "engine/OutputDevices.h"

#include "engine/AudioEngine.h"
#include "i18n/Translate.h"
#include "platform/Log.h"
#include "platform/UiFacade.h"
#include "speech/Speech.h"
#include "storage/Settings.h"

namespace sonavik {
namespace {

constexpr int kMixRate = 44100;
constexpr const char* kInitFailed = "Failed to initialize the audio output. Make sure a PulseAudio or PipeWire sound server is running.";
constexpr const char* kUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";

int currentDevice = -1;
audio::FontHandle defaultFont = 0;
DeviceSwitchHooks hooks;

bool EngineInit(int index) { return audio::Init(index, kMixRate); }

void LoadDefaultFont() {
  // The handle is cleared along with the free, so an empty path or a font that does not load
  // leaves 0 and nothing is freed twice.
  if (defaultFont) audio::MidiFontFree(defaultFont);
  defaultFont = 0;
  audio::SetConfig(audio::Config::MidiVoices, Settings().maxVoices);
  const std::string& path = Settings().soundFont;
  if (path.empty()) return;  // MIDI streams then take the system's SoundFont
  audio::FontHandle font = audio::MidiFontInit(path);
  if (!font) {
    LogText("AUDIO", "SoundFont ignored: " + path);
    return;
  }
  defaultFont = font;
  audio::MidiStreamSetFonts(0, font, -1, 0);
}

}  // namespace

void SetDeviceSwitchHooks(DeviceSwitchHooks newHooks) { hooks = std::move(newHooks); }

int FindDeviceByName(const std::string& name) {
  if (name.empty()) return -1;
  audio::DeviceInfo info;
  // Numbers run from 1 until GetDeviceInfo refuses one; a disabled device with the right name is
  // passed over.
  for (int device = 1; audio::GetDeviceInfo(device, &info); ++device) {
    if (info.enabled && info.name == name) return device;
  }
  return -1;
}

std::string DeviceName(int index) {
  audio::DeviceInfo info;
  if (index <= 0 || !audio::GetDeviceInfo(index, &info)) return {};
  return info.name;
}

int CurrentAudioDevice() { return currentDevice; }

bool InitAudio() {
  audio::SetConfig(audio::Config::Buffer, Settings().bufferSize);
  audio::SetConfig(audio::Config::UpdatePeriod, Settings().updatePeriod);
  audio::SetConfig(audio::Config::CurveVol, 1);
  int device = FindDeviceByName(Settings().deviceName);
  if (!EngineInit(device)) {
    if (device == -1) {
      ShowMessage(kInitFailed, "Sonavik", MessageIcon::Error);
      return false;
    }
    if (!EngineInit(-1)) {
      ShowMessage(Tr(kInitFailed), "Sonavik", MessageIcon::Error);
      return false;
    }
    // The stored device is there but cannot be opened: forget it (written at the next save).
    device = -1;
    Settings().deviceName.clear();
  }
  currentDevice = device;
  LoadDefaultFont();
  audio::SetNetAgent(kUserAgent);
  audio::SetConfig(audio::Config::NetTimeout, 30000);
  audio::SetConfig(audio::Config::NetBuffer, 10000);
  audio::SetConfig(audio::Config::NetPrebuf, 50);
  return true;
}

std::string PluginReport() { return audio::DecoderModuleReport(); }

std::vector<DeviceMenuItem> DeviceMenuItems() {
  std::vector<DeviceMenuItem> items;
  audio::DeviceInfo info;
  for (int device = 1; audio::GetDeviceInfo(device, &info); ++device) {
    if (!info.enabled) continue;
    // While currentDevice is -1 it matches no number, so the entry marked as default gets the
    // check.
    bool checked = device == currentDevice || (currentDevice == -1 && info.isDefault);
    items.push_back({device, info.name, checked});
  }
  return items;
}

void SelectDevice(int index) {
  if (index <= 0) return;
  std::string name = DeviceName(index);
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
  // Asked before closeCurrent, after which there is no output left to ask about.
  bool wasPlaying = hooks.isPlaying && hooks.isPlaying();
  std::string path;
  double position = 0.0;
  bool hadOutput = hooks.closeCurrent && hooks.closeCurrent(&path, &position);
  audio::Free();
  if (EngineInit(index)) {
    currentDevice = index;
    // For -1 this stores an empty name, which FindDeviceByName turns back into -1 at the next
    // start.
    Settings().deviceName = DeviceName(index);
    if (hadOutput && !path.empty() && hooks.reopen && hooks.reopen(path)) {
      if (hooks.setPosition) hooks.setPosition(position);
      if (!wasPlaying && hooks.pause) hooks.pause();
      RefreshTitleAndStatus();
    }
    return true;
  }
  LogFormat("AUDIO", "Device %d could not be opened (error %d)", index, audio::LastError());
  // The engine is already freed at this point, so the default is opened to keep some output. If -1
  // was what failed, it is not tried twice.
  if (index != -1 && EngineInit(-1)) {
    currentDevice = -1;
    Settings().deviceName.clear();
  }
  return false;
}

void FreeAudio() {
  if (hooks.closeCurrent) {
    std::string path;
    double position = 0.0;
    hooks.closeCurrent(&path, &position);
  }
  // The font goes while the engine is still up, before audio::Free.
  if (defaultFont) audio::MidiFontFree(defaultFont);
  defaultFont = 0;
  audio::Free();
}

}  // namespace sonavik
