/*
 * Shows the bookmarks of the current file or all of them, to jump to or remove. Fill() derives
 * shown_ from all_, and row i of the list box stands for shown_[i], so the two must change
 * together. A jump only stores the bookmark in `chosen` and ends the dialog; ShowBookmarksDialog
 * carries it out once the modal loop is over.
 */
#include "window/BookmarksDialog.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <optional>

#include "bookmarks/Bookmarks.h"
#include "i18n/Translate.h"
#include "speech/Speech.h"
#include "window/DialogAudit.h"
#include "window/DialogList.h"
#include "window/LabelFor.h"
#include "window/TranslateUi.h"
#include "window/WxText.h"

namespace sonavik {

namespace {

constexpr int kDialogId = 810;
constexpr int kListId = 811;
constexpr int kShowId = 812;

class BookmarksDialog final : public wxDialog {
 public:
  explicit BookmarksDialog(wxWindow* parent)
      : wxDialog(parent, kDialogId, Wx(Tr("Bookmarks")), wxDefaultPosition, wxSize(460, 340),
                 wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
        currentPath_(CurrentItemPath()),
        all_(ListBookmarksNewestFirst()) {
    auto* showLabel = new wxStaticText(this, wxID_ANY, "&Show:");
    show_ = new wxChoice(this, kShowId);
    show_->Append(Wx(Tr("Current file")));
    show_->Append(Wx(Tr("All bookmarks")));
    // With no current item, the first filter would have no file to match, so the dialog starts on
    // "All bookmarks". The indexes follow the order of the Append calls, and Fill() relies on 1
    // meaning all.
    show_->SetSelection(currentPath_.empty() ? 1 : 0);
    // The list has a short name; the key hint above it is its description.
    const auto [hint, list] = MakeHintedList(this, Wx(Tr("Bookmarks")),
                                             Wx(Tr("Enter = jump, Delete = remove, Escape = close")), kListId, wxLB_SINGLE);
    list_ = list;
    auto* close = new wxButton(this, wxID_CANCEL, "Close");

    auto* showRow = new wxBoxSizer(wxHORIZONTAL);
    showRow->Add(showLabel, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    showRow->Add(show_, 0);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(showRow, 0, wxALL, 8);
    column->Add(hint, 0, wxLEFT | wxRIGHT, 8);
    column->Add(list_, 1, wxEXPAND | wxALL, 8);
    column->Add(close, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    SetSizer(column);
    SetMinSize(wxSize(300, 200));
    // "&Show:" and "Close" were given in plain English and are left to this call, so it has to
    // come after the controls are made.
    TranslateWindow(this);
    SetEscapeId(wxID_CANCEL);
    LabelFor(showLabel, show_);

    show_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
      Fill();
      list_->SetFocus();
    });
    list_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { JumpSelected(); });
    keys_.On(list_, kEnterKey, Held::Anything, [this] { JumpSelected(); })
        .On(list_, kDeleteKey, Held::Anything, [this] { RemoveSelected(); });
    // Needed here because SetSelection on a wxChoice sends no event, so the handler above has not
    // run yet.
    Fill();
    list_->SetFocus();
  }

  std::optional<Bookmark> chosen;

 private:
  void Fill() {
    shown_ = BookmarksToShow(all_, currentPath_, show_->GetSelection() == 1);
    list_->Clear();
    for (const Bookmark& b : shown_) list_->Append(Wx(b.label));
    if (!shown_.empty()) list_->SetSelection(0);
  }

  void JumpSelected() {
    const int row = list_->GetSelection();
    // An empty list gives wxNOT_FOUND, so Enter does nothing there.
    if (row == wxNOT_FOUND || row >= static_cast<int>(shown_.size())) return;
    chosen = shown_[row];
    EndModal(wxID_OK);
  }

  void RemoveSelected() {
    const int row = list_->GetSelection();
    if (row == wxNOT_FOUND || row >= static_cast<int>(shown_.size())) return;
    // Copied out because the entry it comes from is erased below.
    const std::int32_t id = shown_[row].id;
    DeleteBookmark(id);  // the row goes even when the store fails
    // Fill() rebuilds from all_, so a bookmark left there would come back at the next change of
    // filter.
    std::erase_if(all_, [id](const Bookmark& b) { return b.id == id; });
    shown_.erase(shown_.begin() + row);
    list_->Delete(static_cast<unsigned>(row));
    // Keeps the position, which now holds the next bookmark. Removing row 4 of five leaves four,
    // and min(4, 3) selects row 3, the new last one.
    if (!shown_.empty()) list_->SetSelection(std::min(row, static_cast<int>(shown_.size()) - 1));
    Speak(Tr("Bookmark removed"));
  }

  ListKeys keys_{*this};
  wxChoice* show_ = nullptr;
  wxListBox* list_ = nullptr;
  // Read once at opening, so the "Current file" filter keeps meaning the same file while the
  // dialog is up.
  const std::string currentPath_;
  std::vector<Bookmark> all_;
  std::vector<Bookmark> shown_;
};

}  // namespace

void ShowBookmarksDialog(wxWindow* parent) {
  BookmarksDialog dialog(parent);
  RunModal(dialog);
  if (dialog.chosen) JumpToBookmark(*dialog.chosen);
}

}  // namespace sonavik
