#pragma once
// Which key makes which command: accelerator table 300 (matched in order, first wins) and
// the single keys, which are recognised by their position on the keyboard (the PC scan
// code), so they stay in the same places on any layout.
namespace sonavik {

// Key codes: letters 'A'-'Z', digits '0'-'9', ' ', ',', '-', '=', '[', ']', '.', and these.
enum KeyCode : int {
  KEY_NONE = 0,
  KEY_LEFT = 0x1000,
  KEY_RIGHT,
  KEY_UP,
  KEY_DOWN,
  KEY_HOME,
  KEY_END,
  KEY_BACKSPACE,
  KEY_ESCAPE,
  KEY_IGNORED,  // a modifier or lock key alone: never a command, never described
  KEY_F1 = 0x1100,  // KEY_F1 + n - 1 is Fn
  KEY_F11 = KEY_F1 + 10,
  KEY_F12 = KEY_F1 + 11,
};

struct KeyPress {
  int key = KEY_NONE;  // as the layout produces it
  int scanCode = 0;    // PC set-1 scan code of the key's position (X keycode - 8)
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
};

// The command of the first accelerator that matches, or 0.
int AcceleratorCommand(const KeyPress& key);
// The command of an unmodified key by its position, or 0 (also when a modifier is held).
int SingleKeyCommand(const KeyPress& key);

}  // namespace sonavik
