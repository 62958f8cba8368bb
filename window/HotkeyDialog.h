#pragma once
// The Assign Global Hotkey dialog (600) and the operations of the Options dialog's
// "Global Hotkeys" page (list 540, Add 541, Edit 542, Remove 543, check box 544), which
// that dialog calls. GUI thread only.
#include <cstdint>

class wxWindow;
class wxListBox;

namespace sonavik {

struct HotkeyRequest {
  std::uint32_t modifiers = 0;  // HotkeyModifier bits
  std::uint32_t vk = 0;
  int action = 0;
  bool editing = false;
};

// Modal dialog 600: a key-capture field (601) that shows the combination as text
// ("Ctrl+Alt+P") and the action list (602). On OK fills modifiers, vk and action and
// returns true; it refuses to close without a key or without a modifier.
bool AssignHotkeyDialog(wxWindow* owner, HotkeyRequest& request);

// Fills list 540 with one row per binding ("Ctrl+Alt+P - YouTube Search").
void FillHotkeyList(wxListBox* list);
// The page's buttons. A combination another program holds is kept, and a message box
// tells the user it does nothing until that program lets it go.
void AddHotkey(wxWindow* owner, wxListBox* list);
void EditHotkey(wxWindow* owner, wxListBox* list, int index);
void RemoveHotkey(wxListBox* list, int index);
// Check box 544, when its value changes.
void SetHotkeysEnabledFromPage(bool on);

}  // namespace sonavik
