/*
 * Shows the stored events in a modal list and lets the user switch, remove, add or edit them. Each
 * action changes the storage first and, only when that succeeded, reads the whole list again
 * through Fill, so the box and events_ always come from the same reading. The editor for Add and
 * Edit saves by itself and only reports whether it did.
 */
#include "window/SchedulerDialog.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "i18n/Translate.h"
#include "speech/Speech.h"
#include "window/DialogAudit.h"
#include "window/DialogList.h"
#include "window/TranslateUi.h"
#include "window/WxText.h"

namespace sonavik {

namespace {

// Window ids, as the event editor's (880) are given.
enum ControlId : int {
  kDialogId = 870,
  kListId = 871,
  kAddId = 872,
  kEditId = 873,
};

class SchedulerDialog final : public wxDialog {
 public:
  explicit SchedulerDialog(wxWindow* parent)
      : wxDialog(parent, kDialogId, "Scheduler", wxDefaultPosition, wxSize(520, 340),
                 wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    // The list has a short name; the key hint above it is its description.
    const auto [hint, list] = MakeHintedList(this, Wx(Tr("Scheduled events")),
                                             Wx(Tr("Enter = toggle, Delete = remove, Escape = close")),
                                             kListId, wxLB_SINGLE);
    list_ = list;
    auto* add = new wxButton(this, kAddId, "&Add...");
    auto* edit = new wxButton(this, kEditId, "&Edit...");
    // The cancel id lets the standard dialog handling close the window; SetEscapeId below ties
    // Escape to the same button.
    auto* close = new wxButton(this, wxID_CANCEL, "Close");

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(add, 0, wxRIGHT, 6);
    buttons->Add(edit, 0);
    buttons->AddStretchSpacer();
    buttons->Add(close, 0);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(hint, 0, wxLEFT | wxRIGHT | wxTOP, 8);
    column->Add(list_, 1, wxEXPAND | wxALL, 8);
    column->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    SetSizer(column);
    SetMinSize(wxSize(300, 200));
    SetEscapeId(wxID_CANCEL);

    add->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Add(); });
    edit->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Edit(); });
    list_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { Toggle(); });
    keys_.On(list_, kEnterKey, Held::Anything, [this] { Toggle(); })
        .On(list_, kDeleteKey, Held::Anything, [this] { Remove(); });

    Fill(0);
    // Runs once all controls exist, since the title and the buttons were given plain English
    // texts.
    TranslateWindow(this);
    list_->SetFocus();
  }

 private:
  // Reads the events again and selects `row` (kept within the list); nothing when empty.
  void Fill(int row) {
    events_ = ListScheduledEvents();
    list_->Clear();
    for (const ScheduledEvent& e : events_) list_->Append(Wx(e.label));
    // Removing the last of three events calls Fill(2) with two left, and the clamp gives row 1.
    // The test for an empty list is needed because the upper bound would be -1, below the lower
    // one.
    if (!events_.empty()) list_->SetSelection(std::clamp(row, 0, static_cast<int>(events_.size()) - 1));
  }

  int Selected() const {
    const int row = list_->GetSelection();
    return row >= 0 && row < static_cast<int>(events_.size()) ? row : -1;
  }

  void Toggle() {
    const int row = Selected();
    if (row < 0) return;
    // The new state is the opposite of the one last read, and it is spoken only after it was
    // stored.
    const bool enabled = !events_[row].enabled;
    if (!SetScheduledEventEnabled(events_[row].id, enabled)) return;
    Speak(Tr(enabled ? "Enabled" : "Disabled"));
    Fill(row);
  }

  void Remove() {
    const int row = Selected();
    if (row < 0) return;
    if (!DeleteScheduledEvent(events_[row].id)) return;
    Speak(Tr("Schedule removed"));
    Fill(row);
  }

  void Add() {
    if (!EditScheduledEvent(this, std::nullopt)) return;
    // Selected still refers to the old list here, so the former row stays selected; an empty list
    // gives -1, and the first event is selected instead.
    Fill(Selected() < 0 ? 0 : Selected());
    Speak(Tr("Schedule added"));
    list_->SetFocus();
  }

  void Edit() {
    const int row = Selected();
    if (row < 0) {
      Speak(Tr("No schedule selected"));
      return;
    }
    if (!EditScheduledEvent(this, events_[row])) return;
    Fill(row);
    Speak(Tr("Schedule updated"));
    list_->SetFocus();
  }

  ListKeys keys_{*this};
  wxListBox* list_ = nullptr;
  // Row i of list_ shows events_[i]; Selected checks the range before the other methods use a row
  // as an index.
  std::vector<ScheduledEvent> events_;
};

}  // namespace

void ShowSchedulerDialog(wxWindow* parent) {
  SchedulerDialog dialog(parent);
  RunModal(dialog);
}

}  // namespace sonavik
