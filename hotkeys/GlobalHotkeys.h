#pragma once
// Global hotkeys: the user's key combinations for 39 player actions, plus the four media
// keys, working while another program has the focus. A press becomes the same command the
// menu or the keyboard sends, so a hotkey does exactly what its command does.
//
// The bindings live in the settings file, section [Hotkeys]: Enabled (1 or 0), Count and
// "Hotkey<i>" = "<modifiers>,<vk>,<action>" for i from 0 to Count - 1 (HotkeyModifier bits,
// the key's virtual-key code, the action's row in the table below).
//
// Registration goes through the KeyGrabber the main window installs while it exists
// (platform/Hotkeys.h). GUI thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "hotkeys/KeyNames.h"
#include "platform/Hotkeys.h"

namespace sonavik {

class IniFile;

constexpr int kHotkeyActionCount = 39;
// Registration ids of the media keys (play/pause, stop, previous, next).
constexpr int kMediaKeyIdFirst = 0x7F00;
constexpr int kMediaKeyCount = 4;

struct HotkeyAction {
  int command;       // the main window's command id
  const char* name;  // shown as it stands, untranslated
};
// The action table in stored order; `index` must lie in [0, kHotkeyActionCount).
const HotkeyAction& HotkeyActionAt(int index);

struct GlobalHotkey {
  int id = 0;                   // registration id, never reused while the program runs
  std::uint32_t modifiers = 0;  // HotkeyModifier bits
  std::uint32_t vk = 0;
  int action = 0;
};

const std::vector<GlobalHotkey>& GlobalHotkeys();
bool GlobalHotkeysEnabled();

// Reads [Hotkeys] from the settings file (LoadHotkeysFrom: from `ini`). Entries that are
// not three numbers or name no action are dropped. Ids continue from the last one given.
void LoadHotkeys();
void LoadHotkeysFrom(const IniFile& ini);
// Writes Enabled, Count and one entry per binding; false when the file could not be saved.
bool SaveHotkeys();
void WriteHotkeys(IniFile& ini);

// The grabber of the main window, or nullptr when it goes. Not owned.
void InstallKeyGrabber(KeyGrabber* grabber);

// A binding the system refused, with the reason.
struct HotkeyFailure {
  int id = 0;
  GrabResult result = GrabResult::kTaken;
};
// Takes the media keys and, when enabled, every binding. Returns the bindings that could
// not be taken (the media keys are never reported: the desktop usually owns them and
// delivers them through MPRIS instead).
std::vector<HotkeyFailure> RegisterGlobalHotkeys();
void UnregisterGlobalHotkeys();

// The command a registration id stands for, or 0 for an unknown id.
int HotkeyCommand(int id);

// Options page operations on the binding list. Each saves the list; the ones that
// register report how registering the binding went (kGrabbed when it was not attempted
// because global hotkeys are off or no grabber is installed).
GrabResult AddGlobalHotkey(std::uint32_t modifiers, std::uint32_t vk, int action);
GrabResult EditGlobalHotkey(size_t index, std::uint32_t modifiers, std::uint32_t vk, int action);
void RemoveGlobalHotkey(size_t index);
// Stores the switch (nothing happens when it does not change) and registers or releases
// everything, the media keys included; when turned on returns the bindings that could not
// be taken.
std::vector<HotkeyFailure> SetHotkeysEnabled(bool on);

// One row of the Options list: HotkeyText, " - " and the action's name.
std::string HotkeyRowText(const GlobalHotkey& binding);

// Tests: no bindings, enabled (ids still never go back).
void ClearGlobalHotkeysForTest();

}  // namespace sonavik
