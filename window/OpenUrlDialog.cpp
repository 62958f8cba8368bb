/*
 * Asks for a stream address in a modal dialog whose field starts with the clipboard's text when
 * that is a web address, and returns the typed text as UTF-8, cut to the same limit as the field.
 */
#include "window/OpenUrlDialog.h"

#include <wx/clipbrd.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>

#include "platform/Utf.h"
#include "window/DialogAudit.h"
#include "window/TextEntryDialog.h"

namespace sonavik {

namespace {

constexpr int kDialogId = 650;
constexpr int kEditId = 651;
constexpr size_t kMaxUrlChars = 2048;

wxString ClipboardUrl() {
  wxString text;
  if (wxTheClipboard->Open()) {
    if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT)) {
      wxTextDataObject data;
      if (wxTheClipboard->GetData(data)) text = data.GetText();
    }
    wxTheClipboard->Close();
  }
  const wxString lower = text.Lower();
  return lower.StartsWith("http://") || lower.StartsWith("https://") ? text : wxString();
}

}  // namespace

std::string AskForUrl(wxWindow* parent) {
  wxDialog dialog(parent, kDialogId, "Open URL");
  wxTextCtrl* edit = BuildTextEntryDialog(
      dialog, {"Enter stream &URL (http/https):", kEditId, wxEmptyString, 480, kMaxUrlChars});

  const wxString offered = ClipboardUrl();
  if (!offered.empty()) {
    edit->SetValue(offered.Left(kMaxUrlChars));
    edit->SelectAll();
  }
  edit->SetFocus();
  if (RunModal(dialog) != wxID_OK) return {};
  return TruncateUtf16Units(edit->GetValue().utf8_string(), kMaxUrlChars);
}

}  // namespace sonavik
