#include "window/ContinueListeningDialog.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "i18n/Translate.h"
#include "playback/Chapters.h"
#include "playback/PlayQueue.h"
#include "playback/SpeedMemory.h"
#include "player/PodcastList.h"
#include "playlist/Playlist.h"
#include "speech/Speech.h"
#include "storage/Database.h"
#include "window/DialogAudit.h"
#include "window/DialogList.h"
#include "window/PodcastsDialog.h"
#include "window/TranslateUi.h"
#include "window/WxText.h"

namespace sonavik {

namespace {

constexpr int kDialogId = 840;
constexpr int kListId = 841;

bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The items in progress that resume at their place: files and episodes. Other web addresses
// start from their beginning when opened again, so they are left out.
std::vector<InProgressItem> ResumableItems() {
  std::vector<InProgressItem> items = ListInProgress();
  std::erase_if(items, [](const InProgressItem& item) {
    return item.feed_url.empty() && item.path.find("://") != std::string::npos;
  });
  return items;
}

class ContinueListeningDialog final : public wxDialog {
 public:
  explicit ContinueListeningDialog(wxWindow* parent)
      : wxDialog(parent, kDialogId, Wx(Tr("Continue listening")), wxDefaultPosition, wxSize(460, 340),
                 wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
        items_(ResumableItems()) {
    // The list has a short name; the key hint above it is its description.
    const auto [hint, list] =
        MakeHintedList(this, Wx(Tr("Items in progress")), Wx(Tr("Enter = resume, Delete = remove, Escape = close")),
                       kListId, wxLB_SINGLE);
    list_ = list;
    auto* close = new wxButton(this, wxID_CANCEL, "Close");

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(hint, 0, wxLEFT | wxRIGHT | wxTOP, 8);
    column->Add(list_, 1, wxEXPAND | wxALL, 8);
    column->Add(close, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    SetSizer(column);
    SetMinSize(wxSize(300, 200));
    TranslateWindow(this);
    SetEscapeId(wxID_CANCEL);

    list_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { ResumeSelected(); });
    keys_.On(list_, kEnterKey, Held::Anything, [this] { ResumeSelected(); })
        .On(list_, kDeleteKey, Held::Anything, [this] { RemoveSelected(); });
    for (const InProgressItem& item : items_) list_->Append(Wx(InProgressLine(item)));
    if (!items_.empty()) list_->SetSelection(0);
    list_->SetFocus();
    if (items_.empty()) Speak(Tr("Nothing in progress"));
  }

  std::optional<InProgressItem> chosen;

 private:
  int SelectedRow() const {
    const int row = list_->GetSelection();
    return row >= 0 && row < static_cast<int>(items_.size()) ? row : -1;
  }

  void ResumeSelected() {
    const int row = SelectedRow();
    if (row < 0) return;
    chosen = items_[static_cast<size_t>(row)];
    EndModal(wxID_OK);
  }

  void RemoveSelected() {
    const int row = SelectedRow();
    if (row < 0) return;
    ForgetPosition(items_[static_cast<size_t>(row)].path);  // the line goes even when the store fails
    items_.erase(items_.begin() + row);
    list_->Delete(static_cast<unsigned>(row));
    if (!items_.empty()) list_->SetSelection(std::min(row, static_cast<int>(items_.size()) - 1));
    Speak(Tr("Removed from the list"));
  }

  ListKeys keys_{*this};
  wxListBox* list_ = nullptr;
  std::vector<InProgressItem> items_;
};

// The resume awaiting its chapter file; a newer one replaces it.
unsigned resumeNumber = 0;

void Play(const std::string& path) {
  const std::vector<std::string>& items = Playlist().items;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i] == path) {
      PlayIndex(static_cast<int>(i), true);
      return;
    }
  }
  ReplacePlaylist({path});
  PlayIndex(0, true);
}

// Plays `item` where it was left: from the playlist when it is there (so the items around it
// stay), else alone. An episode plays from its downloaded copy when that is still on disk;
// both resume at the one place stored under its address, and its chapter file, when it has
// one, is read again first.
void Resume(const InProgressItem& item) {
  const unsigned request = ++resumeNumber;
  StoredEpisode episode;
  if (item.feed_url.empty() || !FindEpisode(item.path, &episode)) {
    Play(item.path);
    return;
  }
  const std::string path = FileExists(episode.local_path) ? episode.local_path : item.path;
  MarkPodcastEpisode(path, item.feed_url);
  if (episode.chapters_url.empty()) {
    Play(path);
    return;
  }
  LoadEpisodeChaptersThen(episode.chapters_url, [request, path](std::vector<Chapter>* chapters) {
    if (request != resumeNumber) return;  // another resume came first
    if (chapters) SetExternalChapters(path, std::move(*chapters));
    Play(path);
  });
}

}  // namespace

void ShowContinueListeningDialog(wxWindow* parent) {
  ContinueListeningDialog dialog(parent);
  RunModal(dialog);
  if (dialog.chosen) Resume(*dialog.chosen);
}

}  // namespace sonavik
