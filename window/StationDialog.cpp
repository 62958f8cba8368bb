/*
 * Runs one form, a name and a stream address, for both adding and editing a station. Adding checks
 * the fields and stores the favourite while the dialog is still open, so a refusal lets the user
 * correct the input. Editing stores nothing and hands the texts back through its reference
 * parameters. Both read the fields through Name and Url, which apply the length limits.
 */
#include "window/StationDialog.h"

#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include "i18n/Translate.h"
#include "platform/Utf.h"
#include "storage/Database.h"
#include "window/DialogAudit.h"
#include "window/FieldForm.h"
#include "window/WxText.h"

namespace sonavik {

namespace {

constexpr int kDialogId = 860;
constexpr int kNameId = 861;
constexpr int kUrlId = 862;

struct Limits {
  unsigned long name;  // characters
  unsigned long url;
};
// Editing allows longer texts than adding; the same limits serve the input fields and the cut made
// on reading.
constexpr Limits kAddLimits{255, 511};
constexpr Limits kEditLimits{511, 4095};
constexpr int kFieldWidth = 420;  // pixels

class StationDialog final : public wxDialog {
 public:
  StationDialog(wxWindow* parent, const std::string& caption, Limits limits, const std::string& name,
                const std::string& url)
      : wxDialog(parent, kDialogId, Wx(caption)), limits_(limits) {
    FieldForm form(*this);
    name_ = form.AddField(Wx(Tr("Station &name:")), {kNameId, Wx(name), kFieldWidth, limits.name});
    url_ = form.AddField(Wx(Tr("Stream &URL:")), {kUrlId, Wx(url), kFieldWidth, limits.url});
    form.AddNote(Wx(Tr("(e.g., http://stream.example.com:8000/live.mp3)")));
    form.Finish();
    name_->SetFocus();
  }

  // Cuts the text again on reading, counted in UTF-16 units, where a character outside the basic
  // plane takes two: 200 emoji make 400 units, over the limit of 255 for a new name.
  std::string Name() const { return TruncateUtf16Units(name_->GetValue().utf8_string(), limits_.name); }
  std::string Url() const { return TruncateUtf16Units(url_->GetValue().utf8_string(), limits_.url); }
  wxTextCtrl* NameField() const { return name_; }
  wxTextCtrl* UrlField() const { return url_; }

 private:
  Limits limits_;
  wxTextCtrl* name_ = nullptr;
  wxTextCtrl* url_ = nullptr;
};

void Warn(wxWindow* parent, const std::string& text, long icon) {
  wxMessageDialog box(parent, Wx(text), Wx(Tr("Add Station")), wxOK | icon);
  box.ShowModal();
}

}  // namespace

std::int32_t ShowAddStationDialog(wxWindow* parent, const std::string& url) {
  StationDialog dialog(parent, Tr("Add Radio Station"), kAddLimits, {}, url);
  std::int32_t added = -1;
  // Set before RunModal, as it runs when OK is pressed. Returning false keeps the dialog open;
  // true lets it close with wxID_OK. The captured locals outlive the modal run.
  OnFormOk(dialog, [&] {
    const std::string name = dialog.Name();
    const std::string address = dialog.Url();
    if (name.empty()) {
      Warn(&dialog, Tr("Please enter a station name."), wxICON_WARNING);
      dialog.NameField()->SetFocus();
      return false;
    }
    if (address.empty()) {
      Warn(&dialog, Tr("Please enter a stream URL."), wxICON_WARNING);
      dialog.UrlField()->SetFocus();
      return false;
    }
    added = AddRadioFavorite(name, address);
    // Zero or a negative id counts as failure. Resetting to -1 keeps such a value from reaching
    // the caller.
    if (added <= 0) {
      added = -1;
      Warn(&dialog, Tr("Failed to add station."), wxICON_ERROR);
      return false;
    }
    return true;
  });
  return RunModal(dialog) == wxID_OK ? added : -1;
}

// On cancel it returns before the assignments, so the caller's name and url stay untouched.
bool ShowEditStationDialog(wxWindow* parent, std::string& name, std::string& url) {
  StationDialog dialog(parent, Tr("Edit Station"), kEditLimits, name, url);
  dialog.NameField()->SelectAll();
  if (RunModal(dialog) != wxID_OK) return false;
  name = dialog.Name();
  url = dialog.Url();
  return true;
}

}  // namespace sonavik
