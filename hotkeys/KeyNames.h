#pragma once
// Key names and key codes. Bindings are stored with the virtual-key codes of the settings
// file (letters 'A'-'Z', digits '0'-'9', 0x70 for F1, 0x26 for Up, 0xBC for the comma...);
// the keyboard is seen through X keysyms and hardware keycodes (PC scan code + 8). A key's
// name is what the active layout prints on it: the scan code 0x10 is "Q" on a US layout
// and "A" on a French one.
//
// The layout is asked through KeyboardLayout, which the platform layer installs once the
// display is open; until then (and in tests) a built-in US layout answers. GUI thread only.
#include <cstdint>
#include <functional>
#include <string>

#include "hotkeys/KeyPress.h"

namespace sonavik {

// Modifier bits of a binding, as stored in the settings file.
enum HotkeyModifier : std::uint32_t { MOD_ALT = 1, MOD_CONTROL = 2, MOD_SHIFT = 4, MOD_WIN = 8 };

struct KeyboardLayout {
  // The keysym the key with this hardware keycode gives without modifiers in the active
  // group; 0 when none.
  std::function<std::uint32_t(int keycode)> keysymAt;
  // A hardware keycode that gives this keysym (at any level), 0 when none.
  std::function<int(std::uint32_t keysym)> keycodeOf;
};
// Replaces the layout; an empty one brings back the built-in US layout.
void InstallKeyboardLayout(KeyboardLayout layout);
std::uint32_t LayoutKeysymAt(int keycode);
int LayoutKeycodeOf(std::uint32_t keysym);

// The built-in US layout (evdev keycodes), also the fallback for keys a layout lacks.
std::uint32_t UsKeysymAt(int keycode);
int UsKeycodeOf(std::uint32_t keysym);

// Virtual-key code <-> keysym. A letter's keysym is the lower-case one. 0 when unknown.
std::uint32_t VkToKeysym(std::uint32_t vk);
std::uint32_t KeysymToVk(std::uint32_t keysym);
// The virtual-key code of the key at a hardware keycode: by the symbol the layout puts
// there, else by the key's place on a US keyboard (the digit row of a French keyboard gives
// '1'-'0'). 0 for keys with no code.
std::uint32_t VkOfKeycode(int keycode);

// The display name of a keysym: "A", "É", "&", "Up", "Page Up", "Num 8", "F5", "Space";
// empty when it has none.
std::string KeysymName(std::uint32_t keysym);

// The layout's name of the key at a scan code; with the extended bit (0x100) the
// navigation-block keys are meant rather than the keypad keys at the same scan code.
std::string KeyNameFromScan(int scan);
// The layout's name of a virtual key; the navigation keys (Page Up to Down, Insert,
// Delete) are named as such, not as keypad keys.
std::string KeyNameFromVk(std::uint32_t vk);
// The name of the key of a key press: navigation names for the named keys, else the
// layout's name of the key at its position, else the produced character. Empty when none.
std::string KeyPressName(const KeyPress& key);

// "Ctrl+", "Alt+", "Shift+", "Win+" (in this order) and the name of the key's scan code
// without the extended bit, or "0x%02X" with vk when the key has no name. This is the
// text of the Options list.
std::string HotkeyText(std::uint32_t modifiers, std::uint32_t vk);
// The same combination as the capture field shows it: navigation keys by their own names.
std::string HotkeyFieldText(std::uint32_t modifiers, std::uint32_t vk);

}  // namespace sonavik
