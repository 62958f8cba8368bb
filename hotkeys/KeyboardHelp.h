#pragma once
// Keyboard help: a learning mode in which a key pressed in the main window speaks its name
// and what it would do instead of doing it. F12 turns it on and off. GUI thread only.
#include <string>

#include "hotkeys/KeyPress.h"

namespace sonavik {

bool KeyboardHelpMode();
// Flips the mode and announces "Keyboard help on" or "Keyboard help off".
void ToggleKeyboardHelp();

// What to say for `key` while the mode is on: the held modifiers ("Ctrl+", "Shift+"...,
// translated), the key's name in the active layout (KeyNames.h), " : " and the translated
// description of its action, or "no action assigned". Unmodified one-key commands are
// found by the key's position, so their description follows the key wherever the layout
// puts its letter. Empty for keys that are never described (modifiers alone, locks).
std::string DescribeKey(const KeyPress& key);


}  // namespace sonavik
