#include "window/SleepTimerDialog.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <vector>

#include "i18n/Translate.h"
#include "window/DialogAudit.h"
#include "window/LabelFor.h"
#include "window/TranslateUi.h"

namespace sonavik {

namespace {

constexpr int kDialogId = 826;
constexpr int kListId = 827;

struct Option {
  const char* text;
  int value;
};

constexpr Option kOptions[] = {{"15 minutes", 15}, {"30 minutes", 30}, {"45 minutes", 45},
                               {"60 minutes", 60}, {"90 minutes", 90}, {"End of current item", 0}};

}  // namespace

int AskForSleepTimer(wxWindow* parent, bool running) {
  wxDialog dialog(parent, kDialogId, "Sleep Timer");
  std::vector<int> values;
  wxArrayString texts;
  if (running) {
    texts.Add(wxString::FromUTF8(Tr("Cancel the sleep timer")));
    values.push_back(kSleepChoiceCancel);
  }
  for (const Option& option : kOptions) {
    texts.Add(wxString::FromUTF8(Tr(option.text)));
    values.push_back(option.value);
  }
  auto* label = new wxStaticText(&dialog, wxID_ANY, "&Pause playback after:");
  auto* list = new wxListBox(&dialog, kListId, wxDefaultPosition, wxSize(260, 150), texts, wxLB_SINGLE);
  list->SetSelection(0);
  auto* ok = new wxButton(&dialog, wxID_OK, "OK");
  auto* cancel = new wxButton(&dialog, wxID_CANCEL, "Cancel");
  ok->SetDefault();
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(ok, 0, wxRIGHT, 8);
  buttons->Add(cancel);
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(label, 0, wxLEFT | wxRIGHT | wxTOP, 12);
  column->Add(list, 1, wxEXPAND | wxALL, 12);
  column->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 12);
  dialog.SetSizerAndFit(column);
  TranslateWindow(&dialog);
  LabelFor(label, list);
  // Enter or a double click on a row chooses it, as OK does.
  list->Bind(wxEVT_LISTBOX_DCLICK, [&dialog](wxCommandEvent&) { dialog.EndModal(wxID_OK); });
  list->SetFocus();
  if (RunModal(dialog) != wxID_OK) return kSleepChoiceNone;
  const int row = list->GetSelection();
  return row >= 0 && row < static_cast<int>(values.size()) ? values[row] : kSleepChoiceNone;
}

}  // namespace sonavik
