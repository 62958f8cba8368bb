/*
 * Offers the current position in a modal one-field dialog and turns the text the user leaves there
 * into seconds.
 */
#include "window/JumpToTimeDialog.h"

#include <wx/dialog.h>
#include <wx/textctrl.h>

#include "playback/Seeking.h"
#include "playback/Transport.h"
#include "window/DialogAudit.h"
#include "window/TextEntryDialog.h"

namespace sonavik {

namespace {

constexpr int kDialogId = 660;
constexpr int kEditId = 661;
constexpr unsigned long kMaxTimeChars = 64;

}  // namespace

double AskForJumpTime(wxWindow* parent, double currentSeconds) {
  wxDialog dialog(parent, kDialogId, "Jump to Time");
  wxTextCtrl* edit = BuildTextEntryDialog(dialog, {"Enter &time (mm:ss or hh:mm:ss):", kEditId,
                                                   wxString::FromUTF8(FormatTimeText(currentSeconds)), 240,
                                                   kMaxTimeChars});

  edit->SelectAll();
  edit->SetFocus();
  // Position 0 is a valid answer, so Cancel needs a negative one: the caller seeks only when the
  // result is 0 or more.
  if (RunModal(dialog) != wxID_OK) return -1.0;
  return ParseJumpTime(edit->GetValue().utf8_string());
}

}  // namespace sonavik
