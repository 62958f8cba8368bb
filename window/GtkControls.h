#pragma once
// What wx leaves undone on GTK for list boxes and combo boxes: screen-reader names for the
// widget inside (the list view in a list box's scrolled frame, the text field of an editable
// combo box) and a fast fill of long lists. GUI thread.
class wxComboBox;
class wxArrayString;
class wxListBox;
class wxStaticText;

namespace sonavik {

// Makes `label` name the list view itself (its mnemonic focuses the list).
void LabelListBox(wxStaticText* label, wxListBox* list);

// Gives the combo box's text field the label's text, without "&" and a final colon.
void NameComboEntry(wxComboBox* combo, wxStaticText* label);

// Replaces the list's lines. The view is detached from its rows while they are added, so a
// thousand lines cost one layout instead of one per line. Nothing is selected afterwards.
void FillListBox(wxListBox* list, const wxArrayString& lines);

}  // namespace sonavik
