#include "window/TextEntryDialog.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "window/TranslateUi.h"

namespace sonavik {

wxTextCtrl* BuildTextEntryDialog(wxDialog& dialog, const TextEntryField& field) {
  auto* label = new wxStaticText(&dialog, wxID_ANY, field.label);
  auto* edit = new wxTextCtrl(&dialog, field.editId, field.initial, wxDefaultPosition, wxSize(field.width, -1));
  edit->SetMaxLength(field.maxChars);
  auto* ok = new wxButton(&dialog, wxID_OK, "OK");
  auto* cancel = new wxButton(&dialog, wxID_CANCEL, "Cancel");
  ok->SetDefault();

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(ok, 0, wxRIGHT, 8);
  buttons->Add(cancel);
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(label, 0, wxLEFT | wxRIGHT | wxTOP, 12);
  column->Add(edit, 0, wxEXPAND | wxALL, 12);
  column->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 12);
  dialog.SetSizerAndFit(column);
  TranslateWindow(&dialog);
  return edit;
}

}  // namespace sonavik
