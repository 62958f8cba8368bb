#include "window/PodcastsDialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "i18n/Translate.h"
#include "platform/Log.h"
#include "platform/Utf.h"
#include "playback/SpeedMemory.h"
#include "player/PodcastList.h"
#include "playlist/Playlist.h"
#include "podcasts/DirectorySearch.h"
#include "podcasts/Downloads.h"
#include "podcasts/Feed.h"
#include "podcasts/Opml.h"
#include "speech/Speech.h"
#include "storage/Database.h"
#include "storage/Settings.h"
#include "window/AddPodcastDialog.h"
#include "window/DialogAudit.h"
#include "window/DialogList.h"
#include "window/GtkControls.h"
#include "window/LabelFor.h"
#include "window/SavePath.h"
#include "window/TabbedDialog.h"
#include "window/TextViewDialog.h"
#include "window/WorkerTask.h"
#include "window/WxText.h"

namespace sonavik {

namespace {

// Window ids, page by page in the order the controls are made.
constexpr int kDialogId = 950, kTabsId = 951;
// The subscriptions page.
constexpr int kSubscriptionsLabelId = 965, kSubscriptionsId = 952;
constexpr int kEpisodesLabelId = 966, kEpisodesId = 953, kDescriptionId = 955;
constexpr int kAutoDownloadId = 979, kKeepLastLabelId = 980, kKeepLastId = 981;
constexpr int kSubscriptionsHintId = 967, kDownloadId = 975, kDownloadAllId = 977, kExportId = 978, kRefreshId = 956;
// The search page.
constexpr int kQueryLabelId = 968, kQueryId = 960, kSearchId = 961, kResultsId = 962;
constexpr int kSearchHintId = 969, kSubscribeId = 963, kImportId = 976, kAddUrlId = 964;

constexpr size_t kMaxQueryChars = 255;
constexpr int kMostKeptEpisodes = 9999;
constexpr const char* kLog = "PODCAST";

// Text boxes take "\n" as the line break; the feed texts end lines with CR LF.
std::string LineFeedsOnly(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// --- The list boxes' tree views: the caret (focus row) apart from the selection.

int CaretRow(wxListBox* list) {
  GtkTreePath* path = nullptr;
  gtk_tree_view_get_cursor(list->m_treeview, &path, nullptr);
  if (!path) return -1;
  const int row = gtk_tree_path_get_depth(path) > 0 ? gtk_tree_path_get_indices(path)[0] : -1;
  gtk_tree_path_free(path);
  return row;
}

// Puts the caret on `row` and makes it the only selected row.
void SelectOnly(wxListBox* list, int row) {
  if (row < 0 || row >= static_cast<int>(list->GetCount())) return;
  GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
  gtk_tree_view_set_cursor(list->m_treeview, path, nullptr, FALSE);
  gtk_tree_path_free(path);
}

// Whether the event being handled comes from a key press (not from the mouse).
bool FromKeyboard() {
  GdkEvent* event = gtk_get_current_event();
  if (!event) return false;
  const bool key = event->type == GDK_KEY_PRESS;
  gdk_event_free(event);
  return key;
}

// A feed fetched on a worker: what ParseFeed gave.
struct FeedResult {
  bool ok = false;
  Feed feed;
  FetchReport report;
};

// Work that outlives the dialog (playing, importing): its results still apply after a close.
const std::shared_ptr<void>& Forever() {
  static const std::shared_ptr<void> forever = std::make_shared<int>(0);
  return forever;
}

// The play request whose chapter file is awaited; a newer one replaces it.
unsigned playNumber = 0;

// The open dialog's episode lines as the database has them now.
void RefreshEpisodeLines();

void StartPlaying(const std::vector<std::string>& urls) {
  ReplacePlaylist(urls);
  PlayIndex(0, true);
  RefreshEpisodeLines();  // the episode left may be heard or in progress now
  if (urls.size() >= 2) {
    SpeakCount("Playing %d episodes", static_cast<int>(urls.size()));
  } else {
    Speak(Tr("Playing"));
  }
}

// Plays `episodes` of the feed at `feedUrl` in order; with `withChapters`, the first one's
// chapter file (when it has one) becomes the chapter list of its address first. Each episode
// is marked as the feed's, so its speed follows the feed's.
void PlayEpisodes(const std::vector<Episode>& episodes, bool withChapters, const std::string& feedUrl) {
  if (episodes.empty()) return;
  std::vector<std::string> urls;
  urls.reserve(episodes.size());
  for (const Episode& episode : episodes) {
    urls.push_back(episode.enclosureUrl);
    MarkPodcastEpisode(episode.enclosureUrl, feedUrl);
    SetEpisodeChaptersUrl(episode.enclosureUrl, episode.chaptersUrl);  // for a later resume
  }
  const unsigned request = ++playNumber;
  const Episode& first = episodes.front();
  if (!withChapters || first.chaptersUrl.empty()) {
    StartPlaying(urls);
    return;
  }
  LoadEpisodeChaptersThen(first.chaptersUrl, [request, first, urls](std::vector<Chapter>* chapters) {
    if (request != playNumber) return;  // another play came first
    if (chapters) UseEpisodeChapters(first, std::move(*chapters));
    StartPlaying(urls);
  });
}

class PodcastsDialog;
PodcastsDialog* openDialog = nullptr;

class PodcastsDialog final : public wxDialog {
 public:
  explicit PodcastsDialog(wxWindow* parent)
      : wxDialog(parent, kDialogId, Wx(Tr("Podcasts")), wxDefaultPosition, wxSize(680, 500),
                 wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    LayOutTabbedDialog(
        *this, kTabsId,
        {{Wx(Tr("Subscriptions")), [this](wxWindow* page) { return BuildSubscriptionsPage(page); }},
         {Wx(Tr("Search")), [this](wxWindow* page) { return BuildSearchPage(page); }}},
        wxSize(400, 250));
    BindKeys();
    // A list box turns Enter on a selected line into a double click before the dialog sees
    // the key: what the event came from tells the two apart.
    subscriptions_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { LoadSelectedSubscription(); });
    subscriptions_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent& event) {
      event.Skip();
      ShowDownloadChoice();
    });
    autoDownload_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { StoreDownloadChoice(); });
    keepLast_->Bind(wxEVT_SPINCTRL, [this](wxSpinEvent&) { StoreDownloadChoice(); });
    // Ctrl+Space stays the list's own key for selecting lines one by one.
    episodes_->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
      if (event.GetKeyCode() == WXK_SPACE && event.GetModifiers() == (wxMOD_CONTROL | wxMOD_SHIFT)) {
        ToggleHeardOfSelection();
      } else {
        event.Skip();
      }
    });
    episodes_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) {
      if (FromKeyboard()) {
        PlaySelectedEpisodes();
      } else {
        PlayCaretEpisode();
      }
    });
    results_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) {
      if (FromKeyboard()) {
        Preview();
      } else {
        Subscribe();
      }
    });
    description_->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
      event.Skip();
      CallAfter([this] { description_->SetInsertionPoint(0); });
    });
    // The description follows the caret, however it moved (keys, clicks, a refill).
    g_signal_connect(episodes_->m_treeview, "cursor-changed", G_CALLBACK(OnEpisodeCursorChanged), this);
    FindWindow(kRefreshId)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Refresh(); });
    FindWindow(kDownloadId)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Download(false); });
    FindWindow(kDownloadAllId)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Download(true); });
    FindWindow(kExportId)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ExportSubscriptions(); });
    FindWindow(kSearchId)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Search(); });
    FindWindow(kSubscribeId)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Subscribe(); });
    FindWindow(kImportId)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ImportSubscriptions(); });
    FindWindow(kAddUrlId)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { AddByUrl(); });

    RefillSubscriptions(-1);
    subscriptions_->SetFocus();
    openDialog = this;
  }

  ~PodcastsDialog() override {
    g_signal_handlers_disconnect_by_data(episodes_->m_treeview, this);
    if (openDialog == this) openDialog = nullptr;
  }

  // Reads the subscriptions again and selects `select`, kept within the list (-1: none).
  void RefillSubscriptions(int select) {
    subscriptionList_ = ListPodcastSubscriptions();
    FillListBox(subscriptions_, WxLines(subscriptionList_, [](const PodcastSubscription& subscription) {
                  return SubscriptionLine(subscription.name, CountNewEpisodes(subscription.feed_url));
                }),
                select);
    ShowDownloadChoice();
  }

  friend void RefreshEpisodeLines();

  void SelectSubscriptionById(std::int32_t id) {
    for (size_t i = 0; i < subscriptionList_.size(); ++i) {
      if (subscriptionList_[i].id == id) subscriptions_->SetSelection(static_cast<int>(i));
    }
  }

 private:
  wxSizer* BuildSubscriptionsPage(wxWindow* page) {
    const auto [subscriptionsLabel, subscriptions] =
        MakeLabelledList(page, kSubscriptionsLabelId, Wx(Tr("&Subscriptions:")), kSubscriptionsId);
    subscriptions_ = subscriptions;
    const auto [episodesLabel, episodes] =
        MakeLabelledList(page, kEpisodesLabelId, Wx(Tr("&Episodes:")), kEpisodesId, wxLB_EXTENDED);
    episodes_ = episodes;
    autoDownload_ = new wxCheckBox(page, kAutoDownloadId, Wx(Tr("Download &new episodes automatically")));
    auto* keepLastLabel = new wxStaticText(page, kKeepLastLabelId, Wx(Tr("&Keep the last episodes (0 = all):")));
    keepLast_ = new wxSpinCtrl(page, kKeepLastId, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 0,
                               kMostKeptEpisodes, 0);
    LabelFor(keepLastLabel, keepLast_);
    // In the order of Tab: the subscription, its download choice, then its episodes.
    autoDownload_->MoveAfterInTabOrder(subscriptions_);
    keepLast_->MoveAfterInTabOrder(autoDownload_);
    auto* descriptionLabel = new wxStaticText(page, wxID_ANY, Wx(Tr("Descri&ption:")));
    description_ = new wxTextCtrl(page, kDescriptionId, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                  wxTE_MULTILINE | wxTE_READONLY);
    ShowReadOnlyCaret(description_);
    auto* hint = new wxStaticText(page, kSubscriptionsHintId,
                                  Wx(Tr("Enter = load/play, Delete = unsubscribe, F5 = refresh, Escape = close")));
    auto* download = new wxButton(page, kDownloadId, Wx(Tr("&Download")));
    auto* downloadAll = new wxButton(page, kDownloadAllId, Wx(Tr("Download &All")));
    auto* exportButton = new wxButton(page, kExportId, Wx(Tr("&Export OPML...")));
    auto* refresh = new wxButton(page, kRefreshId, Wx(Tr("&Refresh")));

    auto* left = new wxBoxSizer(wxVERTICAL);
    left->Add(subscriptionsLabel, 0, wxBOTTOM, 4);
    left->Add(subscriptions_, 1, wxEXPAND);
    left->Add(autoDownload_, 0, wxTOP, 6);
    auto* keepRow = new wxBoxSizer(wxHORIZONTAL);
    keepRow->Add(keepLastLabel, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    keepRow->Add(keepLast_, 0, wxALIGN_CENTER_VERTICAL);
    left->Add(keepRow, 0, wxTOP, 4);
    auto* right = new wxBoxSizer(wxVERTICAL);
    right->Add(episodesLabel, 0, wxBOTTOM, 4);
    right->Add(episodes_, 55, wxEXPAND);
    right->Add(descriptionLabel, 0, wxTOP | wxBOTTOM, 4);
    right->Add(description_, 45, wxEXPAND);
    auto* lists = new wxBoxSizer(wxHORIZONTAL);
    lists->Add(left, 1, wxEXPAND | wxRIGHT, 8);
    lists->Add(right, 2, wxEXPAND);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(lists, 1, wxEXPAND | wxALL, 7);
    column->Add(hint, 0, wxLEFT | wxRIGHT, 7);
    column->Add(PageButtonRow({download, downloadAll, exportButton, refresh}), 0, wxEXPAND | wxALL, 7);
    return column;
  }

  wxSizer* BuildSearchPage(wxWindow* page) {
    auto* queryLabel = new wxStaticText(page, kQueryLabelId, Wx(Tr("&Search iTunes:")));
    query_ = new wxTextCtrl(page, kQueryId);
    query_->SetMaxLength(kMaxQueryChars);
    auto* search = new wxButton(page, kSearchId, Wx(Tr("&Search")));
    const auto [resultsLabel, results] = MakeLabelledList(page, wxID_ANY, Wx(Tr("&Results:")), kResultsId);
    results_ = results;
    auto* hint = new wxStaticText(page, kSearchHintId, Wx(Tr("Enter = preview, Escape = close")));
    auto* subscribe = new wxButton(page, kSubscribeId, Wx(Tr("S&ubscribe")));
    auto* import = new wxButton(page, kImportId, Wx(Tr("&Import OPML...")));
    auto* addUrl = new wxButton(page, kAddUrlId, Wx(Tr("&Add URL...")));

    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(queryLabel, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    top->Add(query_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    top->Add(search, 0, wxALIGN_CENTER_VERTICAL);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(top, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 7);
    column->Add(resultsLabel, 0, wxLEFT | wxRIGHT | wxTOP, 7);
    column->Add(results_, 1, wxEXPAND | wxALL, 7);
    column->Add(hint, 0, wxLEFT | wxRIGHT, 7);
    column->Add(PageButtonRow({subscribe, import, addUrl}), 0, wxEXPAND | wxALL, 7);
    return column;
  }

  // --- Subscriptions

  int SelectedSubscription() const {
    const int row = subscriptions_->GetSelection();
    return row >= 0 && row < static_cast<int>(subscriptionList_.size()) ? row : -1;
  }

  std::string FeedName(std::int32_t id) const {
    for (const PodcastSubscription& subscription : subscriptionList_) {
      if (subscription.id == id) return subscription.name;
    }
    return {};
  }

  // Loads the selected subscription's episodes; downloads then go to its folder. Returns it,
  // or nullptr when none is selected.
  const PodcastSubscription* LoadSelectedFeed() {
    const int row = SelectedSubscription();
    if (row < 0) return nullptr;
    const PodcastSubscription& subscription = subscriptionList_[static_cast<size_t>(row)];
    currentFeedId_ = subscription.id;
    currentFeedUrl_ = subscription.feed_url;
    LoadEpisodes(subscription.feed_url);
    return &subscription;
  }

  void LoadSelectedSubscription() {
    if (LoadSelectedFeed()) episodes_->SetFocus();
  }

  // The episodes shown are the refreshed feed's, so downloads go to its folder too.
  void Refresh() {
    if (const PodcastSubscription* subscription = LoadSelectedFeed()) TouchPodcastSubscription(subscription->id);
  }

  void Unsubscribe() {
    const int row = SelectedSubscription();
    if (row < 0) return;
    const PodcastSubscription subscription = subscriptionList_[static_cast<size_t>(row)];
    wxMessageDialog question(this, Wx(UnsubscribeQuestion(subscription.name)), Wx(Tr("Unsubscribe")),
                             wxYES_NO | wxICON_QUESTION);
    if (question.ShowModal() != wxID_YES) return;
    if (!DeletePodcastSubscription(subscription.id)) {
      LogText(kLog, "Deleting a subscription failed");
      return;
    }
    RefillSubscriptions(row);
    Speak(Tr("Unsubscribed"));
  }

  void MoveSelectedSubscription(bool up) {
    MoveListLine(subscriptionList_, SelectedSubscription(), up, MoveSubscription, SubscriptionMoveAnnouncement,
                 [this](int row) { RefillSubscriptions(row); });
  }

  // The selected subscription's choice of automatic downloads (unchecked and 0 when none is
  // selected; the controls stay reachable by Tab all the same).
  void ShowDownloadChoice() {
    const int row = SelectedSubscription();
    autoDownload_->SetValue(row >= 0 && subscriptionList_[static_cast<size_t>(row)].auto_download);
    keepLast_->SetValue(row >= 0 ? subscriptionList_[static_cast<size_t>(row)].keep_last : 0);
  }

  // Stored at once, for the subscription selected; without one the change is taken back.
  void StoreDownloadChoice() {
    const int row = SelectedSubscription();
    if (row < 0) {
      ShowDownloadChoice();
      Speak(Tr("Select a podcast first"));
      return;
    }
    PodcastSubscription& subscription = subscriptionList_[static_cast<size_t>(row)];
    const bool autoDownload = autoDownload_->GetValue();
    const int keepLast = std::clamp(keepLast_->GetValue(), 0, kMostKeptEpisodes);
    if (!SetPodcastSubscriptionDownloads(subscription.id, autoDownload, keepLast)) {
      LogText(kLog, "Storing a subscription's download choice failed");
      return;
    }
    subscription.auto_download = autoDownload;
    subscription.keep_last = keepLast;
  }

  // The subscription line of `feedUrl` with its count of new episodes as it is now.
  void UpdateSubscriptionLine(const std::string& feedUrl) {
    for (size_t i = 0; i < subscriptionList_.size(); ++i) {
      const PodcastSubscription& subscription = subscriptionList_[i];
      if (subscription.feed_url != feedUrl || i >= subscriptions_->GetCount()) continue;
      const wxString line = Wx(SubscriptionLine(subscription.name, CountNewEpisodes(feedUrl)));
      const unsigned row = static_cast<unsigned>(i);
      if (subscriptions_->GetString(row) != line) subscriptions_->SetString(row, line);
    }
  }

  // --- Episodes

  // What the database holds of the episodes shown, by key.
  std::map<std::string, StoredEpisode> StoredEpisodes() const {
    std::map<std::string, StoredEpisode> stored;
    for (StoredEpisode& episode : ListFeedEpisodes(shownFeedUrl_)) stored.emplace(episode.key, std::move(episode));
    return stored;
  }

  wxArrayString EpisodeLines() const {
    const std::map<std::string, StoredEpisode> stored = StoredEpisodes();
    return WxLines(episodeList_, [&stored](const Episode& episode) {
      const auto found = stored.find(EpisodeKey(episode));
      return EpisodeLine(episode, found == stored.end() ? std::string() : EpisodeStateText(found->second));
    });
  }

  // Rewrites the lines whose text changed, keeping the caret and the selection.
  void UpdateEpisodeLines() {
    if (shownFeedUrl_.empty()) return;
    const wxArrayString lines = EpisodeLines();
    for (size_t i = 0; i < lines.size() && i < episodes_->GetCount(); ++i) {
      const unsigned row = static_cast<unsigned>(i);
      if (episodes_->GetString(row) != lines[i]) episodes_->SetString(row, lines[i]);
    }
    UpdateSubscriptionLine(shownFeedUrl_);
  }

  // Ctrl+Shift+Space: the selected episodes (else the one under the caret) heard, or new when
  // all of them are heard already.
  void ToggleHeardOfSelection() {
    std::vector<Episode> chosen = SelectedEpisodes();
    const int caret = CaretRow(episodes_);
    if (chosen.empty() && caret >= 0 && caret < static_cast<int>(episodeList_.size())) {
      chosen.push_back(episodeList_[static_cast<size_t>(caret)]);
    }
    if (chosen.empty() || shownFeedUrl_.empty()) return;
    const std::map<std::string, StoredEpisode> stored = StoredEpisodes();
    std::vector<std::string> keys;
    std::vector<EpisodeState> states;
    for (const Episode& episode : chosen) {
      const auto found = stored.find(EpisodeKey(episode));
      if (found == stored.end()) continue;
      keys.push_back(found->first);
      states.push_back(found->second.state);
    }
    const std::string said = ToggleHeard(shownFeedUrl_, keys, states);
    if (said.empty()) return;
    UpdateEpisodeLines();
    Speak(said);
  }

  void LoadEpisodes(const std::string& feedUrl) {
    episodes_->Clear();
    episodeList_.clear();
    shownFeedUrl_.clear();
    description_->Clear();
    lastCaret_ = -1;
    Speak(Tr("Loading episodes"));
    FetchFeed({feedUrl, {}, {}}, &PodcastsDialog::loadNumber_,
              [this, feedUrl](FeedResult result) { ShowEpisodes(feedUrl, std::move(result)); });
  }

  // Reads a feed on a worker (a login answers that request's challenge only) and hands the
  // answer to `show` while `counter` still names this request: a newer request of the same
  // kind, or the dialog closing, drops it.
  template <typename Show>
  void FetchFeed(FeedAddress address, unsigned PodcastsDialog::*counter, Show show) {
    const unsigned number = ++(this->*counter);
    RunWorkerTask<FeedResult>(
        kLog, life_,
        [address = std::move(address)] {
          FeedResult result;
          result.ok = ParseFeed(address.url, address.userName, address.password, &result.report, result.feed);
          return result;
        },
        [this, number, counter, show = std::move(show)](FeedResult result) {
          if (number == this->*counter) show(std::move(result));
        });
  }

  // A feed that could not be read: `said` is spoken and what the request saw is shown under
  // `caption`. False when the feed was read.
  bool ReportFeedFailure(const std::string& feedUrl, const FeedResult& result, const std::string& said,
                         const std::string& caption) {
    if (result.ok) return false;
    Speak(said);
    ShowTextDialog(this, caption, LineFeedsOnly(FeedDiagnostics(feedUrl, result.report)));
    return true;
  }

  void ShowEpisodes(const std::string& feedUrl, FeedResult result) {
    if (ReportFeedFailure(feedUrl, result, Tr("Failed to load episodes"), Tr("Podcast Load Failed"))) return;
    episodeList_ = std::move(result.feed.episodes);
    // What appeared since the last reading is new; the first reading is the back catalogue.
    RecordFeedEpisodes(feedUrl, FeedEpisodesOf(episodeList_));
    shownFeedUrl_ = feedUrl;
    FillListBox(episodes_, EpisodeLines());
    UpdateSubscriptionLine(feedUrl);
    episodes_->DeselectAll();
    lastCaret_ = -1;
    SelectOnly(episodes_, 0);
    FollowCaret();
    SpeakCount("%d episodes", static_cast<int>(episodeList_.size()));
  }

  static void OnEpisodeCursorChanged(GtkTreeView*, gpointer self) {
    static_cast<PodcastsDialog*>(self)->FollowCaret();
  }

  // The description box shows the caret episode's description once per caret move.
  void FollowCaret() {
    const int caret = CaretRow(episodes_);
    if (caret == lastCaret_) return;
    lastCaret_ = caret;
    ShowDescription(caret);
  }

  void ShowDescription(int index) {
    if (index < 0 || index >= static_cast<int>(episodeList_.size())) {
      description_->Clear();
      return;
    }
    const Episode& episode = episodeList_[static_cast<size_t>(index)];
    description_->ChangeValue(Wx(LineFeedsOnly(DescriptionToPlainText(episode.description))));
    description_->SetInsertionPoint(0);
    description_->ShowPosition(0);
  }

  std::vector<Episode> SelectedEpisodes() const {
    wxArrayInt rows;
    episodes_->GetSelections(rows);
    std::sort(rows.begin(), rows.end());
    std::vector<Episode> chosen;
    for (const int row : rows) {
      if (row >= 0 && row < static_cast<int>(episodeList_.size())) chosen.push_back(episodeList_[static_cast<size_t>(row)]);
    }
    return chosen;
  }

  void PlaySelectedEpisodes() { PlayEpisodes(SelectedEpisodes(), true, currentFeedUrl_); }

  void PlayCaretEpisode() {
    const int caret = CaretRow(episodes_);
    if (caret < 0 || caret >= static_cast<int>(episodeList_.size())) return;
    PlayEpisodes({episodeList_[static_cast<size_t>(caret)]}, false, currentFeedUrl_);
  }

  // After the list moved its caret with Ctrl+Up or Ctrl+Down: the line now under it.
  void SpeakCaretLine() {
    const int caret = CaretRow(episodes_);
    if (caret >= 0 && caret < static_cast<int>(episodes_->GetCount())) Speak(Utf8(episodes_->GetString(caret)));
  }

  // After the list toggled the caret line with Ctrl+Space: whether it is selected now.
  void SpeakCaretSelection() {
    const int caret = CaretRow(episodes_);
    if (caret < 0 || caret >= static_cast<int>(episodes_->GetCount())) return;
    Speak(Tr(episodes_->IsSelected(caret) ? "selected" : "not selected"));
  }

  void Download(bool all) {
    std::vector<Episode> chosen = all ? episodeList_ : SelectedEpisodes();
    // The feed's folder is made only when there is something to put in it.
    const AppSettings& settings = Settings();
    const std::string folder =
        chosen.empty() ? std::string() : DownloadFolder(settings.downloadPath, settings.organizeByFeed, FeedName(currentFeedId_));
    Speak(DownloadEpisodes(chosen, folder, all));
  }

  // --- OPML

  void ImportSubscriptions() {
    wxFileDialog chooser(this, Wx(Tr("Import OPML")), wxEmptyString, wxEmptyString,
                         "OPML Files (*.opml;*.xml)|*.opml;*.xml|All Files (*.*)|*", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (chooser.ShowModal() != wxID_OK) return;
    std::vector<OpmlFeed> feeds = ParseOpml(Utf8(chooser.GetPath()));
    if (feeds.empty()) {
      Speak(Tr("No feeds found in file"));
      return;
    }
    Speak(Tr("Importing feeds"));
    // Feeds without a title are fetched for one. The import finishes even when the dialog
    // closes meanwhile: the user asked for the subscriptions.
    RunWorkerTask<std::vector<OpmlFeed>>(
        kLog, Forever(),
        [feeds = std::move(feeds)]() mutable {
          ResolveOpmlTitles(feeds);
          return std::move(feeds);
        },
        [](std::vector<OpmlFeed> resolved) {
          const OpmlImportCounts counts = AddOpmlFeeds(resolved);
          if (openDialog) openDialog->RefillSubscriptions(openDialog->SelectedSubscription());
          Speak(ImportAnnouncement(counts));
        });
  }

  void ExportSubscriptions() {
    const std::string path =
        AskExportPath(this, subscriptionList_.size(), Tr("No subscriptions to export"),
                      {Tr("Export OPML"), "podcasts.opml", "OPML Files (*.opml)|*.opml|All Files (*.*)|*", {".opml"}});
    if (path.empty()) return;
    const OpmlWriteResult written = WriteOpml(path, subscriptionList_);
    if (written != OpmlWriteResult::Written) LogText(kLog, "Writing the OPML file failed");
    Speak(ExportAnnouncement(written, subscriptionList_.size()));
  }

  // --- Search

  void Search() {
    const std::string query = TruncateUtf16Units(Utf8(query_->GetValue()), kMaxQueryChars);
    if (query.empty()) return;
    Speak(Tr("Searching"));
    results_->Clear();
    found_.clear();
    const unsigned search = ++searchNumber_;
    RunWorkerTask<std::vector<PodcastSearchResult>>(
        kLog, life_,
        [query] {
          std::vector<PodcastSearchResult> results;
          SearchPodcasts(query, results);
          return results;
        },
        [this, search](std::vector<PodcastSearchResult> results) {
          if (search == searchNumber_) ShowResults(std::move(results));
        });
  }

  void ShowResults(std::vector<PodcastSearchResult> results) {
    if (results.empty()) {
      Speak(Tr("No results"));
      return;
    }
    found_ = std::move(results);
    FillListBox(results_, WxLines(found_, SearchResultLine), 0);
    if (OnShownPage(results_)) results_->SetFocus();
    SpeakCount("%d results", static_cast<int>(found_.size()));
  }

  int SelectedResult() const {
    const int row = results_->GetSelection();
    return row >= 0 && row < static_cast<int>(found_.size()) ? row : -1;
  }

  void Preview() {
    const int row = SelectedResult();
    if (row < 0) return;
    Speak(Tr("Loading preview"));
    FetchFeed({found_[static_cast<size_t>(row)].feedUrl, {}, {}}, &PodcastsDialog::previewNumber_,
              [](FeedResult result) {
                if (!result.ok || result.feed.episodes.empty()) {
                  Speak(Tr("No episodes found"));
                  return;
                }
                ++playNumber;  // a chapter file still awaited no longer starts its play
                PlayUrlNow(result.feed.episodes.front().enclosureUrl);
                Speak(Tr("Playing"));
              });
  }

  void Subscribe() {
    const int row = SelectedResult();
    if (row < 0) {
      Speak(Tr("Select a podcast first"));
      return;
    }
    const PodcastSearchResult& result = found_[static_cast<size_t>(row)];
    if (AddPodcastSubscription(result.name, result.feedUrl, {}) < 1) {
      Speak(Tr("Already subscribed or failed"));
      return;
    }
    RefillSubscriptions(SelectedSubscription());
    Speak(Tr("Subscribed"));
  }

  // The login serves this one fetch: it lives in the worker's copy only and is neither
  // stored nor logged.
  void AddByUrl() {
    FeedAddress address;
    if (!ShowAddPodcastDialog(this, address)) return;
    Speak(Tr("Fetching feed"));
    const std::string feedUrl = address.url;
    FetchFeed(std::move(address), &PodcastsDialog::fetchNumber_,
              [this, feedUrl](FeedResult result) { AddFetchedFeed(feedUrl, std::move(result)); });
  }

  void AddFetchedFeed(const std::string& feedUrl, FeedResult result) {
    if (ReportFeedFailure(feedUrl, result, Tr("Failed to fetch feed"), Tr("Podcast Fetch Failed"))) return;
    const std::string title = result.feed.title.empty() ? Tr("Unknown Podcast") : result.feed.title;
    const std::int32_t id = AddPodcastSubscription(title, feedUrl, {});
    if (id < 1) {
      Speak(Tr("Already subscribed or failed"));
      return;
    }
    RefillSubscriptions(-1);
    SelectSubscriptionById(id);
    Speak(Tr("Podcast added"));
  }

  // --- Keys

  // The keys of the lists and fields; Escape closes the dialog from any of them.
  void BindKeys() {
    keys_.On(nullptr, kEscapeKey, Held::Nothing, [this] { EndModal(wxID_CANCEL); })
        .On(subscriptions_, kEnterKey, Held::Nothing, [this] { LoadSelectedSubscription(); })
        .On(subscriptions_, kDeleteKey, Held::Nothing, [this] { Unsubscribe(); })
        .On(subscriptions_, kUpKey, Held::Ctrl, [this] { MoveSelectedSubscription(true); })
        .On(subscriptions_, kDownKey, Held::Ctrl, [this] { MoveSelectedSubscription(false); })
        .On(episodes_, kEnterKey, Held::Nothing, [this] { PlaySelectedEpisodes(); })
        // The list moves its caret without touching the selection; the line is said after.
        .After(episodes_, kUpKey, Held::Ctrl, [this] { SpeakCaretLine(); })
        .After(episodes_, kDownKey, Held::Ctrl, [this] { SpeakCaretLine(); })
        // The list toggles the caret line; whether it is selected now is said after.
        .After(episodes_, kSpaceKey, Held::Ctrl, [this] { SpeakCaretSelection(); })
        .On(query_, kEnterKey, Held::Nothing, [this] { Search(); })
        .On(results_, kEnterKey, Held::Nothing, [this] { Preview(); });
  }

  wxListBox* subscriptions_ = nullptr;
  wxListBox* episodes_ = nullptr;
  wxCheckBox* autoDownload_ = nullptr;
  wxSpinCtrl* keepLast_ = nullptr;
  wxTextCtrl* description_ = nullptr;
  wxTextCtrl* query_ = nullptr;
  wxListBox* results_ = nullptr;

  std::vector<PodcastSubscription> subscriptionList_;  // in list order
  std::vector<Episode> episodeList_;                   // the last loaded feed's, in feed order
  std::vector<PodcastSearchResult> found_;             // the last search's, in list order
  std::int32_t currentFeedId_ = -1;                    // the subscription whose episodes are shown
  std::string currentFeedUrl_;                         // and its feed address
  std::string shownFeedUrl_;                           // the feed of the episodes shown
  int lastCaret_ = -1;                                 // the episode the description shows
  unsigned loadNumber_ = 0;                            // the episode load awaited
  unsigned searchNumber_ = 0;                          // the search awaited
  unsigned previewNumber_ = 0;                         // the preview awaited
  unsigned fetchNumber_ = 0;                           // the Add URL fetch awaited
  // Workers hold it weakly: their results are dropped once the dialog is gone.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  ListKeys keys_{*this};  // filled by BindKeys
};

void RefreshEpisodeLines() {
  if (openDialog) openDialog->UpdateEpisodeLines();
}

}  // namespace

void LoadEpisodeChaptersThen(const std::string& chaptersUrl, std::function<void(std::vector<Chapter>*)> then) {
  struct Chapters {
    bool ok = false;
    std::vector<Chapter> list;
  };
  const bool started = RunWorkerTask<Chapters>(
      kLog, Forever(),
      [chaptersUrl] {
        Chapters chapters;
        chapters.ok = LoadChapters(chaptersUrl, chapters.list);
        return chapters;
      },
      [then](Chapters chapters) { then(chapters.ok ? &chapters.list : nullptr); });
  if (!started) then(nullptr);
}

void ShowPodcastsDialog(wxWindow* parent) {
  const auto start = std::chrono::steady_clock::now();
  PodcastsDialog dialog(parent);
  RunTabbedDialog(dialog, start, kLog, "Podcasts");
}

}  // namespace sonavik
