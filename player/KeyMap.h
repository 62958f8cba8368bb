#pragma once
// Which key makes which command: accelerator table 300 (matched in order, first wins) and
// the single keys, which are recognised by their position on the keyboard (the PC scan
// code), so they stay in the same places on any layout.
#include "hotkeys/KeyPress.h"

namespace sonavik {

// The command of the first accelerator that matches, or 0.
int AcceleratorCommand(const KeyPress& key);
// The command of an unmodified key by its position, or 0 (also when a modifier is held).
int SingleKeyCommand(const KeyPress& key);

}  // namespace sonavik
