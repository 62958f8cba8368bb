#include "window/AddPodcastDialog.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "i18n/Translate.h"
#include "platform/Utf.h"
#include "player/RadioFavorites.h"
#include "window/DialogAudit.h"
#include "window/WxText.h"

namespace sonavik {

namespace {

constexpr int kDialogId = 970;
constexpr int kUrlId = 972;
constexpr int kUserId = 973;
constexpr int kPasswordId = 974;

constexpr unsigned long kMaxUrlChars = 511;
constexpr unsigned long kMaxCredentialChars = 127;

class AddPodcastDialog final : public wxDialog {
 public:
  explicit AddPodcastDialog(wxWindow* parent) : wxDialog(parent, kDialogId, Wx(Tr("Add Podcast"))) {
    auto* urlLabel = new wxStaticText(this, wxID_ANY, Wx(Tr("Feed &URL:")));
    url_ = new wxTextCtrl(this, kUrlId, wxEmptyString, wxDefaultPosition, wxSize(420, -1));
    auto* example = new wxStaticText(this, wxID_ANY, Wx(Tr("(RSS feed URL, e.g., https://example.com/feed.xml)")));
    auto* userLabel = new wxStaticText(this, wxID_ANY, Wx(Tr("&Username:")));
    user_ = new wxTextCtrl(this, kUserId, wxEmptyString, wxDefaultPosition, wxSize(420, -1));
    auto* passwordLabel = new wxStaticText(this, wxID_ANY, Wx(Tr("&Password:")));
    password_ = new wxTextCtrl(this, kPasswordId, wxEmptyString, wxDefaultPosition, wxSize(420, -1), wxTE_PASSWORD);
    auto* note = new wxStaticText(this, wxID_ANY, Wx(Tr("(Leave blank if feed doesn't require authentication)")));
    url_->SetMaxLength(kMaxUrlChars);
    user_->SetMaxLength(kMaxCredentialChars);
    password_->SetMaxLength(kMaxCredentialChars);
    auto* ok = new wxButton(this, wxID_OK, Wx(Tr("OK")));
    auto* cancel = new wxButton(this, wxID_CANCEL, Wx(Tr("Cancel")));
    ok->SetDefault();

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(ok, 0, wxRIGHT, 8);
    buttons->Add(cancel);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(urlLabel, 0, wxLEFT | wxRIGHT | wxTOP, 12);
    column->Add(url_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
    column->Add(example, 0, wxLEFT | wxRIGHT | wxTOP, 12);
    column->Add(userLabel, 0, wxLEFT | wxRIGHT | wxTOP, 12);
    column->Add(user_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
    column->Add(passwordLabel, 0, wxLEFT | wxRIGHT | wxTOP, 12);
    column->Add(password_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
    column->Add(note, 0, wxLEFT | wxRIGHT | wxTOP, 12);
    column->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 12);
    SetSizerAndFit(column);
    url_->SetFocus();

    Bind(wxEVT_BUTTON, &AddPodcastDialog::OnButton, this);
  }

  FeedAddress Values() const {
    return {TrimSpacesAndTabs(TruncateUtf16Units(url_->GetValue().utf8_string(), kMaxUrlChars)),
            TruncateUtf16Units(user_->GetValue().utf8_string(), kMaxCredentialChars),
            TruncateUtf16Units(password_->GetValue().utf8_string(), kMaxCredentialChars)};
  }

 private:
  void OnButton(wxCommandEvent& event) {
    if (event.GetId() != wxID_OK) {
      event.Skip();
      return;
    }
    if (Values().url.empty()) {
      wxMessageDialog box(this, Wx(Tr("Please enter a feed URL.")), Wx(Tr("Add Podcast")), wxOK | wxICON_WARNING);
      box.ShowModal();
      url_->SetFocus();
      return;
    }
    EndModal(wxID_OK);
  }

  wxTextCtrl* url_ = nullptr;
  wxTextCtrl* user_ = nullptr;
  wxTextCtrl* password_ = nullptr;
};

}  // namespace

bool ShowAddPodcastDialog(wxWindow* parent, FeedAddress& address) {
  AddPodcastDialog dialog(parent);
  if (RunModal(dialog) != wxID_OK) return false;
  address = dialog.Values();
  return true;
}

}  // namespace sonavik
