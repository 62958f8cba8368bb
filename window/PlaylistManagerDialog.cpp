/*
 * Presents the playlist in a modal dialog and turns keys and buttons into edits of it. The rows
 * are drawn from a copy of the items. A list command first compares that copy with the live
 * playlist, then edits the playlist, and Fill takes a new copy and places the selection. Playback
 * reaches the open dialog through a pointer that is set only while the dialog runs. Saving writes
 * the live playlist, not the copy.
 */
#include "window/PlaylistManagerDialog.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/dataview.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "i18n/Translate.h"
#include "platform/Log.h"
#include "platform/UiFacade.h"
#include "playlist/Playlist.h"
#include "playlist/PlaylistEdit.h"
#include "playlist/PlaylistFiles.h"
#include "speech/Speech.h"
#include "storage/Settings.h"
#include "window/ClipboardRead.h"
#include "window/DialogAudit.h"
#include "window/SavePath.h"
#include "window/TranslateUi.h"
#include "window/WxText.h"

namespace sonavik {

namespace {

constexpr int kDialogId = 930;
constexpr int kListId = 931;
constexpr int kSaveId = 932;

// The rows as the list asks for them: only rows on screen are ever made, so a list of
// 100,000 items opens as fast as one of ten.
class PlaylistRows final : public wxDataViewVirtualListModel {
 public:
  // Refers to the caller's vector instead of copying it, so Fill can replace the contents in
  // place. The model starts with no rows; Reset tells it the real count.
  explicit PlaylistRows(const std::vector<std::string>& items) : wxDataViewVirtualListModel(0), items_(items) {}
  unsigned GetColumnCount() const override { return 1; }
  wxString GetColumnType(unsigned) const override { return "string"; }
  void GetValueByRow(wxVariant& value, unsigned row, unsigned) const override {
    // The list may still ask for an old row after the items shrink and before Reset: with 5 items
    // cut to 3, row 4 gives empty text instead of reading past the end.
    value = row < items_.size() ? Wx(PlaylistRowText(row, items_[row])) : wxString();
  }
  bool SetValueByRow(const wxVariant&, unsigned, unsigned) override { return false; }

 private:
  const std::vector<std::string>& items_;  // the dialog's copy of the playlist
};

class PlaylistManagerDialog final : public wxDialog {
 public:
  explicit PlaylistManagerDialog(wxWindow* parent)
      : wxDialog(parent, kDialogId, Wx(Tr("Playlist Manager")), wxDefaultPosition, wxSize(500, 400),
                 wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    list_ = new wxDataViewCtrl(this, kListId, wxDefaultPosition, wxDefaultSize, wxDV_MULTIPLE | wxDV_NO_HEADER);
    // The key hint shows above the list and is its description; the list's name is short.
    // Made after the list, so the toolkit does not take it for the list's label.
    const wxString keys =
        Wx(Tr("Alt+Up/Down: Move  |  Delete: Remove  |  Enter: Play  |  Ctrl+V: Paste  |  Esc: Close"));
    auto* hint = new wxStaticText(this, wxID_ANY, keys);
    rows_ = new PlaylistRows(shown_);
    // Associating takes a reference of its own, so the one held since construction can be dropped
    // right after.
    list_->AssociateModel(rows_);
    rows_->DecRef();  // the list owns the model
    // The width is explicit because GTK's fixed height mode, set next, requires columns of fixed
    // sizing.
    list_->AppendTextColumn(wxEmptyString, 0, wxDATAVIEW_CELL_INERT, 2000);
    gtk_tree_view_set_fixed_height_mode(Tree(), TRUE);  // rows of one height: no measuring of every row
    auto* save = new wxButton(this, kSaveId, Wx(Tr("&Save...")));
    sizer->Add(hint, 0, wxLEFT | wxRIGHT | wxTOP, 7);
    sizer->Add(list_, 1, wxEXPAND | wxALL, 7);
    sizer->Add(save, 0, wxLEFT | wxRIGHT | wxBOTTOM, 7);
    SetSizer(sizer);
    GrowToFit(this);
    // The name and hint go to the list itself, not the scrolled frame around it.
    AtkObject* listObject = gtk_widget_get_accessible(GTK_WIDGET(Tree()));
    atk_object_set_name(listObject, Tr("Playlist").c_str());
    atk_object_set_description(listObject, keys.utf8_str());
    SetMinSize(wxSize(350, 200));
    // The hook runs before the list handles a key, so Enter and Alt+Up reach OnKey first.
    Bind(wxEVT_CHAR_HOOK, &PlaylistManagerDialog::OnKey, this);
    list_->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent&) { PlayFocused(); });
    save->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { SavePlaylistAsM3u(this); });
    // Needs the model and column in place. A current index of -1 fills the rows but selects none.
    Fill(Playlist().currentIndex);
    list_->SetFocus();
  }

  // The rows again, from the playlist; `select` becomes the only selected and focused row.
  void Fill(int select) {
    // Order matters: SelectOnly checks its row against the new copy, and the tree must have the
    // row before the cursor can go there.
    shown_ = Playlist().items;
    rows_->Reset(static_cast<unsigned>(shown_.size()));
    SelectOnly(select);
  }

  // Moves the selection to the playing item, dropping any rows selected by hand. The index is
  // checked against the live playlist, since the copy may be out of date; the rows are rebuilt
  // only if it is.
  void Follow() {
    if (!Settings().playlistFollow) return;
    const int current = Playlist().currentIndex;
    if (current < 0 || current >= static_cast<int>(Playlist().items.size())) return;
    if (!RowsCurrent()) {
      Fill(current);
    } else {
      SelectOnly(current);
    }
  }

 private:
  GtkTreeView* Tree() const { return GTK_TREE_VIEW(list_->GtkGetTreeView()); }
  int RowCount() const { return static_cast<int>(shown_.size()); }

  // The rows still show the playlist; when something else changed it (files handed over
  // by another start), they are rebuilt and the key that found them stale does nothing:
  // its rows would name other items now.
  bool RowsCurrent() { return shown_ == Playlist().items; }
  // On false the caller must stop. With A, B, C shown and B selected, inserting X in front makes
  // row 1 mean A, so Delete would remove the wrong item.
  bool EnsureRowsCurrent() {
    if (RowsCurrent()) return true;
    Fill(Playlist().currentIndex);
    return false;
  }

  // A row out of range, such as -1 or any row of an empty list, leaves cursor and selection alone.
  void SelectOnly(int row) {
    if (row < 0 || row >= RowCount()) return;
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    gtk_tree_view_set_cursor(Tree(), path, nullptr, FALSE);  // focuses the row and selects only it
    gtk_tree_view_scroll_to_cell(Tree(), path, nullptr, FALSE, 0, 0);
    gtk_tree_path_free(path);
  }

  // The cursor goes first because setting it clears the selection; for rows 2, 3 and 4 it lands on
  // 2, then 3 and 4 are added. Rows are not range-checked here beyond the first.
  void SelectRows(const std::vector<int>& rows) {
    if (rows.empty()) return;
    SelectOnly(rows.front());
    GtkTreeSelection* selection = gtk_tree_view_get_selection(Tree());
    for (const int row : rows) {
      GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
      gtk_tree_selection_select_path(selection, path);
      gtk_tree_path_free(path);
    }
  }

  // Gives the selected row numbers in ascending order. GTK hands over both the list and its paths,
  // so both are freed here.
  std::vector<int> SelectedRows() const {
    std::vector<int> rows;
    GList* paths = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(Tree()), nullptr);
    for (GList* p = paths; p; p = p->next) {
      auto* path = static_cast<GtkTreePath*>(p->data);
      if (gtk_tree_path_get_depth(path) > 0) rows.push_back(gtk_tree_path_get_indices(path)[0]);
    }
    g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // The cursor row, which can differ from the selection; -1 when there is none, as in an empty
  // list.
  int FocusedRow() const {
    GtkTreePath* path = nullptr;
    gtk_tree_view_get_cursor(Tree(), &path, nullptr);
    if (!path) return -1;
    const int depth = gtk_tree_path_get_depth(path);
    const int row = depth > 0 ? gtk_tree_path_get_indices(path)[0] : -1;
    gtk_tree_path_free(path);
    return row;
  }

  void OnKey(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if (key == WXK_ESCAPE) {
      EndModal(wxID_CANCEL);
      return;
    }
    const wxWindow* focus = wxWindow::FindFocus();
    // Away from the list, keys other than Escape pass on, so Enter on the Save button still
    // presses it. Focus may also sit on a child of the list.
    if (!focus || (focus != list_ && focus->GetParent() != list_)) {
      event.Skip();
      return;
    }
    // Modifiers must match exactly: Ctrl+Shift+V is neither a paste nor any other command here and
    // is passed on.
    const bool ctrl = event.ControlDown() && !event.AltDown() && !event.ShiftDown();
    const bool alt = event.AltDown() && !event.ControlDown() && !event.ShiftDown();
    const bool plain = !event.ControlDown() && !event.AltDown() && !event.ShiftDown();
    if (plain && (key == WXK_RETURN || key == WXK_NUMPAD_ENTER)) {
      PlayFocused();
    } else if (plain && (key == WXK_DELETE || key == WXK_NUMPAD_DELETE)) {
      RemoveSelected();
    } else if (ctrl && key == 'A') {
      gtk_tree_selection_select_all(gtk_tree_view_get_selection(Tree()));
    } else if (ctrl && key == 'V') {
      Paste();
    } else if (alt && (key == WXK_UP || key == WXK_NUMPAD_UP)) {
      Move(true);
    } else if (alt && (key == WXK_DOWN || key == WXK_NUMPAD_DOWN)) {
      Move(false);
    } else {
      event.Skip();
    }
  }

  // Plays the cursor row even when several are selected, then closes. If the rows were stale or
  // there is no cursor, the dialog stays open.
  void PlayFocused() {
    if (!EnsureRowsCurrent()) return;
    const int row = FocusedRow();
    if (row < 0 || row >= static_cast<int>(Playlist().items.size())) return;
    PlayIndex(row, true);
    EndModal(wxID_OK);
  }

  void RemoveSelected() {
    if (!EnsureRowsCurrent()) return;
    const std::vector<int> rows = SelectedRows();
    if (rows.empty()) return;
    const int select = RemovePlaylistItems(Playlist(), rows);
    // An index outside the shortened list, as when nothing is left, selects nothing.
    Fill(select);
    Speak(std::to_string(rows.size()) + " " + Tr("removed"));
  }

  void Paste() {
    if (!EnsureRowsCurrent()) return;
    std::vector<std::string> entries = ReadClipboardMedia();
    if (entries.empty()) return;
    // Counted now because the entries are moved away by the insertion, and the count is spoken
    // afterwards.
    const size_t count = entries.size();
    const int first = InsertPlaylistItems(Playlist(), FocusedRow(), std::move(entries));
    Fill(first);
    Speak(std::to_string(count) + " " + Tr("files pasted"));
  }

  // Moves the selected rows together. An empty result means nothing to redraw, so the selection
  // stays as it was.
  void Move(bool up) {
    if (!EnsureRowsCurrent()) return;
    const std::vector<int> rows = SelectedRows();
    const std::vector<int> moved = up ? MovePlaylistItemsUp(Playlist(), rows) : MovePlaylistItemsDown(Playlist(), rows);
    if (moved.empty()) return;
    Fill(moved.front());
    // Fill left only the first moved row selected; restoring the rest lets a repeated Alt+Up or
    // Alt+Down carry the same block on.
    SelectRows(moved);
  }

  wxDataViewCtrl* list_ = nullptr;
  PlaylistRows* rows_ = nullptr;  // owned by list_
  std::vector<std::string> shown_;  // the items the rows show, in order
};

// Null except while ShowPlaylistManager is running its dialog.
PlaylistManagerDialog* openManager = nullptr;

}  // namespace

void ShowPlaylistManager(wxWindow* parent) {
  PlaylistManagerDialog dialog(parent);
  openManager = &dialog;
  // Blocks until the dialog closes, but messages are still handled meanwhile, which is how Follow
  // gets called. The pointer is cleared before the dialog on the stack is destroyed.
  RunModal(dialog);
  openManager = nullptr;
}

void FollowPlaylistManager() {
  if (openManager) openManager->Follow();
}

// An empty playlist is reported before a name is asked for; an empty path ends the command
// silently.
void SavePlaylistAsM3u(wxWindow* owner) {
  if (Playlist().items.empty()) {
    ShowMessage(Tr("Playlist is empty."), Tr("Save Playlist"), MessageIcon::Information);
    return;
  }
  const std::string path =
      AskSavePath(owner, {Tr("Save Playlist"), "playlist.m3u",
                          "M3U Playlist (*.m3u)|*.m3u|M3U8 Playlist (*.m3u8)|*.m3u8|All Files (*.*)|*", {".m3u", ".m3u8"}});
  if (path.empty()) return;
  if (!WriteM3uFile(path, Playlist().items)) {
    LogText("PLAYLIST", std::string("Saving the playlist failed: ") + std::strerror(errno));
    ShowMessage(Tr("Failed to save playlist."), Tr("Error"), MessageIcon::Error);
    return;
  }
  Speak(Tr("Playlist saved"));
}

}  // namespace sonavik
