#pragma once
// Starting the audio engine with the program's configuration, the output-device choice and
// the device switch that keeps the listener's place. GUI thread only.
//
// Device indexes: -1 is the system default device; 1 and up are the engine's device numbers.
// Device 0 (no sound) is never chosen here.
#include <functional>
#include <string>
#include <vector>

namespace sonavik {

// What the opening module does around a device switch and at exit. Installed by it at start.
struct DeviceSwitchHooks {
  // Closes what is open (effects, tempo processor, output and source channels) and reports
  // the current item: true with its path and position when an output channel existed.
  std::function<bool(std::string* path, double* positionSeconds)> closeCurrent;
  // Opens `path` again; true when it gives an output channel. Then the position is set and the
  // channel paused when asked.
  std::function<bool(const std::string& path)> reopen;
  std::function<void(double positionSeconds)> setPosition;
  std::function<void()> pause;
  // True when the output channel is playing.
  std::function<bool()> isPlaying;
};
void SetDeviceSwitchHooks(DeviceSwitchHooks hooks);

// Configures and starts the engine on the `DeviceName` device (falling back to the default),
// sets the MIDI font and the network configuration. False after the "Failed to initialize"
// message box: the program cannot go on.
bool InitAudio();
// The first enabled device whose name equals `name` exactly; -1 for an empty name or none.
int FindDeviceByName(const std::string& name);
// The device's name; empty for 0 or below or an unknown number.
std::string DeviceName(int index);
// -1 (default) or the device number in use.
int CurrentAudioDevice();

// The decoder modules: "Loaded: ...\nFailed: ...".
std::string PluginReport();

// The entries of the device menu: every enabled device with its number, checked when it is the
// current one (or the default while the current device is -1). Names are as the server gives
// them; the menu escapes "&".
struct DeviceMenuItem {
  int device = 0;
  std::string name;
  bool checked = false;
};
std::vector<DeviceMenuItem> DeviceMenuItems();

// Menu choice: switches, stores the name, saves the settings and announces the result.
void SelectDevice(int index);
// Restarts the engine on `index` and reopens the current item at the same position and
// pause state. On failure falls back to the default device (the item is not reopened).
bool SwitchDevice(int index);

// At exit: closes the current item and frees the engine.
void FreeAudio();

}  // namespace sonavik
