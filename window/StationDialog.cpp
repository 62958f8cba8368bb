#include "window/StationDialog.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "i18n/Translate.h"
#include "platform/Utf.h"
#include "storage/Database.h"
#include "window/DialogAudit.h"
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
constexpr Limits kAddLimits{255, 511};
constexpr Limits kEditLimits{511, 4095};

class StationDialog final : public wxDialog {
 public:
  StationDialog(wxWindow* parent, const std::string& caption, Limits limits, const std::string& name,
                const std::string& url)
      : wxDialog(parent, kDialogId, Wx(caption)), limits_(limits) {
    auto* nameLabel = new wxStaticText(this, wxID_ANY, Wx(Tr("Station &name:")));
    name_ = new wxTextCtrl(this, kNameId, Wx(name), wxDefaultPosition, wxSize(420, -1));
    auto* urlLabel = new wxStaticText(this, wxID_ANY, Wx(Tr("Stream &URL:")));
    url_ = new wxTextCtrl(this, kUrlId, Wx(url), wxDefaultPosition, wxSize(420, -1));
    auto* example = new wxStaticText(this, wxID_ANY, Wx(Tr("(e.g., http://stream.example.com:8000/live.mp3)")));
    name_->SetMaxLength(limits.name);
    url_->SetMaxLength(limits.url);
    auto* ok = new wxButton(this, wxID_OK, Wx(Tr("OK")));
    auto* cancel = new wxButton(this, wxID_CANCEL, Wx(Tr("Cancel")));
    ok->SetDefault();

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(ok, 0, wxRIGHT, 8);
    buttons->Add(cancel);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(nameLabel, 0, wxLEFT | wxRIGHT | wxTOP, 12);
    column->Add(name_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
    column->Add(urlLabel, 0, wxLEFT | wxRIGHT | wxTOP, 12);
    column->Add(url_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
    column->Add(example, 0, wxLEFT | wxRIGHT | wxTOP, 12);
    column->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 12);
    SetSizerAndFit(column);
    name_->SetFocus();
  }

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
  dialog.Bind(wxEVT_BUTTON, [&](wxCommandEvent& event) {
    if (event.GetId() != wxID_OK) {
      event.Skip();
      return;
    }
    const std::string name = dialog.Name();
    const std::string address = dialog.Url();
    if (name.empty()) {
      Warn(&dialog, Tr("Please enter a station name."), wxICON_WARNING);
      dialog.NameField()->SetFocus();
      return;
    }
    if (address.empty()) {
      Warn(&dialog, Tr("Please enter a stream URL."), wxICON_WARNING);
      dialog.UrlField()->SetFocus();
      return;
    }
    added = AddRadioFavorite(name, address);
    if (added <= 0) {
      added = -1;
      Warn(&dialog, Tr("Failed to add station."), wxICON_ERROR);
      return;
    }
    dialog.EndModal(wxID_OK);
  });
  return RunModal(dialog) == wxID_OK ? added : -1;
}

bool ShowEditStationDialog(wxWindow* parent, std::string& name, std::string& url) {
  StationDialog dialog(parent, Tr("Edit Station"), kEditLimits, name, url);
  dialog.NameField()->SelectAll();
  if (RunModal(dialog) != wxID_OK) return false;
  name = dialog.Name();
  url = dialog.Url();
  return true;
}

}  // namespace sonavik
