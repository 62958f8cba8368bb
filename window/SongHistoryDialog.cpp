/*
 * Shows the stored song titles in a list from which one can be copied or the whole history
 * cleared. The list rows and entries_ are filled together from storage and share one order, so a
 * row index leads straight to its entry. The Copy button and Ctrl+C end in the same method, and
 * clearing asks first, then reads the list again.
 */
#include "window/SongHistoryDialog.h"

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <vector>

#include "i18n/Translate.h"
#include "player/RadioFavorites.h"
#include "speech/Speech.h"
#include "storage/Database.h"
#include "window/DialogAudit.h"
#include "window/DialogList.h"
#include "window/GtkControls.h"
#include "window/TranslateUi.h"
#include "window/WxText.h"

namespace sonavik {

namespace {

constexpr int kDialogId = 991;
constexpr int kListId = 992;
constexpr int kCopyId = 993;
constexpr int kClearId = 994;

class SongHistoryDialog final : public wxDialog {
 public:
  // Controls are created in the order the Tab key visits them: list, Copy, Clear, Close. The
  // handlers capture this, which holds because the controls and keys_ belong to the dialog.
  explicit SongHistoryDialog(wxWindow* parent)
      : wxDialog(parent, kDialogId, Wx(Tr("Song History")), wxDefaultPosition, wxSize(520, 360),
                 wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    // The list has a short name; what it holds and its keys are its description.
    const auto [label, list] = MakeHintedList(this, Wx(Tr("Recent songs")),
                                              Wx(Tr("Songs captured from stream metadata. Ctrl+C = copy, Escape = close")),
                                              kListId);
    list_ = list;
    auto* copy = new wxButton(this, kCopyId, Wx(Tr("&Copy")));
    auto* clear = new wxButton(this, kClearId, Wx(Tr("C&lear")));
    auto* close = new wxButton(this, wxID_CANCEL, Wx(Tr("Close")));
    close->SetDefault();

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(copy, 0, wxRIGHT, 5);
    buttons->Add(clear);
    buttons->AddStretchSpacer();
    buttons->Add(close);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(label, 0, wxLEFT | wxRIGHT | wxTOP, 7);
    column->Add(list_, 1, wxEXPAND | wxALL, 7);
    column->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 7);
    SetSizer(column);
    SetMinSize(wxSize(300, 200));
    // Must follow SetSizer, since GrowToFit returns at once for a window without a sizer. The 520
    // by 360 size is a starting point that longer translated button texts may widen.
    GrowToFit(this);

    copy->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { CopySelected(); });
    clear->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { AskAndClear(); });
    keys_.On(nullptr, kEscapeKey, Held::Anything, [this] { EndModal(wxID_CANCEL); })
        // Consumed: the list gets no character to search with.
        .On(list_, LetterKey('C'), Held::Ctrl, [this] { CopySelected(); });
    Fill();
    list_->SetFocus();
  }

 private:
  // Both the stored entries and the visible rows are replaced here; changing one without the other
  // would make CopySelected take the wrong title.
  void Fill() {
    entries_ = ListSongHistory();
    FillListBox(list_, WxLines(entries_, SongHistoryLine), 0);
  }

  void CopySelected() {
    const int row = list_->GetSelection();
    // An empty list or no selection ends here quietly, before the index is converted to an
    // unsigned type.
    if (row == wxNOT_FOUND || row >= static_cast<int>(entries_.size())) return;
    const std::string& title = entries_[static_cast<size_t>(row)].title;
    if (title.empty() || !wxTheClipboard->Open()) return;
    // The clipboard takes ownership of the data object, so it is not deleted here. Close must
    // follow a successful Open whether or not SetData worked, or other programs could not use the
    // clipboard.
    const bool copied = wxTheClipboard->SetData(new wxTextDataObject(Wx(title)));
    wxTheClipboard->Close();
    if (copied) Speak(Tr("Song copied"));
  }

  void AskAndClear() {
    wxMessageDialog question(this, Wx(Tr("Clear all song history?")), Wx(Tr("Song History")),
                             wxYES_NO | wxICON_QUESTION);
    if (question.ShowModal() != wxID_YES) return;
    ClearSongHistory();
    // Reads storage again instead of just emptying the list, so the rows show what is really left.
    Fill();
    list_->SetFocus();
  }

  wxListBox* list_ = nullptr;
  std::vector<SongHistoryEntry> entries_;  // the rows shown, in order
  ListKeys keys_{*this};
};

}  // namespace

void ShowSongHistoryDialog(wxWindow* parent) {
  SongHistoryDialog dialog(parent);
  RunModal(dialog);
}

}  // namespace sonavik
