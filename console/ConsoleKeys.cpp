#include "console/ConsoleKeys.h"

#include <cstdlib>

namespace sonavik {

namespace {

constexpr char kEsc = 0x1B;

// The rows of a US keyboard: unshifted, shifted, and the scan code of each position.
struct UsRow {
  const char* plain;
  const char* shifted;
  int scanCodes[13];
};

constexpr UsRow kUsRows[] = {
    {"`1234567890-=", "~!@#$%^&*()_+", {0x29, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D}},
    {"qwertyuiop[]\\", "QWERTYUIOP{}|", {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x2B}},
    {"asdfghjkl;'", "ASDFGHJKL:\"", {0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28}},
    {"zxcvbnm,./", "ZXCVBNM<>?", {0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35}},
};

// Modifiers of the xterm parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta as Alt).
void ApplyModifierParameter(int parameter, KeyPress* key) {
  if (parameter < 2) return;
  const int bits = parameter - 1;
  key->shift = key->shift || (bits & 1) != 0;
  key->alt = key->alt || (bits & 2) != 0 || (bits & 8) != 0;
  key->ctrl = key->ctrl || (bits & 4) != 0;
}

// The key of "ESC [ n ~".
int TildeKey(int number) {
  switch (number) {
    case 1:
    case 7: return KEY_HOME;
    case 2: return KEY_INSERT;
    case 3: return KEY_DELETE;
    case 4:
    case 8: return KEY_END;
    case 5: return KEY_PAGE_UP;
    case 6: return KEY_PAGE_DOWN;
    case 11: case 12: case 13: case 14: case 15: return KEY_F1 + (number - 11);
    case 17: case 18: case 19: case 20: case 21: return KEY_F1 + 5 + (number - 17);
    case 23: case 24: return KEY_F11 + (number - 23);
    default: return KEY_NONE;
  }
}

// The key of the final letter of "ESC [ ... X" or "ESC O X".
int LetterKey(char final) {
  switch (final) {
    case 'A': return KEY_UP;
    case 'B': return KEY_DOWN;
    case 'C': return KEY_RIGHT;
    case 'D': return KEY_LEFT;
    case 'H': return KEY_HOME;
    case 'F': return KEY_END;
    case 'P': case 'Q': case 'R': case 'S': return KEY_F1 + (final - 'P');
    default: return KEY_NONE;
  }
}

// A control character (below 0x20, or DEL) as a key.
KeyPress ControlKey(unsigned char byte) {
  KeyPress key;
  if (byte == 0x7F || byte == 0x08) {
    key.key = KEY_BACKSPACE;
    key.scanCode = 0x0E;
  } else if (byte == 0x1F) {  // Ctrl+- on xterm-like terminals
    key = KeyFromUsCharacter('-');
    key.ctrl = true;
  } else if (byte >= 0x01 && byte <= 0x1A && byte != 0x09 && byte != 0x0A && byte != 0x0D) {
    key = KeyFromUsCharacter(static_cast<char>('a' + byte - 1));
    key.ctrl = true;
  }
  return key;  // Tab, Enter and the rest are no key here
}

// The parameters of a CSI sequence ("1;5" -> {1, 5}); empty fields read as 1.
std::vector<int> Parameters(std::string_view text) {
  std::vector<int> values;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string field(text.substr(start, end - start));
    values.push_back(field.empty() ? 1 : std::atoi(field.c_str()));
    start = end + 1;
  }
  return values;
}

// "ESC [ params final": the key, with its modifiers.
KeyPress CsiKey(std::string_view params, char final) {
  KeyPress key;
  const std::vector<int> values = Parameters(params);
  const int modifiers = values.size() >= 2 ? values[1] : 1;
  if (final == '~') {
    if (values[0] == 27 && values.size() >= 3) {  // xterm's modifyOtherKeys: 27 ; mods ; code
      if (values[2] > 0 && values[2] < 128) key = KeyFromUsCharacter(static_cast<char>(values[2]));
      ApplyModifierParameter(values[1], &key);
      return key;
    }
    key.key = TildeKey(values[0]);
  } else if (final == 'u') {  // "code ; mods u"
    if (values[0] > 0 && values[0] < 128) {
      key = values[0] < 0x20 || values[0] == 0x7F ? ControlKey(static_cast<unsigned char>(values[0]))
                                                   : KeyFromUsCharacter(static_cast<char>(values[0]));
      if (values[0] == 0x1B) key.key = KEY_ESCAPE;
    }
  } else {
    key.key = LetterKey(final);
  }
  if (key.key != KEY_NONE) ApplyModifierParameter(modifiers, &key);
  return key;
}

}  // namespace

KeyPress KeyFromUsCharacter(char c) {
  KeyPress key;
  if (c == ' ') {
    key.key = ' ';
    key.scanCode = 0x39;
    return key;
  }
  for (const UsRow& row : kUsRows) {
    for (int i = 0; row.plain[i]; ++i) {
      const bool plain = row.plain[i] == c, shifted = row.shifted[i] == c;
      if (!plain && !shifted) continue;
      const char base = row.plain[i];
      key.key = base >= 'a' && base <= 'z' ? base - 'a' + 'A' : base;
      key.scanCode = row.scanCodes[i];
      key.shift = shifted;
      return key;
    }
  }
  return key;
}

size_t TerminalKeyDecoder::DecodeOne(std::string_view text, bool final, KeyPress* key) const {
  const auto byte = static_cast<unsigned char>(text[0]);
  if (byte >= 0x80) {  // a character of another script: its whole UTF-8 sequence is dropped
    size_t used = 1;
    while (used < text.size() && (static_cast<unsigned char>(text[used]) & 0xC0) == 0x80) ++used;
    return used;
  }
  if (byte != static_cast<unsigned char>(kEsc)) {
    *key = byte < 0x20 || byte == 0x7F ? ControlKey(byte) : KeyFromUsCharacter(static_cast<char>(byte));
    return 1;
  }
  if (text.size() == 1) {
    if (!final) return 0;
    key->key = KEY_ESCAPE;
    key->scanCode = 0x01;
    return 1;
  }
  const char introducer = text[1];
  if (introducer == '[') {
    // The Linux console's F1-F5: "ESC [ [ A" to "ESC [ [ E".
    if (text.size() >= 3 && text[2] == '[') {
      if (text.size() < 4) return final ? text.size() : 0;
      if (text[3] >= 'A' && text[3] <= 'E') key->key = KEY_F1 + (text[3] - 'A');
      return 4;
    }
    for (size_t i = 2; i < text.size(); ++i) {
      const char c = text[i];
      if (c >= 0x40 && c <= 0x7E) {
        *key = CsiKey(text.substr(2, i - 2), c);
        return i + 1;
      }
      if (!((c >= '0' && c <= '9') || c == ';' || c == ':' || c == '?')) return i;  // broken: dropped
    }
    if (!final) return 0;
    // Cut off at "ESC [": Alt+[ (the effect cycle with Alt held); a longer stump is dropped.
    if (text.size() == 2) {
      *key = KeyFromUsCharacter('[');
      key->alt = true;
    }
    return text.size();
  }
  if (introducer == 'O') {
    if (text.size() == 2) {
      if (!final) return 0;
      *key = KeyFromUsCharacter('O');
      key->alt = true;
      return 2;
    }
    key->key = LetterKey(text[2]);
    return 3;
  }
  // ESC and a character: that character with Alt.
  const size_t used = DecodeOne(text.substr(1), final, key);
  if (used == 0) return 0;
  if (introducer == kEsc && key->key == KEY_ESCAPE) return 1;  // two Escapes: the first alone
  key->alt = true;
  return used + 1;
}

std::vector<KeyPress> TerminalKeyDecoder::Feed(std::string_view bytes) {
  pending_.append(bytes);
  std::vector<KeyPress> keys;
  size_t at = 0;
  while (at < pending_.size()) {
    KeyPress key;
    const size_t used = DecodeOne(std::string_view(pending_).substr(at), false, &key);
    if (used == 0) break;
    if (key.key != KEY_NONE) keys.push_back(key);
    at += used;
  }
  pending_.erase(0, at);
  return keys;
}

std::vector<KeyPress> TerminalKeyDecoder::Flush() {
  std::vector<KeyPress> keys;
  size_t at = 0;
  while (at < pending_.size()) {
    KeyPress key;
    const size_t used = DecodeOne(std::string_view(pending_).substr(at), true, &key);
    if (key.key != KEY_NONE) keys.push_back(key);
    at += used == 0 ? pending_.size() - at : used;
  }
  pending_.clear();
  return keys;
}

}  // namespace sonavik
