#pragma once
// Starting the audio engine with the program's configuration, the output devices and
// switching between them without losing the listener's place. GUI thread only.
#include <string>
#include <vector>

namespace sonavik {

// Configures and starts the engine on the stored device (falling back to the default);
// false, after the message box, when no device can be opened.
bool InitAudio();
// Frees the channels and the engine (shutdown).
void FreeAudio();

// -1 for the default device, else an engine device number (1 and up).
int CurrentDeviceIndex();
// The enabled device called exactly `name`, or -1.
int FindDeviceByName(const std::string& name);
// The name of a device; empty for 0 or below or an unknown device.
std::string DeviceName(int index);

struct DeviceMenuEntry {
  int index;        // engine device number; the menu command is 5000 + index
  std::string name;
  bool checked;     // the device in use (or the default one while the default is used)
};
// The enabled devices for the device menu, in device order.
std::vector<DeviceMenuEntry> DeviceMenuEntries();

// Switches to a device chosen from the menu, saves it and announces the result.
void SelectDevice(int index);
// Restarts the engine on `index` and reopens the current item at the same position and
// pause state. False when the device cannot be opened (the default is used then).
bool SwitchDevice(int index);

// "Loaded: ...\nFailed: ..." for the loaded-plug-ins box.
std::string PluginReport();

}  // namespace sonavik
