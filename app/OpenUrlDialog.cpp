/*
 * Asks for a stream address in a modal dialog and returns it as UTF-8, or an empty string when the
 * dialog is not confirmed. ClipboardUrl supplies the starting text if the clipboard holds a web
 * address.
 */
#include "app/OpenUrlDialog.h"

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/TranslateUi.h"
#include "platform/Utf.h"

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
  auto* label = new wxStaticText(&dialog, wxID_ANY, "Enter stream &URL (http/https):");
  auto* edit = new wxTextCtrl(&dialog, kEditId, wxEmptyString, wxDefaultPosition, wxSize(480, -1));
  edit->SetMaxLength(kMaxUrlChars);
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

  const wxString offered = ClipboardUrl();
  if (!offered.empty()) {
    edit->SetValue(offered.Left(kMaxUrlChars));
    edit->SelectAll();
  }
  edit->SetFocus();
  if (dialog.ShowModal() != wxID_OK) return {};
  // A character above U+FFFF takes two UTF-16 units, so 2048 of them would be 4096 units; the
  // field's limit alone may not hold the result to kMaxUrlChars units.
  return TruncateUtf16Units(edit->GetValue().utf8_string(), kMaxUrlChars);
}

}  // namespace sonavik
