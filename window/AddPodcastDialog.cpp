/*
 * Asks for a feed address with an optional login and hands the values back. Accept() decides
 * whether OK may close the dialog; after wxID_OK the caller's `address` is filled from Values(),
 * and on cancel it stays untouched.
 */
#include "window/AddPodcastDialog.h"

#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include "i18n/Translate.h"
#include "platform/Utf.h"
#include "player/RadioFavorites.h"
#include "window/DialogAudit.h"
#include "window/FieldForm.h"
#include "window/WxText.h"

namespace sonavik {

namespace {

constexpr int kDialogId = 970;
constexpr int kUrlId = 972;
constexpr int kUserId = 973;
constexpr int kPasswordId = 974;

// These limits are given to the fields and applied again when the values are read.
constexpr unsigned long kMaxUrlChars = 511;
constexpr unsigned long kMaxCredentialChars = 127;
constexpr int kFieldWidth = 420;  // pixels

class AddPodcastDialog final : public wxDialog {
 public:
  explicit AddPodcastDialog(wxWindow* parent) : wxDialog(parent, kDialogId, Wx(Tr("Add Podcast"))) {
    FieldForm form(*this);
    url_ = form.AddField(Wx(Tr("Feed &URL:")), {kUrlId, wxEmptyString, kFieldWidth, kMaxUrlChars});
    form.AddNote(Wx(Tr("(RSS feed URL, e.g., https://example.com/feed.xml)")));
    user_ = form.AddField(Wx(Tr("&Username:")), {kUserId, wxEmptyString, kFieldWidth, kMaxCredentialChars});
    password_ = form.AddField(Wx(Tr("&Password:")),
                              {kPasswordId, wxEmptyString, kFieldWidth, kMaxCredentialChars, wxTE_PASSWORD});
    form.AddNote(Wx(Tr("(Leave blank if feed doesn't require authentication)")));
    form.Finish();
    url_->SetFocus();
    OnFormOk(*this, [this] { return Accept(); });
  }

  // Only the address is trimmed, since a space may be part of a name or password. Cutting comes
  // before trimming, so leading blanks count towards the 511.
  FeedAddress Values() const {
    return {TrimSpacesAndTabs(TruncateUtf16Units(url_->GetValue().utf8_string(), kMaxUrlChars)),
            TruncateUtf16Units(user_->GetValue().utf8_string(), kMaxCredentialChars),
            TruncateUtf16Units(password_->GetValue().utf8_string(), kMaxCredentialChars)};
  }

 private:
  // An empty address is refused and the field takes the focus again.
  bool Accept() {
    // Tests the trimmed address, so a field holding only spaces is refused as well.
    if (!Values().url.empty()) return true;
    wxMessageDialog box(this, Wx(Tr("Please enter a feed URL.")), Wx(Tr("Add Podcast")), wxOK | wxICON_WARNING);
    box.ShowModal();
    url_->SetFocus();
    return false;
  }

  // The three controls are child windows, which wxWidgets destroys with the dialog; they are not
  // deleted here.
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
