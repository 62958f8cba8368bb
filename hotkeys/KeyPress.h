#pragma once
// A key press as the window's key handler and keyboard help see it: the key the layout
// produced, the key's position and the held modifiers. Plain data, no toolkit types.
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
  KEY_PAGE_UP,
  KEY_PAGE_DOWN,
  KEY_INSERT,
  KEY_DELETE,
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

}  // namespace sonavik
