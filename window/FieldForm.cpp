/*
 * Lays out a dialog's labelled fields, notes and OK and Cancel buttons in one vertical sizer. Rows
 * appear in the order they are added, and Finish comes last: it adds the buttons, gives the sizer
 * to the dialog and ties the labels to their controls. OnFormOk separately decides whether OK may
 * close the dialog.
 */
#include "window/FieldForm.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "i18n/Translate.h"
#include "window/LabelFor.h"
#include "window/WxText.h"

namespace sonavik {

namespace {

constexpr int kMargin = 12;  // pixels around and between the rows

}  // namespace

FieldForm::FieldForm(wxDialog& dialog) : dialog_(dialog), column_(new wxBoxSizer(wxVERTICAL)) {}

wxWindow* FieldForm::Parent() const { return &dialog_; }

wxStaticText* FieldForm::AddLabel(const wxString& text) {
  auto* label = new wxStaticText(&dialog_, wxID_ANY, text);
  column_->Add(label, 0, wxLEFT | wxRIGHT | wxTOP, kMargin);
  return label;
}

void FieldForm::Place(wxStaticText* label, wxWindow* control, int proportion) {
  column_->Add(control, proportion, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, kMargin);
  // The pair is only noted here; Finish ties the two together.
  labelled_.emplace_back(label, control);
}

wxTextCtrl* FieldForm::AddField(const wxString& label, const FormField& field) {
  return AddControl(label, [&field](wxWindow* parent) {
    auto* edit =
        new wxTextCtrl(parent, field.id, field.initial, wxDefaultPosition, wxSize(field.width, -1), field.style);
    edit->SetMaxLength(field.maxChars);
    return edit;
  });
}

void FieldForm::AddNote(const wxString& text) {
  column_->Add(new wxStaticText(&dialog_, wxID_ANY, text), 0, wxLEFT | wxRIGHT | wxTOP, kMargin);
}

void FieldForm::Finish() {
  auto* ok = new wxButton(&dialog_, wxID_OK, Wx(Tr("OK")));
  auto* cancel = new wxButton(&dialog_, wxID_CANCEL, Wx(Tr("Cancel")));
  ok->SetDefault();
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(ok, 0, wxRIGHT, 8);
  buttons->Add(cancel);
  column_->Add(buttons, 0, wxALIGN_RIGHT | wxALL, kMargin);
  // The dialog owns the sizer from here on and is sized to the rows it holds now, so a row added
  // later would not be counted.
  dialog_.SetSizerAndFit(column_);
  for (const auto& [label, control] : labelled_) LabelFor(label, control);
}

void OnFormOk(wxDialog& dialog, std::function<bool()> accept) {
  dialog.Bind(wxEVT_BUTTON, [&dialog, accept = std::move(accept)](wxCommandEvent& event) {
    if (event.GetId() != wxID_OK) {
      event.Skip();
      return;
    }
    // When `accept` returns false the dialog stays open with its entries. The event is not
    // skipped, so the default handling of OK cannot close it.
    if (accept()) dialog.EndModal(wxID_OK);
  });
}

}  // namespace sonavik
