// A window holding what the Options dialog's "Global Hotkeys" page holds (list 540 and the
// Add button), for the end-to-end test of the Assign Global Hotkey dialog:
//   hotkey_dialog_host SETTINGS_FILE
// The bindings are read from and saved to SETTINGS_FILE; the global keys are taken on the
// display, as the player takes them.
#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <memory>

#include "hotkeys/GlobalHotkeys.h"
#include "i18n/Translate.h"
#include "platform/Hotkeys.h"
#include "storage/Settings.h"
#include "window/HotkeyDialog.h"

namespace sonavik {
namespace {

class HostApp final : public wxApp {
 public:
  bool OnInit() override {
    if (argc < 2) return false;
    RegisterAllTexts();
    SetSettingsPath(argv[1].utf8_string());
    LoadHotkeys();
    std::string problem;
    grabber_ = OpenX11KeyGrabber([](int) {}, &problem);
    if (grabber_) {
      KeyGrabber* keys = grabber_.get();
      InstallKeyboardLayout({[keys](int keycode) { return keys->KeysymAt(keycode); },
                             [keys](std::uint32_t keysym) { return keys->KeycodeOf(keysym); }});
      InstallKeyGrabber(keys);
      RegisterGlobalHotkeys();
    }
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Hotkey host");
    auto* panel = new wxPanel(frame);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(panel, wxID_ANY, "Global hotkeys:"), 0, wxALL, 5);
    auto* list = new wxListBox(panel, 540, wxDefaultPosition, wxSize(300, 120));
    sizer->Add(list, 1, wxEXPAND | wxALL, 5);
    auto* add = new wxButton(panel, 541, "&Add...");
    sizer->Add(add, 0, wxALL, 5);
    panel->SetSizer(sizer);
    FillHotkeyList(list);
    add->Bind(wxEVT_BUTTON, [frame, list](wxCommandEvent&) { AddHotkey(frame, list); });
    frame->Show();
    add->SetFocus();
    return true;
  }

  int OnExit() override {
    UnregisterGlobalHotkeys();
    InstallKeyGrabber(nullptr);
    InstallKeyboardLayout({});
    grabber_.reset();
    return wxApp::OnExit();
  }

 private:
  std::unique_ptr<KeyGrabber> grabber_;
};

}  // namespace
}  // namespace sonavik

wxIMPLEMENT_APP(sonavik::HostApp);
