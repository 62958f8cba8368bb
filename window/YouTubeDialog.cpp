/*
 * Provides the modeless YouTube dialog, in which a query is searched or a pasted address opened
 * and results are played or downloaded, along with the test report and the clearing of the cache.
 * The list mirrors YouTubeSearch(), the state shared with the search code: each answer is applied
 * there first and the list box is then refilled from it. Searches and further pages go through
 * RunForThisSearch, which runs the request on a worker and brings the page back to the GUI thread.
 * An answer counts only while its dialog is open and its search is the latest. `openDialog` keeps
 * the dialog to one at a time and is cleared as soon as closing begins.
 */
#include "window/YouTubeDialog.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "i18n/Translate.h"
#include "platform/GuiDispatch.h"
#include "platform/Log.h"
#include "playback/Transport.h"
#include "speech/Speech.h"
#include "window/DialogAudit.h"
#include "window/DialogList.h"
#include "window/GtkControls.h"
#include "window/LabelFor.h"
#include "window/WxText.h"
#include "youtube/Cache.h"
#include "youtube/Playback.h"
#include "youtube/Search.h"
#include "youtube/Workers.h"
#include "youtube/Ytdlp.h"

namespace sonavik {

namespace {

constexpr int kDialogId = 750;
constexpr int kQueryId = 751;
constexpr int kResultsId = 752;
constexpr int kLoadMoreId = 753;
constexpr int kDownloadId = 754;
// Counted in characters of the toolkit's string, not in UTF-8 bytes; Submit cuts longer input.
constexpr size_t kMaxQueryChars = 511;

// A further page is being loaded (the button or the last row); cleared when its answer comes
// back, also after the dialog has closed.
bool loadMoreBusy = false;

class YouTubeDialog;
YouTubeDialog* openDialog = nullptr;

class YouTubeDialog final : public wxDialog {
 public:
  explicit YouTubeDialog(wxWindow* owner)
      : wxDialog(owner, kDialogId, Wx(Tr("YouTube")), wxDefaultPosition, wxSize(700, 560),
                 wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    auto* queryLabel = new wxStaticText(this, wxID_ANY, Wx(Tr("&Search or paste URL:")));
    query_ = new wxTextCtrl(this, kQueryId, wxEmptyString);
    const auto [resultsLabel, results] = MakeLabelledList(this, wxID_ANY, Wx(Tr("&Results:")), kResultsId);
    results_ = results;
    LabelFor(queryLabel, query_);
    loadMore_ = new wxButton(this, kLoadMoreId, Wx(Tr("&Load More")));
    auto* download = new wxButton(this, kDownloadId, Wx(Tr("&Download")));
    auto* close = new wxButton(this, wxID_CANCEL, Wx(Tr("Close")));

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(loadMore_, 0, wxRIGHT, 6);
    buttons->Add(download, 0);
    buttons->AddStretchSpacer();
    buttons->Add(close, 0);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(queryLabel, 0, wxLEFT | wxRIGHT | wxTOP, 7);
    column->Add(query_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 7);
    column->Add(resultsLabel, 0, wxLEFT | wxRIGHT | wxTOP, 7);
    column->Add(results_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 7);
    column->Add(buttons, 0, wxEXPAND | wxALL, 7);
    SetSizer(column);
    SetMinSize(wxSize(400, 300));

    keys_.On(nullptr, kEscapeKey, Held::Nothing, [this] { CloseNow(); })
        .On(query_, kEnterKey, Held::Nothing, [this] { Submit(); })
        .On(results_, kEnterKey, Held::Nothing, [this] { PlaySelected(); });
    // The dialog is modeless, so there is no ShowModal to end: every way out has to lead to
    // Destroy.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { CloseNow(); });
    close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { CloseNow(); });
    loadMore_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { LoadMore(-1, false); });
    download->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { DownloadSelected(); });
    results_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { PlaySelected(); });
    results_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent& event) {
      const int index = results_->GetSelection();
      // In an empty list the count minus one is -1, the value of wxNOT_FOUND, so that case is
      // excluded first. With 20 rows, reaching index 19 loads the next page.
      if (index != wxNOT_FOUND && index == static_cast<int>(results_->GetCount()) - 1) LoadMore(index, true);
      event.Skip();
    });

    // Every opening starts with an empty list; the last query and playlist stay known.
    YouTubeSearch().results.clear();
    // Without this a new dialog could load a further page of the previous search into its empty
    // list.
    YouTubeSearch().nextPageToken.clear();
    RefillResultList();
    openDialog = this;
    query_->SetFocus();
  }

  ~YouTubeDialog() override {
    // The toolkit deletes a destroyed top-level window later, and a new dialog may be open by
    // then. Its pointer must not be cleared here.
    if (openDialog == this) openDialog = nullptr;
  }

  // Escape, Close and the window's close box: gone at once for every later command.
  void CloseNow() {
    if (openDialog == this) openDialog = nullptr;
    // Expires the weak pointers held by workers at once, although the object itself lives until
    // the toolkit deletes it.
    life_.reset();
    Destroy();
  }

 private:
  // Runs `work` on a YouTube worker; `done` gets its result on the GUI thread while this
  // dialog lives and no newer search has begun.
  template <typename Work, typename Done>
  void RunForThisSearch(Work work, Done done) {
    if (!life_) return;
    const std::weak_ptr<int> life = life_;
    // The number is taken now and compared on return: if search 1 answers after Submit has moved
    // on to 2, the numbers differ and its page is dropped.
    const unsigned search = search_;
    const bool started = StartYouTubeWorker([life, search, work = std::move(work), done = std::move(done)]() mutable {
      // `work` runs off the GUI thread and should use only what it has captured. Its callers here
      // hand it a copy of the request.
      auto result = std::make_shared<YouTubePage>(work());
      PostGuiTask([life, search, done = std::move(done), result]() mutable {
        const std::shared_ptr<int> alive = life.lock();
        // The page belongs to this task, so the pointer is valid only during the call.
        done(alive && *alive == static_cast<int>(search) ? result.get() : nullptr);
      });
    });
    // Runs `done` before this method returns, so callers must have set their own state before
    // calling it.
    if (!started) done(nullptr);
  }

  void Submit() {
    const std::string text = Utf8(query_->GetValue().Left(kMaxQueryChars));
    const QueryPlan plan = PlanQuery(text);
    // Leaves the list and any running search as they are.
    if (plan.kind == QueryPlan::Nothing) return;
    *life_ = static_cast<int>(++search_);  // answers of earlier searches are dropped
    RefillResultList();
    // A single video is played without a search. The number has already been raised, so an earlier
    // answer cannot fill the list afterwards.
    if (plan.kind == QueryPlan::Video) {
      PlayYouTubeVideo(plan.videoId);
      return;
    }
    const bool playlist = plan.kind == QueryPlan::Playlist;
    if (!playlist) Speak(Tr("Searching"));
    const YouTubePageRequest request = plan.request;
    RunForThisSearch([request] { return SearchYouTube(request); },
                     [this, playlist](const YouTubePage* page) {
                       if (!page) return;
                       // The shared state comes first, because RefillResultList reads the rows and
                       // the next page's token from it.
                       ApplyFirstPage(*page);
                       RefillResultList();
                       if (playlist) {
                         Speak(Tr("Playlist loaded"));
                       } else if (page->ok) {
                         SpeakCount("%d results", static_cast<int>(page->results.size()));
                       } else {
                         Speak(Tr("No results or search failed"));
                       }
                     });
  }

  // The Load More button (index -1, always announces) or the last row (keeps it selected,
  // announces only when rows came).
  // A press while a load runs says so, and that load then says its count however it ends.
  void LoadMore(int index, bool background) {
    // An empty token means there is no further page. The last row can still be selected then, even
    // though the button is disabled.
    if (YouTubeSearch().nextPageToken.empty()) return;
    if (loadMoreBusy) {
      if (!background) {
        loadMoreAnnounce_ = true;
        Speak(Tr("Loading more"));
      }
      return;
    }
    // Set before the request, since `done` clears it at once if no worker starts. Set afterwards,
    // it would block every later load.
    loadMoreBusy = true;
    loadMoreAnnounce_ = !background;
    Speak(Tr("Loading more"));
    // Built on the GUI thread from the shared search state, so that the worker need not read it.
    const YouTubePageRequest request = NextPageRequest();
    RunForThisSearch([request] { return SearchYouTube(request); },
                     [this, index](const YouTubePage* page) {
                       // Comes before the null test because the flag must be released for a
                       // dropped answer too. It is not a member, so this works even when the
                       // dialog is gone.
                       loadMoreBusy = false;
                       if (!page) return;
                       const int added = ApplyNextPage(*page);
                       // The button passes -1, and the row selected at this moment is kept; the
                       // last row passes its own index. If row 19 of 20 started the load, it is
                       // still selected among 40.
                       const int keep = index >= 0 ? index : results_->GetSelection();
                       RefillResultList();
                       // Selecting from code sends no list event in wxWidgets, so this does not
                       // start another load.
                       if (keep >= 0 && keep < static_cast<int>(results_->GetCount())) results_->SetSelection(keep);
                       // The member is read now, not captured at the start, so a press of the
                       // button during a background load still counts.
                       if (loadMoreAnnounce_ || added > 0) SpeakCount("%d more loaded", added);
                     });
  }

  void RefillResultList() {
    FillListBox(results_, WxLines(YouTubeSearch().results, FormatResultRow));
    loadMore_->Enable(!YouTubeSearch().nextPageToken.empty());
  }

  // Row and result share an index because the list has one line for each result in order. The
  // pointer goes into the shared results and must not be kept after they change.
  const YouTubeResult* Selected() const {
    const int index = results_->GetSelection();
    const auto& results = YouTubeSearch().results;
    return index >= 0 && index < static_cast<int>(results.size()) ? &results[index] : nullptr;
  }

  void PlaySelected() {
    if (const YouTubeResult* result = Selected()) PlayYouTubeVideo(result->videoId);
  }

  void DownloadSelected() {
    const YouTubeResult* result = Selected();
    if (!result) return;
    Speak(Tr("Downloading"));
    // Copied because the selected result may be replaced by a new search while the download runs.
    const std::string id = result->videoId;
    const std::string title = result->title;
    // The outcome is said even when the dialog has closed meanwhile.
    const bool started = StartYouTubeWorker([id, title] {
      std::string path;
      const bool ok = DownloadToFolder(id, title, path);
      PostGuiTask([ok, path] {
        if (ok) {
          // Only the file name is spoken: "/music/Song.m4a" becomes "Song.m4a".
          Speak(Tr("Downloaded: ") + path.substr(path.rfind('/') + 1));
        } else {
          Speak(Tr("Download failed"));
        }
      });
    });
    if (!started) Speak(Tr("Download failed"));
  }

  wxTextCtrl* query_ = nullptr;
  wxListBox* results_ = nullptr;
  wxButton* loadMore_ = nullptr;
  bool loadMoreAnnounce_ = false;  // the running load says its count even when it adds none
  // Raised by each Submit and copied into *life_, where returning answers compare it with their
  // own number.
  unsigned search_ = 0;
  // Workers hold it weakly; it holds the number of the search in force.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  ListKeys keys_{*this};
};

}  // namespace

void OpenYouTubeDialog(wxWindow* owner) {
  if (openDialog) {
    openDialog->Raise();
    openDialog->SetFocus();
    return;
  }
  // While dialogs are being collected the warning is skipped and the dialog opens without the
  // extractor.
  if (!IsYtdlpAvailable() && !CollectingDialogs()) {
    wxMessageDialog box(owner, Wx(Tr("The YouTube extractor was not found. Please reinstall Sonavik.")),
                        Wx(Tr("YouTube")), wxOK | wxICON_WARNING);
    box.ShowModal();
    return;
  }
  // The dialog is not deleted here: CloseNow destroys it. Its constructor has already entered it
  // in openDialog.
  ShowModeless(*new YouTubeDialog(owner));
}

// False from the start of closing, even if the window has not been deleted yet.
bool IsYouTubeDialogOpen() { return openDialog != nullptr; }

void CloseYouTubeDialog() {
  if (openDialog) openDialog->CloseNow();
}

void ShowYouTubeTestReport(wxWindow* owner) {
  const YtdlpTestReport report = TestYouTubePlayback(VideoEngineAvailable(), LogPath());
  // An extractor that was found but failed the test shows an error; one that was not found shows a
  // warning.
  const long icon = report.ok ? wxICON_INFORMATION : report.found ? wxICON_ERROR : wxICON_WARNING;
  wxMessageDialog box(owner, Wx(report.text), Wx(report.caption), wxOK | icon);
  box.ShowModal();
}

// The size is taken before the question and shown in units of 1048576 bytes, so 5767168 bytes
// appear as 5.5 MB.
void ConfirmAndClearCache(wxWindow* owner) {
  char text[1024];
  std::snprintf(text, sizeof text, "%s\n\n%.1f MB", Tr("Clear all cached YouTube audio?").c_str(),
                static_cast<double>(CacheSize()) / 1048576.0);
  wxMessageDialog ask(owner, Wx(text), Wx(Tr("Clear YouTube cache")), wxYES_NO | wxICON_QUESTION);
  if (ask.ShowModal() != wxID_YES) return;
  char done[256];
  // The cache is cleared while this call's arguments are evaluated, and the number returned fills
  // the "%d". Removing the message would remove the clearing with it.
  std::snprintf(done, sizeof done, Tr("Removed %d cached files.").c_str(), ClearCache());
  wxMessageDialog told(owner, Wx(done), Wx(Tr("Clear YouTube cache")), wxOK | wxICON_INFORMATION);
  told.ShowModal();
}

}  // namespace sonavik
