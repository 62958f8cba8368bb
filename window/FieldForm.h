#pragma once
// The form dialogs: labelled fields one under the other, each label over its field, a note
// under a field where one helps, and OK (the default) and Cancel at the bottom on the right
// (Add Podcast, Add and Edit Station, the one-field dialogs, the Sleep Timer). Each label is
// made right before its field and tied to it, so a screen reader names the field by it and
// the label's mnemonic reaches it. GUI thread only.
#include <wx/string.h>

#include <functional>
#include <utility>
#include <vector>

class wxBoxSizer;
class wxDialog;
class wxStaticText;
class wxTextCtrl;
class wxWindow;

namespace sonavik {

// A text field: its window id, its first text, its width in pixels, the most it takes (in
// characters) and its wxTextCtrl style (wxTE_PASSWORD for a password).
struct FormField {
  int id;
  wxString initial;
  int width;
  unsigned long maxChars;
  long style = 0;
};

class FieldForm {
 public:
  // The form fills `dialog`, which it must not outlive.
  explicit FieldForm(wxDialog& dialog);

  // A text field under `label`.
  wxTextCtrl* AddField(const wxString& label, const FormField& field);

  // A control under `label`: `make` creates it right after the label, given its parent.
  // `proportion`: its share of the height the dialog gains when it grows (0: none).
  template <typename Make>
  auto* AddControl(const wxString& label, Make make, int proportion = 0) {
    wxStaticText* text = AddLabel(label);
    auto* control = make(Parent());
    Place(text, control, proportion);
    return control;
  }

  // A line of explanation under what was added last.
  void AddNote(const wxString& text);

  // Adds OK (the default button) and Cancel, fits the dialog to the form and ties each label
  // to its control.
  void Finish();

 private:
  wxWindow* Parent() const;
  wxStaticText* AddLabel(const wxString& text);
  void Place(wxStaticText* label, wxWindow* control, int proportion);

  wxDialog& dialog_;
  wxBoxSizer* column_;
  std::vector<std::pair<wxStaticText*, wxWindow*>> labelled_;  // in form order
};

// OK runs `accept` instead of closing the dialog at once: true closes it with wxID_OK, false
// keeps it open (`accept` has told the user why). The other buttons work as before.
void OnFormOk(wxDialog& dialog, std::function<bool()> accept);

}  // namespace sonavik
