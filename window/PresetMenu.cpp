/*
 * Shows a popup menu of saved effect presets and carries out the command picked from it.
 * ShowPresetMenu only returns a command id; RunPresetCommand takes such an id and saves, loads or
 * deletes, speaking the outcome. The two share no state: a preset travels between them as its
 * position in ListPresetNames, added to the first load or delete id.
 */
#include "window/PresetMenu.h"

#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <algorithm>
#include <vector>

#include "effects/Presets.h"
#include "i18n/Translate.h"
#include "speech/Speech.h"
#include "window/DialogAudit.h"
#include "window/LabelFor.h"
#include "window/TextEntryDialog.h"
#include "window/TranslateUi.h"
#include "window/WxText.h"

namespace sonavik {

namespace {

constexpr int kDialogId = 915;
constexpr int kEditId = 916;

// "&" in a name is shown as such, not taken as a mnemonic.
wxString MenuText(const std::string& name) {
  wxString text = wxString::FromUTF8(name);
  text.Replace("&", "&&");
  return text;
}

}  // namespace

int ShowPresetMenu(wxWindow* owner) {
  const std::vector<std::string> names = ListPresetNames();
  wxMenu menu;
  if (names.empty()) {
    menu.Append(kCommandPresetLoadFirst, "(No presets saved)")->Enable(false);
  } else {
    // Ids past kPresetMenuMax would fall outside the ranges RunPresetCommand accepts, so further
    // names are left out.
    const size_t shown = std::min<size_t>(names.size(), kPresetMenuMax);
    for (size_t i = 0; i < shown; ++i) menu.Append(kCommandPresetLoadFirst + static_cast<int>(i), MenuText(names[i]));
    menu.AppendSeparator();
    // On the heap because the parent menu owns and deletes a submenu once it is appended.
    auto* remove = new wxMenu;
    for (size_t i = 0; i < shown; ++i) remove->Append(kCommandPresetDeleteFirst + static_cast<int>(i), MenuText(names[i]));
    menu.AppendSubMenu(remove, "&Delete preset");
  }
  menu.AppendSeparator();
  menu.Append(kCommandPresetSave, "&Save current as new preset...");
  TranslateMenu(&menu);
  NameMenu(menu, Wx(Tr("Effect presets")));

  const wxPoint mouse = owner->ScreenToClient(wxGetMousePosition());
  const wxSize size = owner->GetClientSize();
  // The pointer may be elsewhere when the menu is opened from the keyboard; a fixed point in the
  // window is used then.
  const bool inside = mouse.x >= 0 && mouse.y >= 0 && mouse.x < size.x && mouse.y < size.y;
  const int chosen = owner->GetPopupMenuSelectionFromUser(menu, inside ? mouse : wxPoint(20, 40));
  // 0 means the menu was dismissed; RunPresetCommand must not be needed for it.
  return chosen == wxID_NONE ? 0 : chosen;
}

void RunPresetCommand(wxWindow* owner, int command) {
  if (command == kCommandPresetSave) {
    const std::string name = AskForPresetName(owner);
    if (name.empty()) return;
    if (SavePreset(name)) {
      Speak(Tr("Saved preset") + " " + name);
    } else {
      Speak(Tr("Could not save the preset"));
    }
    return;
  }
  const bool load = command >= kCommandPresetLoadFirst && command < kCommandPresetLoadFirst + kPresetMenuMax;
  const bool remove = command >= kCommandPresetDeleteFirst && command < kCommandPresetDeleteFirst + kPresetMenuMax;
  if (!load && !remove) return;
  // Delete id first + 2 gives index 2, the third name.
  const size_t index = static_cast<size_t>(command - (load ? kCommandPresetLoadFirst : kCommandPresetDeleteFirst));
  const std::vector<std::string> names = ListPresetNames();  // the file may have changed
  if (index >= names.size()) return;
  const std::string& name = names[index];
  // Only success is spoken here; a failed load or delete stays silent.
  if (load ? LoadPreset(name) : DeletePreset(name)) Speak((load ? "Loaded preset " : "Deleted preset ") + name);
}

std::string AskForPresetName(wxWindow* parent) {
  wxDialog dialog(parent, kDialogId, "Save Effect Preset");
  wxTextCtrl* edit =
      BuildTextEntryDialog(dialog, {"Preset &name:", kEditId, wxEmptyString, 320, kPresetNameMaxChars});
  edit->SetFocus();
  // Cancel yields an empty name, which RunPresetCommand takes as nothing to save.
  if (RunModal(dialog) != wxID_OK) return {};
  return CleanPresetName(edit->GetValue().utf8_string());
}

}  // namespace sonavik
