/*
 * Lets the user add, edit and remove global key combinations. A read-only text field turns key
 * presses into a modifier mask and a key code, and a modal dialog checks them and copies them to
 * the caller's request only on OK. The add and edit operations then pass the request to the store
 * of bindings, update the one list row concerned and report a combination that could not be
 * grabbed. Row and binding share one index, so a change has to reach the same position in both.
 */
#include "window/HotkeyDialog.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <string>

#include "hotkeys/GlobalHotkeys.h"
#include "hotkeys/KeyNames.h"
#include "i18n/Translate.h"
#include "platform/Log.h"
#include "window/DialogAudit.h"
#include "window/LabelFor.h"
#include "window/TranslateUi.h"

namespace sonavik {

namespace {

constexpr int kDialogId = 600;
constexpr int kCaptureId = 601;
constexpr int kActionId = 602;

// The capture field: any key pressed with it focused becomes the combination, shown as
// text. Tab, Shift+Tab, Enter and Escape keep their dialog meaning; Backspace or Delete
// alone clears it.
class CaptureField final : public wxTextCtrl {
 public:
  // Starts from the combination being edited, or from 0 and 0, which shows as "None". The handler
  // for key presses does not skip what it records, so the text control never acts on those keys
  // itself.
  CaptureField(wxWindow* parent, std::uint32_t modifiers, std::uint32_t vk)
      : wxTextCtrl(parent, kCaptureId, wxEmptyString, wxDefaultPosition, wxSize(260, -1), wxTE_READONLY),
        modifiers_(modifiers),
        vk_(vk) {
    Bind(wxEVT_KEY_DOWN, &CaptureField::OnKey, this);
    Bind(wxEVT_CHAR, [](wxKeyEvent& event) {  // nothing is typed into the field
      if (IsDialogKey(event)) event.Skip();  // the dialog's navigation comes from here
    });
    ShowCombination();
  }

  std::uint32_t Modifiers() const { return modifiers_; }
  std::uint32_t Vk() const { return vk_; }

 private:
  // Tab, Shift+Tab, Enter and Escape move through and close the dialog.
  static bool IsDialogKey(const wxKeyEvent& event) {
    const int code = event.GetKeyCode();
    // Shift is left out on purpose, so Shift+Tab still moves backwards. Ctrl+Tab counts as
    // modified and can be recorded as a combination.
    const bool modified = event.ControlDown() || event.AltDown() || event.MetaDown();
    return !modified && (code == WXK_TAB || code == WXK_RETURN || code == WXK_NUMPAD_ENTER || code == WXK_ESCAPE);
  }

  void OnKey(wxKeyEvent& event) {
    if (IsDialogKey(event)) {
      const int code = event.GetKeyCode();
      if (code == WXK_RETURN || code == WXK_NUMPAD_ENTER) {
        PressDefaultButton();  // the entry itself would not activate it
        return;
      }
      event.Skip();
      return;
    }
    const int code = event.GetKeyCode();
    const bool modified = event.ControlDown() || event.AltDown() || event.MetaDown();
    switch (code) {
      case WXK_SHIFT:
      case WXK_CONTROL:
      case WXK_ALT:
      case WXK_WINDOWS_LEFT:
      case WXK_WINDOWS_RIGHT:
      case WXK_CAPITAL:
      case WXK_NUMLOCK:
      case WXK_SCROLL:
        // Returning here keeps the combination shown so far while the user is still holding down
        // Ctrl or Shift for the next one.
        return;  // a modifier alone is no combination yet
      default: break;
    }
    // Only the bare key clears the field: Ctrl+Delete or Shift+Delete goes on to the lookup below
    // like other keys.
    if (!modified && !event.ShiftDown() && (code == WXK_BACK || code == WXK_DELETE)) {
      modifiers_ = 0;
      vk_ = 0;
      ShowCombination();
      return;
    }
    // On GTK the raw flags carry the hardware keycode, so the lookup goes by the physical key, not
    // by the letter the current layout gives it. A key that is not found leaves the earlier
    // combination in place.
    const std::uint32_t vk = VkOfKeycode(static_cast<int>(event.GetRawKeyFlags()));
    if (vk == 0 || vk > 0xFF) return;  // the field holds one byte of key, as stored
    vk_ = vk;
    // Ctrl+Alt+P gives MOD_CONTROL | MOD_ALT. Meta is not recorded, so Meta+P alone leaves 0 here,
    // which the dialog refuses on OK.
    modifiers_ = (event.ControlDown() ? std::uint32_t{MOD_CONTROL} : 0u) |
                 (event.AltDown() ? std::uint32_t{MOD_ALT} : 0u) | (event.ShiftDown() ? std::uint32_t{MOD_SHIFT} : 0u);
    ShowCombination();
  }

  // Sends the default button's own click event, which travels up to the dialog's button handler.
  // Enter therefore passes the same checks as a click on OK.
  void PressDefaultButton() {
    auto* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(this));
    wxWindow* button = top ? top->GetDefaultItem() : nullptr;
    if (!button) return;
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
  }

  void ShowCombination() {
    const wxString text = vk_ ? wxString::FromUTF8(HotkeyFieldText(modifiers_ & ~MOD_WIN, vk_))
                              : wxString::FromUTF8(Tr("None"));
    // ChangeValue sends no text event, which SetValue would do.
    ChangeValue(text);
    SetInsertionPointEnd();
  }

  std::uint32_t modifiers_;
  std::uint32_t vk_;
};

// The index is not checked here: callers must pass one below the number of bindings.
std::string RowText(size_t index) { return HotkeyRowText(GlobalHotkeys()[index]); }

// Speaks up for two results only and returns silently for the others. The combination is put in
// after translation, so the translated sentence must keep its "%s"; without one it is shown as it
// is.
void TellRegistration(wxWindow* owner, GrabResult result, const GlobalHotkey& binding) {
  if (result != GrabResult::kTaken && result != GrabResult::kNoSuchKey) return;
  const std::string combination = HotkeyText(binding.modifiers, binding.vk);
  std::string text = Tr(result == GrabResult::kTaken
                            ? "%s is already used by another program. The hotkey is kept, but it does nothing "
                              "until that program releases the combination."
                            : "%s cannot be registered: this keyboard has no such key.");
  if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, combination);
  LogText("HOTKEY", text);
  wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(Tr("Global Hotkeys")), wxOK | wxICON_WARNING, owner);
}

}  // namespace

bool AssignHotkeyDialog(wxWindow* owner, HotkeyRequest& request) {
  wxDialog dialog(owner, kDialogId, request.editing ? "Edit Global Hotkey" : "Add Global Hotkey");
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* grid = new wxFlexGridSizer(2, 8, 8);
  auto* hotkeyLabel = new wxStaticText(&dialog, wxID_ANY, "&Hotkey:");
  grid->Add(hotkeyLabel, 0, wxALIGN_CENTER_VERTICAL);
  auto* capture = new CaptureField(&dialog, request.modifiers, request.vk);
  grid->Add(capture, 1, wxEXPAND);
  auto* actionLabel = new wxStaticText(&dialog, wxID_ANY, "&Action:");
  grid->Add(actionLabel, 0, wxALIGN_CENTER_VERTICAL);
  auto* actions = new wxChoice(&dialog, kActionId);
  // Appended in action order, so the selected position is the action number itself, which is read
  // back after OK.
  for (int i = 0; i < kHotkeyActionCount; ++i) actions->Append(wxString::FromUTF8(HotkeyActionAt(i).name));
  // An action outside the list falls back to the first one: -1 selects entry 0.
  actions->SetSelection(request.action >= 0 && request.action < kHotkeyActionCount ? request.action : 0);
  grid->Add(actions, 1, wxEXPAND);
  grid->AddGrowableCol(1);
  sizer->Add(grid, 1, wxEXPAND | wxALL, 10);
  sizer->Add(dialog.CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
  dialog.SetSizerAndFit(sizer);
  TranslateWindow(&dialog);
  LabelFor(hotkeyLabel, capture);
  LabelFor(actionLabel, actions);
  dialog.SetTitle(request.editing ? "Edit Global Hotkey" : "Add Global Hotkey");

  // An OK that is not skipped leaves the dialog open, which is how the two checks below hold the
  // user there. Since the default handling never runs for OK, EndModal has to be called by hand.
  dialog.Bind(wxEVT_BUTTON, [&](wxCommandEvent& event) {
    if (event.GetId() != wxID_OK) {
      event.Skip();
      return;
    }
    if (capture->Vk() == 0) {
      wxMessageBox("Please enter a hotkey.", "Error", wxOK | wxICON_WARNING, &dialog);
      capture->SetFocus();
      return;
    }
    // MOD_WIN does not count as the required modifier.
    if ((capture->Modifiers() & (MOD_CONTROL | MOD_ALT | MOD_SHIFT)) == 0) {
      wxMessageBox("Global hotkeys require at least one modifier key (Ctrl, Alt, or Shift).", "Error",
                   wxOK | wxICON_WARNING, &dialog);
      capture->SetFocus();
      return;
    }
    dialog.EndModal(wxID_OK);
  });

  // While the user presses combinations the player's own grabs would take them first.
  UnregisterGlobalHotkeys();
  capture->SetFocus();
  const bool ok = RunModal(dialog) == wxID_OK;
  // Runs before the result is looked at, so Cancel brings the grabs back too. The new combination
  // is not among them yet: the caller adds or edits it afterwards.
  RegisterGlobalHotkeys();
  if (!ok) return false;
  // The dialog lives on this stack frame, so its controls can still be read after the modal loop
  // has ended.
  request.modifiers = capture->Modifiers();
  request.vk = capture->Vk();
  request.action = actions->GetSelection();
  return true;
}

// Unlike the operations below, this one needs a list that is not null.
void FillHotkeyList(wxListBox* list) {
  list->Clear();
  for (size_t i = 0; i < GlobalHotkeys().size(); ++i) list->Append(wxString::FromUTF8(RowText(i)));
}

void AddHotkey(wxWindow* owner, wxListBox* list) {
  HotkeyRequest request;
  if (!AssignHotkeyDialog(owner, request)) return;
  const GrabResult result = AddGlobalHotkey(request.modifiers, request.vk, request.action);
  // Relies on the new binding being the last one, also when its grab failed; the row is appended
  // to match.
  const size_t index = GlobalHotkeys().size() - 1;
  if (list) list->Append(wxString::FromUTF8(RowText(index)));
  TellRegistration(owner, result, GlobalHotkeys()[index]);
}

void EditHotkey(wxWindow* owner, wxListBox* list, int index) {
  if (index < 0 || static_cast<size_t>(index) >= GlobalHotkeys().size()) return;
  const GlobalHotkey& binding = GlobalHotkeys()[index];
  // The values are copied before the dialog opens, so Cancel leaves the binding as it was.
  HotkeyRequest request{binding.modifiers, binding.vk, binding.action, true};
  if (!AssignHotkeyDialog(owner, request)) return;
  const GrabResult result = EditGlobalHotkey(index, request.modifiers, request.vk, request.action);
  if (list && static_cast<unsigned>(index) < list->GetCount()) {
    list->SetString(index, wxString::FromUTF8(RowText(index)));
    list->SetSelection(index);
  }
  TellRegistration(owner, result, GlobalHotkeys()[index]);
}

void RemoveHotkey(wxListBox* list, int index) {
  if (index < 0 || static_cast<size_t>(index) >= GlobalHotkeys().size()) return;
  RemoveGlobalHotkey(index);
  if (!list || static_cast<unsigned>(index) >= list->GetCount()) return;
  list->Delete(index);
  // Selects the row that moved up into the gap, or the last one: removing row 2 of three leaves
  // two rows, and min(2, 1) selects row 1.
  if (list->GetCount() > 0) list->SetSelection(std::min<int>(index, static_cast<int>(list->GetCount()) - 1));
}

// Failures carry only an id, so the binding is searched for to name its keys. They go to the log,
// without the message box that adding and editing show.
void SetHotkeysEnabledFromPage(bool on) {
  for (const HotkeyFailure& failure : SetHotkeysEnabled(on)) {
    for (const GlobalHotkey& binding : GlobalHotkeys()) {
      if (binding.id == failure.id) LogText("HOTKEY", HotkeyText(binding.modifiers, binding.vk) + " not registered");
    }
  }
}

}  // namespace sonavik
