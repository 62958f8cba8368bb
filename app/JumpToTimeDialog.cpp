/*
 * Asks for a playback position in a modal dialog and returns it as a number. The edit field starts
 * with the current position as text from FormatTimeText, and on OK whatever it then holds goes
 * through ParseJumpTime.
 */
#include "app/JumpToTimeDialog.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/TranslateUi.h"
#include "playback/Seeking.h"
#include "playback/Transport.h"

namespace sonavik {

namespace {

constexpr int kDialogId = 660;
constexpr int kEditId = 661;
constexpr unsigned long kMaxTimeChars = 64;

}  // namespace

// Returns -1.0 when the dialog ends with anything but OK, so a caller has to check for that before
// using the result.
double AskForJumpTime(wxWindow* parent, double currentSeconds) {
  wxDialog dialog(parent, kDialogId, "Jump to Time");
  auto* label = new wxStaticText(&dialog, wxID_ANY, "Enter &time (mm:ss or hh:mm:ss):");
  auto* edit = new wxTextCtrl(&dialog, kEditId, wxString::FromUTF8(FormatTimeText(currentSeconds)),
                              wxDefaultPosition, wxSize(240, -1));
  edit->SetMaxLength(kMaxTimeChars);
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

  // With the old time selected, the first typed character replaces it.
  edit->SelectAll();
  edit->SetFocus();
  if (dialog.ShowModal() != wxID_OK) return -1.0;
  return ParseJumpTime(edit->GetValue().utf8_string());
}

}  // namespace sonavik
