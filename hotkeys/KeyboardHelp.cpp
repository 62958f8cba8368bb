/*
 * Keeps the on/off state of keyboard help and builds the sentence that describes a key press.
 * DescribeKey first tries the unmodified commands by key position, then the combinations by
 * modifiers and key, and ends with "no action assigned". The tables hold only descriptions and run
 * no command, so a change to the real bindings has to be repeated here. DescribeKey doesn't look
 * at the mode, which callers must ask for through KeyboardHelpMode.
 */
#include "hotkeys/KeyboardHelp.h"

#include "hotkeys/KeyNames.h"
#include "i18n/Translate.h"
#include "speech/Speech.h"

namespace sonavik {

namespace {

// Plain and unsynchronized, hence tied to the GUI thread.
bool helpMode = false;  // not saved

// These bits belong to this file and differ from HotkeyModifier, where 1 is Alt and 2 is Ctrl.
// Masks of the two kinds must not be mixed.
enum Mod : int { NONE = 0, CTRL = 1, SHIFT = 2, ALT = 4 };

// Digit keys are matched by their place in the digit row, as on every layout.
constexpr int kDigitRow = 0x10000;
// Adds the scan code to a base above all KeyCode values, so one int field can hold either kind:
// DigitRow(1) is 0x10002 and DigitRow(9) is 0x1000A. 0 sits to the right of 9 and so gets 0x0B.
constexpr int DigitRow(int digit) { return kDigitRow + (digit == 0 ? 0x0B : digit + 1); }

struct SingleKey {
  int scanCode;
  const char* description;
};

// Scan codes are in decimal: 44 is the key a US layout labels Z and a French one W. Descriptions,
// here and in kCombinations, are keys for Tr, so a changed wording needs the same change in the
// translation files.
constexpr SingleKey kSingleKeys[] = {
    {18, "Cycle repeat mode"},   {19, "Toggle recording"},         {22, "Toggle mute"},
    {25, "Effect presets menu"}, {26, "Previous effect parameter"}, {27, "Next effect parameter"},
    {30, "Audio device menu"},   {35, "Toggle shuffle"},           {36, "Jump to time"},
    {44, "Previous track"},      {45, "Play"},                     {46, "Pause"},
    {47, "Stop"},                {48, "Next track"},               {50, "Add bookmark"},
    {51, "Decrease seek unit"},  {52, "Increase seek unit"},       {31, "Toggle skip silence"},
};

struct Combination {
  // The exact set of held modifiers, not a minimum: Ctrl+Shift+O doesn't match the row for Ctrl+O.
  int mods;
  int key;  // a KeyCode, or DigitRow(n)
  const char* description;
};

// Letters must be written as capitals, the form KeyPress uses. No row has ALT, so with Alt held
// the answer is "no action assigned".
constexpr Combination kCombinations[] = {
    {CTRL, 'O', "Open file"},
    {CTRL | SHIFT, 'O', "Add folder"},
    {CTRL, 'P', "Playlist"},
    {CTRL, 'U', "Open URL"},
    {CTRL, 'Y', "YouTube"},
    {CTRL, 'R', "Radio"},
    {CTRL, 'D', "Add stream to favorites"},
    {CTRL | SHIFT, 'P', "Podcasts"},
    {CTRL, 'S', "Schedule"},
    {CTRL, 'H', "Hide to tray"},
    {CTRL | SHIFT, 'H', "Song history"},
    {CTRL, 'V', "Paste from clipboard"},
    {CTRL, ',', "Options"},
    {CTRL, 'M', "Bookmarks manager"},
    {CTRL | SHIFT, 'L', "Continue listening"},
    {CTRL, 'T', "Sleep timer"},
    {NONE, ' ', "Play/Pause"},
    {NONE, KEY_HOME, "Beginning of track"},
    {NONE, KEY_LEFT, "Seek backward"},
    {NONE, KEY_RIGHT, "Seek forward"},
    {NONE, KEY_UP, "Increase current parameter"},
    {NONE, KEY_DOWN, "Decrease current parameter"},
    {CTRL, KEY_UP, "Volume up"},
    {CTRL, KEY_DOWN, "Volume down"},
    {NONE, KEY_BACKSPACE, "Reset effect to default"},
    {CTRL, KEY_HOME, "Set effect to minimum"},
    {CTRL, KEY_END, "Set effect to maximum"},
    {CTRL | SHIFT, 'E', "Speak elapsed time"},
    {CTRL | SHIFT, 'R', "Speak remaining time"},
    {CTRL | SHIFT, 'T', "Speak total duration"},
    {CTRL, DigitRow(1), "Toggle Volume"},
    {CTRL, DigitRow(2), "Toggle Pitch"},
    {CTRL, DigitRow(3), "Toggle Tempo"},
    {CTRL, DigitRow(4), "Toggle Rate"},
    {CTRL, DigitRow(5), "Cycle Reverb algorithm"},
    {CTRL, DigitRow(6), "Toggle Echo"},
    {CTRL, DigitRow(7), "Toggle Equalizer"},
    {CTRL, DigitRow(8), "Toggle Compressor"},
    {CTRL, DigitRow(9), "Toggle Stereo Width"},
    {CTRL, DigitRow(0), "Toggle Center Cancel"},
    {CTRL, '-', "Toggle Convolution Reverb"},
    {CTRL, '=', "Toggle 3D Audio"},
    {NONE, DigitRow(1), "Speak title tag"},
    {NONE, DigitRow(2), "Speak artist tag"},
    {NONE, DigitRow(3), "Speak album tag"},
    {NONE, DigitRow(4), "Speak year tag"},
    {NONE, DigitRow(5), "Speak track number tag"},
    {NONE, DigitRow(6), "Speak genre tag"},
    {NONE, DigitRow(7), "Speak comment tag"},
    {NONE, DigitRow(8), "Speak bitrate tag"},
    {NONE, DigitRow(9), "Speak duration tag"},
    {NONE, DigitRow(0), "Speak filename"},
    {SHIFT, DigitRow(1), "Show title in window"},
    {SHIFT, DigitRow(2), "Show artist in window"},
    {SHIFT, DigitRow(3), "Show album in window"},
    {SHIFT, DigitRow(4), "Show year in window"},
    {SHIFT, DigitRow(5), "Show track number in window"},
    {SHIFT, DigitRow(6), "Show genre in window"},
    {SHIFT, DigitRow(7), "Show comment in window"},
    {SHIFT, DigitRow(8), "Show bitrate in window"},
    {SHIFT, DigitRow(9), "Show duration in window"},
    {SHIFT, DigitRow(0), "Show filename in window"},
    {NONE, KEY_F11, "Toggle fullscreen"},
    {CTRL | SHIFT, 'T', "Cycle subtitles"},  // after "Speak total duration": never reached
    {CTRL | SHIFT, 'A', "Cycle audio track"},
    {CTRL | SHIFT, 'S', "Take screenshot"},
    {SHIFT, 'S', "Speak time saved by skipping silence"},
    {NONE, KEY_F1, "Open manual"},
    {NONE, KEY_F12, "Toggle keyboard help"},
};

int Modifiers(const KeyPress& key) {
  return (key.ctrl ? CTRL : 0) | (key.shift ? SHIFT : 0) | (key.alt ? ALT : 0);
}

// Compares the key alone; the caller checks the modifiers. A DigitRow entry looks at the position,
// so the key with scan code 2 matches DigitRow(1) even where the layout produces an ampersand,
// while a keypad digit, having another scan code, doesn't match.
bool Matches(const Combination& c, const KeyPress& key) {
  if (c.key >= kDigitRow) return key.scanCode >= 0x02 && key.scanCode <= 0x0B && c.key - kDigitRow == key.scanCode;
  return c.key == key.key;
}

}  // namespace

bool KeyboardHelpMode() { return helpMode; }

void ToggleKeyboardHelp() {
  // Flipped before speaking, because the announcement is chosen from the new state.
  helpMode = !helpMode;
  Speak(Tr(helpMode ? "Keyboard help on" : "Keyboard help off"));
}

std::string DescribeKey(const KeyPress& key) {
  if (key.key == KEY_IGNORED) return {};
  std::string prefix;
  // These are symbolic keys and not English text. Tr returns an unknown key unchanged, so without
  // a table row the symbol itself would be spoken.
  if (key.ctrl) prefix += Tr("KEY_MOD_CTRL") + "+";
  if (key.shift) prefix += Tr("KEY_MOD_SHIFT") + "+";
  if (key.alt) prefix += Tr("KEY_MOD_ALT") + "+";
  const std::string name = KeyPressName(key);
  // With a modifier held, the same position can mean something else: on a US layout scan code 31
  // alone is "Toggle skip silence", but Shift+S must go on to its row in kCombinations.
  if (Modifiers(key) == NONE) {
    for (const SingleKey& single : kSingleKeys) {
      if (single.scanCode != key.scanCode) continue;
      // The position chose the row, so the position is named too; the name of the key press only
      // steps in when the layout has none there.
      std::string scanName = KeyNameFromScan(key.scanCode);
      return (scanName.empty() ? name : scanName) + " : " + Tr(single.description);
    }
  }
  // The first matching row wins, which makes the order of kCombinations significant.
  for (const Combination& c : kCombinations) {
    if (c.mods == Modifiers(key) && Matches(c, key)) return prefix + name + " : " + Tr(c.description);
  }
  return prefix + (name.empty() ? "?" : name) + " : " + Tr("no action assigned");
}

}  // namespace sonavik
