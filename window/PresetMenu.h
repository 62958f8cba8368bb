#pragma once
// The effect presets popup (P): load a preset (7000 + index), delete one (7100 + index in
// the "&Delete preset" submenu), or save the current settings under a new name (7200,
// through the "Save Effect Preset" dialog 915). GUI thread.
#include <string>

class wxWindow;

namespace sonavik {

constexpr int kCommandPresetLoadFirst = 7000;
constexpr int kCommandPresetDeleteFirst = 7100;
constexpr int kCommandPresetSave = 7200;

// Shows the menu over `owner` (at the mouse when it is inside, else 20, 40 pixels in from
// the top-left corner) and returns the command chosen, or 0.
int ShowPresetMenu(wxWindow* owner);

// Runs a preset command (7000-7200) and speaks its result.
void RunPresetCommand(wxWindow* owner, int command);

// The dialog: a labelled name field (916), OK and Cancel. Returns the cleaned name, empty
// when cancelled or nothing usable was typed.
std::string AskForPresetName(wxWindow* parent);

}  // namespace sonavik
