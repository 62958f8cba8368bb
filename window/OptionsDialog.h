#pragma once
// The Options dialog (500): thirteen notebook pages holding every setting a user may change.
// Opened modally from command 103; OK applies the fields (ApplyOptions) and saves; Cancel
// applies nothing, though the buttons that act at once keep their effect. GUI thread only.
class wxDialog;
class wxWindow;

namespace sonavik {

struct OptionsDialogResult {
  bool accepted = false;         // OK was pressed
  bool languageChanged = false;  // the owner should rebuild its menus in the new language
};

OptionsDialogResult ShowOptionsDialog(wxWindow* owner);

// The dialog filled as it opens, not shown, for the layout audit; the caller destroys it.
wxDialog* CreateOptionsDialog(wxWindow* owner);

}  // namespace sonavik
