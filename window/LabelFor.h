#pragma once
// What a screen reader is told about our windows: a visible label tied to the control it
// names, a list's short name and key hint, and a dialog presented as a dialog. wxGTK does not
// tie labels to every control (list boxes and combo boxes among them) and guesses where it
// should not (a check box takes the static text made just before it as its label). GUI thread.
#include <wx/string.h>

class wxDialog;
class wxMenu;
class wxStaticText;
class wxWindow;

namespace sonavik {

// Ties `label` to `control`, in the accessibility tree and for its mnemonic, so a screen
// reader reads the label when the control takes the focus.
void LabelFor(wxStaticText* label, wxWindow* control);

// Makes `note` (a line beside or under `control`, such as its unit) the control's description,
// read after its label and value when it takes the focus, instead of a loose text a screen
// reader reads with the window's title.
void DescribeWith(wxStaticText* note, wxWindow* control);

// Gives a list (a list box or a data view) a short accessible name and puts its key hint in
// its description, so the hint is not read as the name each time the list takes the focus.
void NameList(wxWindow* list, const wxString& name, const wxString& hint);

// Names a popup menu for a screen reader, which otherwise presents it as a bare "menu".
void NameMenu(wxMenu& menu, const wxString& name);

// Check boxes and radio buttons in `top` (and every window inside it) keep their own text as
// their name: wxGTK gives such a button the static text just before it in the tab order as its
// label (a note, or another field's label), so each is moved before that text. Static texts
// take no focus, so the order of Tab is the same.
void KeepButtonNamesOwn(wxWindow* top);

// Prepares `dialog` for a screen reader before it shows: the toolkit's guessed labels undone
// (KeepButtonNamesOwn) and the window presented in the accessibility tree as a dialog, not a
// frame.
void PrepareDialogForScreenReader(wxDialog& dialog);

}  // namespace sonavik
