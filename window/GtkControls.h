#pragma once
// What wx leaves undone on GTK for list boxes and combo boxes: a screen-reader name for the
// text field inside an editable combo box, and a fast fill of long lists. GUI thread.
class wxComboBox;
class wxArrayString;
class wxListBox;
class wxStaticText;

namespace sonavik {

// Gives the combo box's text field the label's text, without "&" and a final colon.
void NameComboEntry(wxComboBox* combo, wxStaticText* label);

// Replaces the list's lines. The view is detached from its rows while they are added, so a
// thousand lines cost one layout instead of one per line. Nothing is selected afterwards.
void FillListBox(wxListBox* list, const wxArrayString& lines);

// As above, then selects line `select`, kept within the list; below 0, or with no lines,
// nothing is selected.
void FillListBox(wxListBox* list, const wxArrayString& lines, int select);

}  // namespace sonavik
