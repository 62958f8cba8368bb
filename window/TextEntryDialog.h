#pragma once
// The layout shared by the one-field dialogs: a label over a text field, OK (default) and
// Cancel below on the right. GUI thread.
#include <wx/string.h>

class wxDialog;
class wxTextCtrl;

namespace sonavik {

struct TextEntryField {
  const char* label;       // English, with its mnemonic; translated with the rest of the dialog
  int editId;              // the field's window id
  wxString initial;        // the field's starting text
  int width;               // the field's width in pixels
  unsigned long maxChars;  // the most the field takes
};

// Fills `dialog` with the label, the field and the buttons, sizes it and translates it.
// Returns the field, not yet focused.
wxTextCtrl* BuildTextEntryDialog(wxDialog& dialog, const TextEntryField& field);

}  // namespace sonavik
