#pragma once
// Terminal input for the console player: the bytes a terminal sends for a key press turned
// into the KeyPress the window's key map reads. Letters, digits and punctuation are placed
// by a US layout (their PC scan codes), control characters become Ctrl+letter, and the
// escape sequences of xterm-like terminals and of the Linux console become arrows, Home,
// End, Page Up/Down, Insert, Delete and F1-F12, with the modifiers they carry (also keys
// reported as "CSI code ; modifiers u"). Pure data handling: any thread.
#include <string>
#include <string_view>
#include <vector>

#include "hotkeys/KeyPress.h"

namespace sonavik {

class TerminalKeyDecoder {
 public:
  // Appends `bytes` and returns the keys complete so far. An escape sequence cut off at the
  // end waits for the next bytes (or Flush). Bytes that are no key (Enter, Tab, text of other
  // scripts) are dropped.
  std::vector<KeyPress> Feed(std::string_view bytes);
  // True while an unfinished escape sequence waits.
  bool HasPending() const { return !pending_.empty(); }
  // Nothing more came: what waits is read as it stands (a lone Escape, Alt+[ ...).
  std::vector<KeyPress> Flush();

 private:
  // Decodes one key at the start of `text`; returns the bytes used, 0 when the text ends in
  // the middle of a sequence. `key->key` stays KEY_NONE for bytes that are no key.
  size_t DecodeOne(std::string_view text, bool final, KeyPress* key) const;

  std::string pending_;
};

// The key of a printable US-layout character (letters upper case, Shift set for the
// shifted characters); KEY_NONE for anything else.
KeyPress KeyFromUsCharacter(char c);

}  // namespace sonavik
