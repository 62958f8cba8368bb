/*
 * Asks for a sleep time in a modal list and turns the chosen row into a number for the caller. Row
 * texts and their values are filled side by side, so the row index read after the dialog closes
 * picks the value. Closing without OK gives kSleepChoiceNone.
 */
#include "window/SleepTimerDialog.h"

#include <wx/dialog.h>
#include <wx/listbox.h>

#include <vector>

#include "i18n/Translate.h"
#include "window/DialogAudit.h"
#include "window/FieldForm.h"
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
  FieldForm form(dialog);
  wxListBox* list = form.AddControl(
      "&Pause playback after:",
      [&texts](wxWindow* parent) {
        return new wxListBox(parent, kListId, wxDefaultPosition, wxSize(260, 150), texts, wxLB_SINGLE);
      },
      1);
  list->SetSelection(0);
  form.Finish();
  TranslateWindow(&dialog);
  // Enter or a double click on a row chooses it, as OK does.
  list->Bind(wxEVT_LISTBOX_DCLICK, [&dialog](wxCommandEvent&) { dialog.EndModal(wxID_OK); });
  list->SetFocus();
  if (RunModal(dialog) != wxID_OK) return kSleepChoiceNone;
  const int row = list->GetSelection();
  // With the timer running, the cancel row comes first and shifts the times down by one: row 2
  // gives 30, while without it row 2 gives 45. No selection is -1 and fails the range check.
  return row >= 0 && row < static_cast<int>(values.size()) ? values[row] : kSleepChoiceNone;
}

}  // namespace sonavik
