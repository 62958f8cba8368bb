/*
 * Converts between virtual-key codes, X keysyms, hardware keycodes and scan codes, and turns them
 * into the names shown and spoken to the user. To name a stored key, the code goes from virtual
 * key to keysym, from keysym to the keycode that carries it on the active layout, and from there
 * to the keysym that key gives without modifiers, which KeysymName spells out. Layout questions go
 * through the one shared KeyboardLayout, with the US table answering when none is installed.
 * Throughout, 0 stands for an unknown code and an empty string for a missing name, and callers use
 * both to move on to their next fallback.
 */
#include "hotkeys/KeyNames.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <cstdio>
#include <utility>

namespace sonavik {

namespace {

// The two functions are tested separately at each call, so a layout that sets only one of them
// gets the other answer from the US table.
KeyboardLayout activeLayout;  // empty: the built-in US layout

// evdev keycodes of a US keyboard, from 9 (Escape) on.
struct KeycodeSym {
  int keycode;
  std::uint32_t keysym;
};
// Symbols are those of the unshifted key, and the keypad rows hold the keysyms given without Num
// Lock. UsKeycodeOf therefore has to translate capitals and keypad digits before it searches here.
constexpr KeycodeSym kUsKeys[] = {
    {9, XK_Escape},        {10, XK_1},           {11, XK_2},          {12, XK_3},
    {13, XK_4},            {14, XK_5},           {15, XK_6},          {16, XK_7},
    {17, XK_8},            {18, XK_9},           {19, XK_0},          {20, XK_minus},
    {21, XK_equal},        {22, XK_BackSpace},   {23, XK_Tab},        {24, XK_q},
    {25, XK_w},            {26, XK_e},           {27, XK_r},          {28, XK_t},
    {29, XK_y},            {30, XK_u},           {31, XK_i},          {32, XK_o},
    {33, XK_p},            {34, XK_bracketleft}, {35, XK_bracketright}, {36, XK_Return},
    {37, XK_Control_L},    {38, XK_a},           {39, XK_s},          {40, XK_d},
    {41, XK_f},            {42, XK_g},           {43, XK_h},          {44, XK_j},
    {45, XK_k},            {46, XK_l},           {47, XK_semicolon},  {48, XK_apostrophe},
    {49, XK_grave},        {50, XK_Shift_L},     {51, XK_backslash},  {52, XK_z},
    {53, XK_x},            {54, XK_c},           {55, XK_v},          {56, XK_b},
    {57, XK_n},            {58, XK_m},           {59, XK_comma},      {60, XK_period},
    {61, XK_slash},        {62, XK_Shift_R},     {63, XK_KP_Multiply}, {64, XK_Alt_L},
    {65, XK_space},        {66, XK_Caps_Lock},   {67, XK_F1},         {68, XK_F2},
    {69, XK_F3},           {70, XK_F4},          {71, XK_F5},         {72, XK_F6},
    {73, XK_F7},           {74, XK_F8},          {75, XK_F9},         {76, XK_F10},
    {77, XK_Num_Lock},     {78, XK_Scroll_Lock}, {79, XK_KP_Home},    {80, XK_KP_Up},
    {81, XK_KP_Prior},     {82, XK_KP_Subtract}, {83, XK_KP_Left},    {84, XK_KP_Begin},
    {85, XK_KP_Right},     {86, XK_KP_Add},      {87, XK_KP_End},     {88, XK_KP_Down},
    {89, XK_KP_Next},      {90, XK_KP_Insert},   {91, XK_KP_Delete},  {95, XK_F11},
    {96, XK_F12},          {104, XK_KP_Enter},   {105, XK_Control_R}, {106, XK_KP_Divide},
    {107, XK_Print},       {108, XK_Alt_R},      {110, XK_Home},      {111, XK_Up},
    {112, XK_Prior},       {113, XK_Left},       {114, XK_Right},     {115, XK_End},
    {116, XK_Down},        {117, XK_Next},       {118, XK_Insert},    {119, XK_Delete},
    {121, XF86XK_AudioMute}, {122, XF86XK_AudioLowerVolume}, {123, XF86XK_AudioRaiseVolume},
    {127, XK_Pause},       {133, XK_Super_L},    {134, XK_Super_R},   {171, XF86XK_AudioNext},
    {172, XF86XK_AudioPlay}, {173, XF86XK_AudioPrev}, {174, XF86XK_AudioStop},
};

// The navigation block and the other keys a PC keyboard sends with the extended prefix:
// their keycode, and the keycode of the key with the same scan code without the prefix.
struct ExtendedKey {
  int scan;
  int keycode;
};
// Adding 8 to the scan code gives the key that shares it without the prefix: 0x48 is 72, so Up at
// 111 pairs with 80, the keypad's 8.
constexpr ExtendedKey kExtendedKeys[] = {
    {0x47, 110}, {0x48, 111}, {0x49, 112}, {0x4B, 113}, {0x4D, 114}, {0x4F, 115}, {0x50, 116},
    {0x51, 117}, {0x52, 118}, {0x53, 119}, {0x1C, 104}, {0x1D, 105}, {0x35, 106}, {0x38, 108},
};

struct VkSym {
  std::uint32_t vk;
  std::uint32_t keysym;
};
// Searched from the top in both directions, so the order matters where a code appears twice. 0x0D
// yields XK_Return because that row comes first, while the later XK_KP_Enter row only serves the
// way back to 0x0D; 0x6E works the same way with XK_KP_Decimal and XK_KP_Delete.
constexpr VkSym kVkSyms[] = {
    {0x08, XK_BackSpace}, {0x09, XK_Tab},       {0x0D, XK_Return},     {0x10, XK_Shift_L},
    {0x11, XK_Control_L}, {0x12, XK_Alt_L},     {0x13, XK_Pause},      {0x14, XK_Caps_Lock},
    {0x1B, XK_Escape},    {0x20, XK_space},     {0x21, XK_Prior},      {0x22, XK_Next},
    {0x23, XK_End},       {0x24, XK_Home},      {0x25, XK_Left},       {0x26, XK_Up},
    {0x27, XK_Right},     {0x28, XK_Down},      {0x2C, XK_Print},      {0x2D, XK_Insert},
    {0x2E, XK_Delete},    {0x5B, XK_Super_L},   {0x5C, XK_Super_R},    {0x6A, XK_KP_Multiply},
    {0x6B, XK_KP_Add},    {0x6D, XK_KP_Subtract}, {0x6E, XK_KP_Decimal}, {0x6F, XK_KP_Divide},
    {0x90, XK_Num_Lock},  {0x91, XK_Scroll_Lock}, {0xAD, XF86XK_AudioMute},
    {0xAE, XF86XK_AudioLowerVolume}, {0xAF, XF86XK_AudioRaiseVolume}, {0xB0, XF86XK_AudioNext},
    {0xB1, XF86XK_AudioPrev}, {0xB2, XF86XK_AudioStop}, {0xB3, XF86XK_AudioPlay},
    {0xBA, XK_semicolon}, {0xBB, XK_equal},     {0xBC, XK_comma},      {0xBD, XK_minus},
    {0xBE, XK_period},    {0xBF, XK_slash},     {0xC0, XK_grave},      {0xDB, XK_bracketleft},
    {0xDC, XK_backslash}, {0xDD, XK_bracketright}, {0xDE, XK_apostrophe},
    // The keypad without Num Lock: the keypad keys still, not the navigation block.
    {0x60, XK_KP_Insert}, {0x61, XK_KP_End},    {0x62, XK_KP_Down},    {0x63, XK_KP_Next},
    {0x64, XK_KP_Left},   {0x65, XK_KP_Begin},  {0x66, XK_KP_Right},   {0x67, XK_KP_Home},
    {0x68, XK_KP_Up},     {0x69, XK_KP_Prior},  {0x6E, XK_KP_Delete},  {0x0D, XK_KP_Enter},
};

struct SymName {
  std::uint32_t keysym;
  const char* name;
};
// Holds the keysyms that KeysymChar can't turn into a character, space and the dead accents
// included. Each keypad digit has two rows with one name, XK_KP_8 and XK_KP_Up both being "Num 8",
// so the name doesn't depend on which of the two the layout reports.
constexpr SymName kNames[] = {
    {XK_BackSpace, "Backspace"}, {XK_Tab, "Tab"},          {XK_Return, "Enter"},
    {XK_Escape, "Esc"},          {XK_space, "Space"},      {XK_Prior, "Page Up"},
    {XK_Next, "Page Down"},      {XK_End, "End"},          {XK_Home, "Home"},
    {XK_Left, "Left"},           {XK_Up, "Up"},            {XK_Right, "Right"},
    {XK_Down, "Down"},           {XK_Print, "Print Screen"}, {XK_Insert, "Insert"},
    {XK_Delete, "Delete"},       {XK_Pause, "Pause"},      {XK_Caps_Lock, "Caps Lock"},
    {XK_Num_Lock, "Num Lock"},   {XK_Scroll_Lock, "Scroll Lock"}, {XK_Shift_L, "Shift"},
    {XK_Shift_R, "Right Shift"}, {XK_Control_L, "Ctrl"},   {XK_Control_R, "Right Ctrl"},
    {XK_Alt_L, "Alt"},           {XK_Alt_R, "Right Alt"},  {XK_ISO_Level3_Shift, "Right Alt"},
    {XK_Super_L, "Super"},       {XK_Super_R, "Right Super"}, {XK_Menu, "Application"},
    {XK_KP_0, "Num 0"},          {XK_KP_Insert, "Num 0"},  {XK_KP_1, "Num 1"},
    {XK_KP_End, "Num 1"},        {XK_KP_2, "Num 2"},       {XK_KP_Down, "Num 2"},
    {XK_KP_3, "Num 3"},          {XK_KP_Next, "Num 3"},    {XK_KP_4, "Num 4"},
    {XK_KP_Left, "Num 4"},       {XK_KP_5, "Num 5"},       {XK_KP_Begin, "Num 5"},
    {XK_KP_6, "Num 6"},          {XK_KP_Right, "Num 6"},   {XK_KP_7, "Num 7"},
    {XK_KP_Home, "Num 7"},       {XK_KP_8, "Num 8"},       {XK_KP_Up, "Num 8"},
    {XK_KP_9, "Num 9"},          {XK_KP_Prior, "Num 9"},   {XK_KP_Decimal, "Num Del"},
    {XK_KP_Delete, "Num Del"},   {XK_KP_Multiply, "Num *"}, {XK_KP_Add, "Num +"},
    {XK_KP_Subtract, "Num -"},   {XK_KP_Divide, "Num /"},  {XK_KP_Enter, "Num Enter"},
    {XK_dead_grave, "`"},        {XK_dead_acute, "\xC2\xB4"}, {XK_dead_circumflex, "^"},
    {XK_dead_tilde, "~"},        {XK_dead_diaeresis, "\xC2\xA8"},
    {XF86XK_AudioPlay, "Play/Pause"}, {XF86XK_AudioStop, "Stop"},
    {XF86XK_AudioPrev, "Previous Track"}, {XF86XK_AudioNext, "Next Track"},
    {XF86XK_AudioMute, "Mute"},  {XF86XK_AudioLowerVolume, "Volume Down"},
    {XF86XK_AudioRaiseVolume, "Volume Up"},
};

// Takes the scan code without its 0x100 bit; 0 tells the caller that the table has no such key.
int ExtendedKeycode(int scan) {
  for (const ExtendedKey& key : kExtendedKeys) {
    if (key.scan == scan) return key.keycode;
  }
  return 0;
}

// The keycode of the key with the same scan code but no extended prefix (Up -> keypad 8).
int WithoutExtendedPrefix(int keycode) {
  for (const ExtendedKey& key : kExtendedKeys) {
    // For Up, 111 finds the row with scan 0x48, and 72 + 8 gives 80.
    if (key.keycode == keycode) return key.scan + 8;
  }
  // A key outside the table has no such twin and keeps its keycode.
  return keycode;
}

// The printable character of a keysym (Latin-1 keysyms are their code points, Unicode
// keysyms carry 0x01000000), upper-cased as keyboards print letters.
char32_t KeysymChar(std::uint32_t keysym) {
  // Stays 0 for keysyms outside both ranges, which the caller reads as "not a character".
  char32_t c = 0;
  // The bounds leave out the space, the control codes and the no-break space at 0xA0, none of
  // which would show as a name.
  if ((keysym >= 0x21 && keysym <= 0x7E) || (keysym >= 0xA1 && keysym <= 0xFF)) {
    c = keysym;
  } else if (keysym >= 0x01000100 && keysym <= 0x0110FFFF) {
    c = keysym - 0x01000000;
    // Surrogates are not characters and have no valid UTF-8 form.
    if (c >= 0xD800 && c <= 0xDFFF) return 0;
  }
  if (c >= U'a' && c <= U'z') return c - 32;
  // Latin-1 capitals lie 32 below their small letters: 0xE9 (é) becomes 0xC9 (É). 0xF7 is the
  // division sign, not a letter, and 0xFF is left out because its capital is not in Latin-1.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  return c;
}

// Encodes one code point in one to four bytes: U+00C9 is below 0x800 and gives 0xC0 | 3 and 0x80 |
// 9, that is C3 89. It checks nothing, so the caller must pass neither a surrogate nor a value
// above 0x10FFFF; KeysymChar returns neither.
std::string Utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Each part ends in "+", so the key name can be appended directly. The order is fixed here and not
// by the bit values: 6 (MOD_CONTROL | MOD_SHIFT) gives "Ctrl+Shift+". Other bits are ignored.
std::string Prefix(std::uint32_t modifiers) {
  std::string text;
  if (modifiers & MOD_CONTROL) text += "Ctrl+";
  if (modifiers & MOD_ALT) text += "Alt+";
  if (modifiers & MOD_SHIFT) text += "Shift+";
  if (modifiers & MOD_WIN) text += "Win+";
  return text;
}

// Pads to two digits, so 7 becomes "0x07". The longest result, eight digits after "0x", takes 11
// bytes with its terminator and fits the buffer.
std::string HexName(std::uint32_t vk) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", vk);
  return text;
}

}  // namespace

// Names are worked out anew at each call and not cached here, so the next lookup already follows
// the new layout. Text built earlier has to be asked for again.
void InstallKeyboardLayout(KeyboardLayout layout) { activeLayout = std::move(layout); }

std::uint32_t UsKeysymAt(int keycode) {
  for (const KeycodeSym& key : kUsKeys) {
    if (key.keycode == keycode) return key.keysym;
  }
  return 0;
}

int UsKeycodeOf(std::uint32_t keysym) {
  // The table lists letters in lower case only, so XK_A is looked up as XK_a.
  if (keysym >= XK_A && keysym <= XK_Z) keysym += XK_a - XK_A;
  // The keypad's digits are the second level of its keys.
  static constexpr int kKeypadDigits[10] = {90, 87, 88, 89, 83, 84, 85, 79, 80, 81};
  // The array is indexed by digit: XK_KP_8 takes element 8, keycode 80, which the table lists as
  // XK_KP_Up.
  if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return kKeypadDigits[keysym - XK_KP_0];
  // Keycode 91 stands in the table as XK_KP_Delete, so a search for XK_KP_Decimal would find
  // nothing.
  if (keysym == XK_KP_Decimal) return 91;
  for (const KeycodeSym& key : kUsKeys) {
    if (key.keysym == keysym) return key.keycode;
  }
  return 0;
}

// A 0 from an installed layout is returned as it is, without trying the US table; VkOfKeycode
// makes that second attempt itself.
std::uint32_t LayoutKeysymAt(int keycode) {
  return activeLayout.keysymAt ? activeLayout.keysymAt(keycode) : UsKeysymAt(keycode);
}

int LayoutKeycodeOf(std::uint32_t keysym) {
  return activeLayout.keycodeOf ? activeLayout.keycodeOf(keysym) : UsKeycodeOf(keysym);
}

// Contiguous ranges are computed and the rest is looked up: 0x74 is XK_F1 + 4, or F5. The keypad
// range is tested before the table, so 0x68 gives XK_KP_8 and the XK_KP_Up row is used only by
// KeysymToVk.
std::uint32_t VkToKeysym(std::uint32_t vk) {
  if ((vk >= '0' && vk <= '9')) return XK_0 + (vk - '0');
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= 0x60 && vk <= 0x69) return XK_KP_0 + (vk - 0x60);
  if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);
  for (const VkSym& entry : kVkSyms) {
    if (entry.vk == vk) return entry.keysym;
  }
  return 0;
}

// Not a strict inverse of VkToKeysym, since several keysyms share a code: XK_a and XK_A both give
// 'A', XK_KP_8 and XK_KP_Up both give 0x68. Going there and back can thus change the keysym.
std::uint32_t KeysymToVk(std::uint32_t keysym) {
  if (keysym >= XK_0 && keysym <= XK_9) return '0' + (keysym - XK_0);
  if (keysym >= XK_a && keysym <= XK_z) return 'A' + (keysym - XK_a);
  if (keysym >= XK_A && keysym <= XK_Z) return 'A' + (keysym - XK_A);
  if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return 0x60 + (keysym - XK_KP_0);
  if (keysym >= XK_F1 && keysym <= XK_F24) return 0x70 + (keysym - XK_F1);
  for (const VkSym& entry : kVkSyms) {
    if (entry.keysym == keysym) return entry.vk;
  }
  return 0;
}

// On a French layout keycode 10 gives an ampersand, which has no code in the table, so its US
// symbol XK_1 decides and the result is '1'. Where the layout puts a letter, the first lookup
// succeeds and the letter wins over the position.
std::uint32_t VkOfKeycode(int keycode) {
  if (const std::uint32_t vk = KeysymToVk(LayoutKeysymAt(keycode))) return vk;
  return KeysymToVk(UsKeysymAt(keycode));
}

namespace {
// "F1" to "F24". Built by appending: GCC 12 warns wrongly (-Wrestrict) about a literal
// added to a temporary string once inlined at -O3.
std::string FunctionKeyName(unsigned number) {
  std::string name = "F";
  name += std::to_string(number);
  return name;
}
}  // namespace

// Computes function-key names, looks up the named keys, and takes the rest from the character
// itself, so 0xE9 becomes "É".
std::string KeysymName(std::uint32_t keysym) {
  if (keysym == 0) return {};
  if (keysym >= XK_F1 && keysym <= XK_F24) return FunctionKeyName(keysym - XK_F1 + 1);
  for (const SymName& entry : kNames) {
    if (entry.keysym == keysym) return entry.name;
  }
  if (const char32_t c = KeysymChar(keysym)) return Utf8(c);
  return {};
}

std::string KeyNameFromScan(int scan) {
  int keycode = scan + 8;
  // 0x148 finds 111 in the table and is named "Up" on the US layout, while plain 0x48 becomes
  // keycode 80, "Num 8". An extended code without a row is treated like a plain one.
  if (scan & 0x100) {
    keycode = ExtendedKeycode(scan & 0xFF);
    if (keycode == 0) keycode = (scan & 0xFF) + 8;
  }
  return KeysymName(LayoutKeysymAt(keycode));
}

// Names what is printed on the key, which can differ from the code's own symbol: if a layout has
// '1' on the shifted level of its ampersand key, the code '1' is named "&".
std::string KeyNameFromVk(std::uint32_t vk) {
  const std::uint32_t keysym = VkToKeysym(vk);
  if (keysym == 0) return {};
  if (const int keycode = LayoutKeycodeOf(keysym)) {
    if (std::string name = KeysymName(LayoutKeysymAt(keycode)); !name.empty()) return name;
  }
  // Reached when no key of the layout gives the keysym, or when that key has no name; the keysym
  // then names itself.
  return KeysymName(keysym);
}

// Named keys are answered before the position is looked at, so KEY_UP sent from the keypad is "Up"
// and not "Num 8".
std::string KeyPressName(const KeyPress& key) {
  switch (key.key) {
    case KEY_LEFT: return "Left";
    case KEY_RIGHT: return "Right";
    case KEY_UP: return "Up";
    case KEY_DOWN: return "Down";
    case KEY_HOME: return "Home";
    case KEY_END: return "End";
    case KEY_PAGE_UP: return "Page Up";
    case KEY_PAGE_DOWN: return "Page Down";
    case KEY_INSERT: return "Insert";
    case KEY_DELETE: return "Delete";
    case KEY_BACKSPACE: return "Backspace";
    case KEY_ESCAPE: return "Esc";
    case ' ': return "Space";
    default: break;
  }
  if (key.key >= KEY_F1 && key.key < KEY_F1 + 24) return FunctionKeyName(key.key - KEY_F1 + 1);
  // 0 is the default of KeyPress and means that no position is known.
  if (key.scanCode > 0) {
    if (std::string name = KeyNameFromScan(key.scanCode); !name.empty()) return name;
  }
  // Only printable ASCII fits in one char here; the key codes from 0x1000 up must not be cut down
  // to a character.
  if (key.key > ' ' && key.key < 127) return std::string(1, static_cast<char>(key.key));
  return {};
}

// With 0x26 and MOD_CONTROL on the US layout, XK_Up is found at keycode 111, WithoutExtendedPrefix
// turns that into 80, and the text is "Ctrl+Num 8". HotkeyFieldText skips that step and gives
// "Ctrl+Up".
std::string HotkeyText(std::uint32_t modifiers, std::uint32_t vk) {
  std::string name;
  const std::uint32_t keysym = VkToKeysym(vk);
  // An unknown code has keysym 0 and is not put to the layout; the name stays empty and the
  // hexadecimal form is used.
  if (const int keycode = keysym ? LayoutKeycodeOf(keysym) : 0) {
    name = KeysymName(LayoutKeysymAt(WithoutExtendedPrefix(keycode)));
  }
  if (name.empty()) name = KeysymName(keysym);  // no key gives it on this layout
  return Prefix(modifiers) + (name.empty() ? HexName(vk) : name);
}

std::string HotkeyFieldText(std::uint32_t modifiers, std::uint32_t vk) {
  const std::string name = KeyNameFromVk(vk);
  return Prefix(modifiers) + (name.empty() ? HexName(vk) : name);
}

}  // namespace sonavik
