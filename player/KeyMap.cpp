/*
 * Turns a key press into a command number by searching two constant tables, with 0 for no match.
 * AcceleratorCommand compares the exact set of modifiers and then either the key code or, for
 * digits, the physical position. SingleKeyCommand looks at the position alone and refuses modified
 * keys. Neither keeps state, so the result depends only on the KeyPress.
 */
#include "player/KeyMap.h"

namespace sonavik {

namespace {

// One bit per modifier, so that a combination is a single int that can be compared whole.
enum Mod : int { NONE = 0, CTRL = 1, SHIFT = 2, ALT = 4 };

// Digit accelerators match the digit row by position, as digit keys do on every layout.
constexpr int kDigitRow = 0x10000;
// Scan codes run 0x02 to 0x0A for 1 to 9, then 0x0B for 0. DigitRow(1) is 0x10002 and DigitRow(0)
// is 0x1000B; the offset marks these entries, so ordinary key codes in the table must stay below
// 0x10000.
constexpr int DigitRow(int digit) { return kDigitRow + (digit == 0 ? 0x0B : digit + 1); }

struct Accelerator {
  int mods;
  int key;  // a KeyCode, or DigitRow(n)
  int command;
};

// Letters are listed in upper case and compared as they are. Digits give a block of ten per
// modifier, but 0 sits differently: plain 0 is 260, before 261 for 1, while Ctrl+0 is 249 and
// Shift+0 is 279, after the 9.
constexpr Accelerator kTable[] = {
    {CTRL, 'O', 101},          {CTRL | SHIFT, 'O', 110}, {CTRL, 'P', 111},          {CTRL, 'U', 104},
    {CTRL, 'Y', 105},          {CTRL, 'R', 107},         {CTRL, 'D', 113},          {CTRL | SHIFT, 'P', 940},
    {CTRL, 'S', 108},          {CTRL, 'H', 106},         {CTRL | SHIFT, 'H', 990},  {CTRL, ',', 103},
    {NONE, ' ', 201},          {NONE, KEY_LEFT, 205},    {NONE, KEY_RIGHT, 206},    {NONE, KEY_UP, 232},
    {NONE, KEY_DOWN, 233},     {CTRL, KEY_UP, 207},      {CTRL, KEY_DOWN, 208},     {CTRL | SHIFT, 'E', 209},
    {CTRL | SHIFT, 'R', 210},  {CTRL | SHIFT, 'T', 211}, {NONE, KEY_HOME, 216},     {CTRL, 'M', 801},
    {CTRL, 'T', 825},          {CTRL | SHIFT, 'L', 802},
    {NONE, KEY_BACKSPACE, 234}, {CTRL, KEY_HOME, 235},   {CTRL, KEY_END, 236},      {NONE, KEY_F1, 121},
    {NONE, KEY_F12, 123},      {CTRL, 'V', 122},         {NONE, KEY_F11, 1200},
    {CTRL | SHIFT, 'T', 1201},  // a second entry for the same keys: never reached
    {CTRL | SHIFT, 'A', 1240}, {CTRL | SHIFT, 'S', 1280}, {SHIFT, 'S', 291},
    {CTRL, DigitRow(1), 240},  {CTRL, DigitRow(2), 241}, {CTRL, DigitRow(3), 242},  {CTRL, DigitRow(4), 243},
    {CTRL, DigitRow(5), 244},  {CTRL, DigitRow(6), 245}, {CTRL, DigitRow(7), 246},  {CTRL, DigitRow(8), 247},
    {CTRL, DigitRow(9), 248},  {CTRL, DigitRow(0), 249}, {CTRL, '-', 252},          {CTRL, '=', 251},
    {NONE, DigitRow(1), 261},  {NONE, DigitRow(2), 262}, {NONE, DigitRow(3), 263},  {NONE, DigitRow(4), 264},
    {NONE, DigitRow(5), 265},  {NONE, DigitRow(6), 266}, {NONE, DigitRow(7), 267},  {NONE, DigitRow(8), 268},
    {NONE, DigitRow(9), 269},  {NONE, DigitRow(0), 260},
    {SHIFT, DigitRow(1), 270}, {SHIFT, DigitRow(2), 271}, {SHIFT, DigitRow(3), 272}, {SHIFT, DigitRow(4), 273},
    {SHIFT, DigitRow(5), 274}, {SHIFT, DigitRow(6), 275}, {SHIFT, DigitRow(7), 276}, {SHIFT, DigitRow(8), 277},
    {SHIFT, DigitRow(9), 278}, {SHIFT, DigitRow(0), 279},
};

struct SingleKey {
  int scanCode;
  int command;
};

// The scan codes are all different, so order does not matter here. None lies in the digit row,
// which the accelerators use without a modifier.
constexpr SingleKey kSingleKeys[] = {
    {0x12, 219}, {0x13, 820}, {0x16, 218}, {0x19, 238}, {0x1A, 230}, {0x1B, 231},
    {0x1E, 237}, {0x23, 215}, {0x24, 217}, {0x2C, 203}, {0x2D, 212}, {0x2E, 213},
    {0x2F, 202}, {0x30, 204}, {0x32, 800}, {0x33, 220}, {0x34, 221}, {0x1F, 290},
};

int Modifiers(const KeyPress& key) {
  return (key.ctrl ? CTRL : 0) | (key.shift ? SHIFT : 0) | (key.alt ? ALT : 0);
}

}  // namespace

int AcceleratorCommand(const KeyPress& key) {
  const int mods = Modifiers(key);
  // Digits on the numeric keypad have other scan codes and so do not match the digit entries.
  const bool digitRow = key.scanCode >= 0x02 && key.scanCode <= 0x0B;
  for (const Accelerator& a : kTable) {
    // Equality, not a bit test: Ctrl+Shift+O must not trigger the entry for Ctrl+O.
    if (a.mods != mods) continue;
    // Ctrl with scan code 0x04 matches DigitRow(3), 0x10004, and gives 242, even where the layout
    // types a symbol on that key.
    if (a.key >= kDigitRow ? (digitRow && a.key - kDigitRow == key.scanCode) : a.key == key.key) return a.command;
  }
  return 0;
}

int SingleKeyCommand(const KeyPress& key) {
  if (key.ctrl || key.alt || key.shift) return 0;
  for (const SingleKey& s : kSingleKeys) {
    if (s.scanCode == key.scanCode) return s.command;
  }
  return 0;
}

}  // namespace sonavik
