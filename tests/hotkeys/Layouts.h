#pragma once
// Keyboard layouts for the key-name tests, given by keysym so they need no display: the
// built-in US one, and a French (AZERTY) one built from the keys where it differs.
#include <X11/keysym.h>

#include <cstdint>
#include <map>

#include "hotkeys/KeyNames.h"

namespace sonavik::test {

inline KeyboardLayout FrenchLayout() {
  // keycode -> keysym without modifiers, where it differs from the US layout
  static const std::map<int, std::uint32_t> base = {
      {10, XK_ampersand}, {11, XK_eacute},      {12, XK_quotedbl},   {13, XK_apostrophe},
      {14, XK_parenleft}, {15, XK_minus},       {16, XK_egrave},     {17, XK_underscore},
      {18, XK_ccedilla},  {19, XK_agrave},      {20, XK_parenright}, {21, XK_equal},
      {24, XK_a},         {25, XK_z},           {34, XK_dead_circumflex}, {35, XK_dollar},
      {38, XK_q},         {47, XK_m},           {48, XK_ugrave},     {49, XK_twosuperior},
      {51, XK_asterisk},  {52, XK_w},           {58, XK_comma},      {59, XK_semicolon},
      {60, XK_colon},     {61, XK_exclam},
  };
  KeyboardLayout layout;
  layout.keysymAt = [](int keycode) {
    const auto found = base.find(keycode);
    return found != base.end() ? found->second : UsKeysymAt(keycode);
  };
  layout.keycodeOf = [](std::uint32_t keysym) {
    if (keysym >= XK_A && keysym <= XK_Z) keysym += XK_a - XK_A;
    for (const auto& [keycode, sym] : base) {
      if (sym == keysym) return keycode;
    }
    if (keysym >= XK_1 && keysym <= XK_9) return static_cast<int>(10 + keysym - XK_1);  // the digit row, shifted
    if (keysym == XK_0) return 19;
    const int us = UsKeycodeOf(keysym);
    return base.count(us) ? 0 : us;  // a US symbol whose key holds another one here
  };
  return layout;
}

// Installs a layout for the life of a scope, then the built-in US one again.
class ScopedLayout {
 public:
  explicit ScopedLayout(KeyboardLayout layout) { InstallKeyboardLayout(std::move(layout)); }
  ~ScopedLayout() { InstallKeyboardLayout({}); }
  ScopedLayout(const ScopedLayout&) = delete;
  ScopedLayout& operator=(const ScopedLayout&) = delete;
};

}  // namespace sonavik::test
