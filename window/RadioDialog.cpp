/*
 * Runs the modal radio window and the command that stores the playing stream as a favourite. Each
 * page's list box has a vector beside it, list_ for favourites and found_ for results, and a row
 * number serves as the index into that vector, so the two must change together. Searching and
 * resolving a stream address run on workers that get copies of their inputs; the answers return to
 * the GUI thread, where a request number tells whether they are still wanted. The country names
 * live outside the dialog, so a later one finds them ready.
 */
#include "window/RadioDialog.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/clipbrd.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "i18n/Translate.h"
#include "platform/GuiDispatch.h"
#include "platform/Log.h"
#include "platform/Utf.h"
#include "player/RadioFavorites.h"
#include "playlist/Playlist.h"
#include "radio/StationDirectory.h"
#include "radio/StationLists.h"
#include "speech/Speech.h"
#include "storage/Database.h"
#include "window/DialogAudit.h"
#include "window/DialogList.h"
#include "window/GtkControls.h"
#include "window/SavePath.h"
#include "window/StationDialog.h"
#include "window/TabbedDialog.h"
#include "window/WorkerTask.h"
#include "window/WxText.h"

namespace sonavik {

namespace {

// Window ids, page by page in the order the controls are made.
constexpr int kDialogId = 850, kTabsId = 851;
// The favourites page.
constexpr int kFavoritesId = 852, kAddId = 853, kImportId = 854, kExportId = 863;
// The search page.
constexpr int kSourceId = 859, kQueryId = 855, kSearchId = 856;
constexpr int kCountryLabelId = 865, kCountryId = 864;
constexpr int kStationsLabelId = 866, kResultsId = 857, kAddToFavoritesId = 858;

// Query and country are both cut to this length before a search; the query field also refuses
// longer typing.
constexpr size_t kMaxFieldChars = 255;
// SearchStations compares the country field with this exact text to mean "no country", so it is
// shown untranslated. A translated entry would be searched for as a country name.
const char* const kAnyCountry = "(Any)";

// Menus take "&" as a mnemonic; a name shows it as itself.
wxString MenuText(const std::string& text) {
  wxString shown = Wx(text);
  // "R&B Hits" becomes "R&&B Hits", which the menu draws as "R&B Hits"; a single "&" would
  // disappear and underline the B.
  shown.Replace("&", "&&");
  return shown;
}

bool CopyToClipboard(const std::string& text) {
  if (!wxTheClipboard->Open()) return false;
  // The clipboard takes ownership of the data object, so it is not deleted here. Close runs
  // whether or not SetData succeeded, which keeps it paired with Open.
  const bool copied = wxTheClipboard->SetData(new wxTextDataObject(Wx(text)));
  wxTheClipboard->Close();
  return copied;
}

// Runs `work` on a worker thread and hands its result to `done` on the GUI thread, unless
// `life` has expired by then (the window that asked is gone). False when no thread could start.
template <typename Result, typename Work, typename Done>
bool RunOnWorker(std::weak_ptr<void> life, Work work, Done done) {
  return RunWorkerTask<Result>("RADIO", std::move(life), std::move(work), std::move(done));
}

// The Radio Browser countries: fetched once per run; a failed fetch leaves the list empty
// but loaded. GUI thread only (the worker hands the names over through the dispatch).
struct CountryList {
  std::vector<std::string> names;
  // Set when a fetch has ended, even with no names, so later dialogs do not ask again during this
  // run.
  bool loaded = false;
  // True while a worker is fetching, so a dialog opened meanwhile does not start a second request.
  bool loading = false;
};
CountryList& Countries() {
  static CountryList countries;
  return countries;
}

class RadioDialog;
// The dialog that a finished country fetch may fill, or null; not owned. It is set at the end of
// the constructor, when the controls exist.
RadioDialog* openDialog = nullptr;

// What a resolved stream address is for.
enum class StreamUse { Play, Copy, AddToFavorites };

// A resolution's answer: the address of a Radio Browser result, or the choices of the others.
struct Resolved {
  std::string url;
  // When this is not empty, UseStream takes the address from here and ignores url.
  std::vector<StreamChoice> choices;
};

class RadioDialog final : public wxDialog {
 public:
  // The pages come first, because the bindings, the key table and the three fill calls below all
  // use controls that the page builders store in the members.
  explicit RadioDialog(wxWindow* parent)
      : wxDialog(parent, kDialogId, Wx(Tr("Internet Radio")), wxDefaultPosition, wxSize(560, 440),
                 wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    wxNotebook* tabs = LayOutTabbedDialog(
        *this, kTabsId,
        {{Wx(Tr("Favorites")), [this](wxWindow* page) { return BuildFavoritesPage(page); }},
         {Wx(Tr("Search")), [this](wxWindow* page) { return BuildSearchPage(page); }}},
        wxSize(300, 200));
    BindKeys();
    tabs->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent& event) {
      UpdateCountryVisibility();
      event.Skip();
    });
    source_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { UpdateCountryVisibility(); });
    favorites_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { PlayFavorite(); });
    results_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { UseResult(StreamUse::Play); });
    FindWindow(kAddId)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { AddStation(); });
    FindWindow(kImportId)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ImportStations(); });
    FindWindow(kExportId)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ExportStations(); });
    FindWindow(kSearchId)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { SearchStations(); });
    FindWindow(kAddToFavoritesId)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { UseResult(StreamUse::AddToFavorites); });

    // Names that are already loaded go into country_ at once, so the search page must have been
    // built by now.
    StartCountryList();
    RefillFavorites(0);
    UpdateCountryVisibility();
    favorites_->SetFocus();
    openDialog = this;
  }

  ~RadioDialog() override {
    // A country fetch that ends after this still stores its names; it just finds no dialog to
    // fill.
    if (openDialog == this) openDialog = nullptr;
  }

  // The country names arrived (or were there already): "(Any)" and the names, keeping what
  // the field held.
  void FillCountryCombo() {
    // Read before Set replaces the entries, which may also drop the text in the field.
    const wxString current = country_->GetValue().Left(kMaxFieldChars);
    wxArrayString items;
    items.reserve(Countries().names.size() + 1);
    items.push_back(kAnyCountry);
    for (const std::string& name : Countries().names) items.push_back(Wx(name));
    country_->Set(items);
    if (current.empty()) {
      country_->SetSelection(0);
    } else {
      // ChangeValue raises no text event. A half-typed "Fra" survives the arrival of the names,
      // and an untouched field goes on showing "(Any)".
      country_->ChangeValue(current);
    }
  }

 private:
  // The page owns the controls made here and the returned sizer only arranges them; favorites_ is
  // a plain pointer for the methods below.
  wxSizer* BuildFavoritesPage(wxWindow* page) {
    // The list has a short name; the key hint above it is its description.
    const auto [hint, favorites] = MakeHintedList(page, Wx(Tr("Favorite stations")),
                                                  Wx(Tr("Enter = play, Delete = remove, Escape = close")), kFavoritesId);
    favorites_ = favorites;
    auto* add = new wxButton(page, kAddId, Wx(Tr("&Add...")));
    auto* import = new wxButton(page, kImportId, Wx(Tr("&Import...")));
    auto* exportButton = new wxButton(page, kExportId, Wx(Tr("&Export...")));

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(hint, 0, wxLEFT | wxRIGHT | wxTOP, 7);
    column->Add(favorites_, 1, wxEXPAND | wxALL, 7);
    column->Add(PageButtonRow({add, import, exportButton}), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 7);
    return column;
  }

  wxSizer* BuildSearchPage(wxWindow* page) {
    searchPage_ = page;
    auto* sourceLabel = new wxStaticText(page, wxID_ANY, Wx(Tr("&Source:")));
    // The position of an entry is its code: 0 Radio Browser, 1 TuneIn, 2 iHeartRadio.
    // SearchStations and UpdateCountryVisibility test these numbers, so a reordering here must be
    // made there too.
    source_ = new wxChoice(page, kSourceId);
    // Directory names are shown as they are, in every language.
    source_->Append("RadioBrowser");
    source_->Append("TuneIn");
    source_->Append("iHeartRadio");
    source_->SetSelection(0);
    auto* queryLabel = new wxStaticText(page, wxID_ANY, Wx(Tr("&Query:")));
    query_ = new wxTextCtrl(page, kQueryId);
    query_->SetMaxLength(kMaxFieldChars);
    auto* search = new wxButton(page, kSearchId, Wx(Tr("&Search")));
    countryLabel_ = new wxStaticText(page, kCountryLabelId, Wx(Tr("Co&untry:")));
    // The constructor wants a pointer to wxString entries, here an array of one; FillCountryCombo
    // replaces it when the names are there.
    country_ = new wxComboBox(page, kCountryId, kAnyCountry, wxDefaultPosition, wxDefaultSize, 1, &kAnyCountryText);
    country_->SetSelection(0);
    NameComboEntry(country_, countryLabel_);
    const auto [stationsLabel, results] = MakeLabelledList(page, kStationsLabelId, Wx(Tr("S&tations:")), kResultsId);
    results_ = results;
    auto* hint = new wxStaticText(page, wxID_ANY, Wx(Tr("Enter = play, Escape = close")));
    auto* addToFavorites = new wxButton(page, kAddToFavoritesId, Wx(Tr("Add to &Favorites")));

    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(sourceLabel, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    top->Add(source_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    top->Add(queryLabel, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    top->Add(query_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    top->Add(search, 0, wxALIGN_CENTER_VERTICAL);
    // Kept in a member so that the label and the field can be hidden as one row; the column sizer
    // owns it.
    countryRow_ = new wxBoxSizer(wxHORIZONTAL);
    countryRow_->Add(countryLabel_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    countryRow_->Add(country_, 1, wxALIGN_CENTER_VERTICAL);
    auto* bottom = new wxBoxSizer(wxHORIZONTAL);
    bottom->Add(hint, 1, wxALIGN_CENTER_VERTICAL);
    bottom->Add(addToFavorites, 0, wxALIGN_CENTER_VERTICAL);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(top, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 7);
    column->Add(countryRow_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 7);
    column->Add(stationsLabel, 0, wxLEFT | wxRIGHT | wxTOP, 7);
    column->Add(results_, 1, wxEXPAND | wxALL, 7);
    column->Add(bottom, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 7);
    return column;
  }

  // The country field belongs to Radio Browser only.
  void UpdateCountryVisibility() {
    const bool show = source_->GetSelection() == 0;
    // Item 0 is the label, which stands for the whole row. The cast picks the overload that takes
    // an index, as a bare 0 could also be a null window or sizer pointer. Leaving here when
    // nothing changes saves a needless layout.
    if (countryRow_->IsShown(static_cast<size_t>(0)) == show) return;
    countryRow_->ShowItems(show);
    searchPage_->Layout();
  }

  // --- Favourites

  int SelectedFavorite() const {
    // With no selection the list box gives -1. The upper bound guards the index into list_, so
    // callers need only test for a negative row.
    const int row = favorites_->GetSelection();
    return row >= 0 && row < static_cast<int>(list_.size()) ? row : -1;
  }

  // Reads the favourites again and selects `select`, kept within the list.
  void RefillFavorites(int select) {
    // list_ is replaced before the box is filled from it, so that row i of the box is again
    // list_[i].
    list_ = ListRadioFavorites();
    FillListBox(favorites_, WxLines(list_, [](const RadioFavorite& favorite) { return favorite.name; }), select);
  }

  // Finds a favourite by id because its row is not known after the list was read again. An id that
  // is not in the list leaves the selection as it was.
  void SelectFavoriteById(std::int32_t id) {
    for (size_t i = 0; i < list_.size(); ++i) {
      if (list_[i].id == id) favorites_->SetSelection(static_cast<int>(i));
    }
  }

  void PlayFavorite() {
    const int row = SelectedFavorite();
    if (row >= 0) PlayUrlNow(list_[static_cast<size_t>(row)].url);
  }

  void EditFavorite() {
    const int row = SelectedFavorite();
    if (row < 0) return;
    // A copy, so the id that is saved does not depend on list_ staying unchanged while the modal
    // dialog is open. The dialog changes name and url in place.
    const RadioFavorite favorite = list_[static_cast<size_t>(row)];
    std::string name = favorite.name;
    std::string url = favorite.url;
    if (!ShowEditStationDialog(this, name, url)) return;
    if (!ApplyFavoriteEdit(favorite.id, name, url)) return;
    Speak(Tr("Station updated"));
    RefillFavorites(row);
  }

  void RemoveFavorite() {
    const int row = SelectedFavorite();
    // The row is tested first, so list_ is never indexed with -1. A failed deletion leaves the
    // list as it is and says nothing here.
    if (row < 0 || !DeleteRadioFavorite(list_[static_cast<size_t>(row)].id)) return;
    Speak(Tr("Station removed"));
    // The same row number now means the entry that followed: after removing row 2 of 5, the former
    // row 3 is selected.
    RefillFavorites(row);
  }

  void MoveSelectedFavorite(bool up) {
    // The shared helper gets the store's move function, the wording of the announcement and the
    // refill to run with a row; the row passed in is -1 when nothing is selected.
    MoveListLine(list_, SelectedFavorite(), up, MoveFavorite, MoveAnnouncement,
                 [this](int row) { RefillFavorites(row); });
  }

  void CopyFavoriteUrl() {
    const int row = SelectedFavorite();
    if (row >= 0 && CopyToClipboard(list_[static_cast<size_t>(row)].url)) Speak(Tr("URL copied"));
  }

  void AddStation() {
    std::string url;
    const PlaylistModel& playlist = Playlist();
    // The current playlist item is offered as the address, but only when it is a stream; a local
    // file leaves the field of the add dialog empty.
    if (playlist.currentIndex >= 0 && playlist.currentIndex < static_cast<int>(playlist.items.size())) {
      const std::string& item = playlist.items[static_cast<size_t>(playlist.currentIndex)];
      if (IsStreamAddress(item)) url = item;
    }
    const std::int32_t id = ShowAddStationDialog(this, url);
    if (id < 0) return;
    // The new entry's row is unknown until the list has been read again, so the selection is made
    // by id in the next step.
    RefillFavorites(-1);
    SelectFavoriteById(id);
    Speak(Tr("Station added"));
  }

  void ImportStations() {
    wxFileDialog chooser(this, Wx(Tr("Import Stations")), wxEmptyString, wxEmptyString,
                         "Playlist Files (*.m3u;*.m3u8;*.pls)|*.m3u;*.m3u8;*.pls|"
                         "M3U Playlists (*.m3u;*.m3u8)|*.m3u;*.m3u8|PLS Playlists (*.pls)|*.pls|All Files (*.*)|*",
                         wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (chooser.ShowModal() != wxID_OK) return;
    // The result counts what was really added, not what the file contained; with 0 the list on
    // screen is still correct and is not refilled.
    const int added = AddStationsToFavorites(ReadStationList(Utf8(chooser.GetPath())));
    if (added == 0) {
      Speak(Tr("No stations found to import"));
      return;
    }
    // The argument is worked out before list_ is replaced, so it is the row selected until now, or
    // 0 when there was none.
    RefillFavorites(SelectedFavorite() < 0 ? 0 : SelectedFavorite());
    SpeakCount("Imported %d stations", added);
  }

  void ExportStations() {
    // An empty list is announced there and gives an empty path, just as cancelling does. The
    // extension list has one entry, so "stations" becomes "stations.m3u" under either file type.
    const std::string path = AskExportPath(
        this, list_.size(), Tr("No favorites to export"),
        {Tr("Export Stations"), "radio_favorites.m3u", "M3U Playlist (*.m3u)|*.m3u|All Files (*.*)|*", {".m3u"}});
    if (path.empty()) return;
    if (!WriteStationList(path, FavoritesAsStations(list_))) {
      LogText("RADIO", "Writing the station list failed");
      Speak(Tr("Failed to write file"));
      return;
    }
    SpeakCount("Exported %d stations", static_cast<int>(list_.size()));
  }

  // --- Search

  void StartCountryList() {
    CountryList& countries = Countries();
    if (countries.loaded) {
      FillCountryCombo();
      return;
    }
    // The fetch begun by an earlier dialog will fill this one through openDialog.
    if (countries.loading) return;
    countries.loading = true;
    // The list outlives any dialog: the names are kept even when this one closed meanwhile.
    static const auto forever = std::make_shared<int>(0);
    // Neither function captures the dialog. The answer goes to Countries() and then to whichever
    // dialog is open at that time, which need not be the one that asked.
    const bool started = RunOnWorker<std::vector<std::string>>(
        forever, [] { return FetchCountryList(); },
        [](std::vector<std::string> names) {
          CountryList& list = Countries();
          list.names = std::move(names);
          list.loaded = true;
          list.loading = false;
          if (openDialog) openDialog->FillCountryCombo();
        });
    // Without this reset, a thread that could not start would stop every later dialog from trying.
    if (!started) countries.loading = false;
  }

  void SearchStations() {
    UpdateCountryVisibility();
    const std::string query = TruncateUtf16Units(Utf8(query_->GetValue()), kMaxFieldChars);
    const int source = source_->GetSelection();
    std::string country;
    if (source == 0) {
      // The country is read for Radio Browser only. For the other sources it stays empty, so a
      // country left in the hidden field has no influence.
      country = TruncateUtf16Units(Utf8(country_->GetValue()), kMaxFieldChars);
      if (country == kAnyCountry) country.clear();
    }
    // A country alone is enough for Radio Browser: an empty query with "France" searches, while an
    // empty query with "(Any)" is refused.
    if (query.empty() && country.empty()) {
      Speak(Tr("Enter a search term"));
      return;
    }
    // Box and vector are emptied together, so a key pressed during the search finds no old row to
    // use.
    results_->Clear();
    found_.clear();
    Speak(Tr("Searching"));
    // Example: search 1 is slow and the user starts search 2. When the answer to 1 arrives, 1
    // differs from searchNumber_, now 2, and ShowResults drops it.
    const unsigned search = ++searchNumber_;
    // The worker gets the texts by value and touches no control. Only the second function uses the
    // dialog, on the GUI thread and while life_ still exists.
    RunOnWorker<std::vector<StationResult>>(
        life_,
        [source, query, country] {
          std::vector<StationResult> results;
          if (source == 1) {
            SearchTuneIn(query, results);
          } else if (source == 2) {
            SearchIHeartRadio(query, results);
          } else {
            SearchRadioBrowser(query, country, results);
          }
          return results;
        },
        [this, search](std::vector<StationResult> results) { ShowResults(search, std::move(results)); });
  }

  void ShowResults(unsigned search, std::vector<StationResult> results) {
    if (search != searchNumber_) return;  // a later search replaced this one
    if (results.empty()) {
      Speak(Tr("No stations found"));
      return;
    }
    // found_ is set first, since the lines of the box are made from it and must match it row by
    // row.
    found_ = std::move(results);
    FillListBox(results_, WxLines(found_, StationResultLine), 0);
    SpeakCount("Found %d stations", static_cast<int>(found_.size()));
    // The focus moves only when the results are on the page being shown, so someone who went to
    // the favourites meanwhile is not pulled away.
    if (OnShownPage(results_)) results_->SetFocus();
  }

  // --- Using a result

  void UseResult(StreamUse use) {
    const int row = results_->GetSelection();
    // Enter or a copy without a selected row is silently ignored; the button, which can be pressed
    // with the list empty, gets a spoken answer.
    if (row < 0 || row >= static_cast<int>(found_.size())) {
      if (use == StreamUse::AddToFavorites) Speak(Tr("Select a station first"));
      return;
    }
    // Copied because a new search may clear found_ while the worker runs. The name travels with
    // the request too, so a favourite is stored under the name of the row that was chosen.
    StationResult result = found_[static_cast<size_t>(row)];
    // Play, copy and add share this counter: the latest request wins, and the answer to an earlier
    // one is dropped whatever its purpose.
    const unsigned request = ++resolveNumber_;
    RunOnWorker<Resolved>(
        life_,
        [result] {
          Resolved resolved;
          if (result.kind == StationKind::RadioBrowser) {
            resolved.url = ResolveStationUrl(result);
          } else {
            resolved.choices = ResolveStreamChoices(result);
          }
          return resolved;
        },
        [this, request, use, name = result.name](Resolved resolved) {
          if (request == resolveNumber_) UseStream(use, name, std::move(resolved));
        });
  }

  // One address of the choices: none gives "", one gives its own, more ask the user.
  std::string ChooseStream(const std::vector<StreamChoice>& choices) {
    if (choices.empty()) return {};
    if (choices.size() == 1) return choices.front().url;
    wxMenu menu;
    // Menu ids are the index plus 1, which keeps 0 out of use. With three choices the ids are 1 to
    // 3, and picking 2 returns choices[1].
    for (size_t i = 0; i < choices.size(); ++i) menu.Append(static_cast<int>(i) + 1, MenuText(choices[i].label));
    const int chosen = GetPopupMenuSelectionFromUser(menu);
    // A dismissed menu gives a negative id, which ends here as an empty address.
    if (chosen < 1 || chosen > static_cast<int>(choices.size())) return {};
    return choices[static_cast<size_t>(chosen) - 1].url;
  }

  void UseStream(StreamUse use, const std::string& name, Resolved resolved) {
    // Noted before the user is asked, because afterwards an empty address could mean either a
    // dismissed menu or a failed lookup.
    const bool offered = resolved.choices.size() > 1;
    const std::string url = resolved.choices.empty() ? resolved.url : ChooseStream(resolved.choices);
    if (url.empty()) {
      // A dismissed choice is the user's answer, except for a copy, which then has nothing.
      if (!offered || use == StreamUse::Copy) Speak(Tr("Could not get stream URL"));
      return;
    }
    switch (use) {
      case StreamUse::Play: PlayUrlNow(url); break;
      case StreamUse::Copy:
        if (CopyToClipboard(url)) Speak(Tr("URL copied"));
        break;
      case StreamUse::AddToFavorites:
        // Only a positive id counts as stored. The list is read again before the success is
        // spoken, keeping the selected row.
        if (AddRadioFavorite(name, url) > 0) {
          RefillFavorites(SelectedFavorite() < 0 ? 0 : SelectedFavorite());
          Speak(Tr("Added to favorites"));
        } else {
          Speak(Tr("Failed to add station"));
        }
        break;
    }
  }

  // --- Keys

  // The keys of the lists and fields; Escape closes the dialog from any of them.
  void BindKeys() {
    // A null control stands for any control of the dialog. The others must exist already, as their
    // pointers are stored in the table here.
    keys_.On(nullptr, kEscapeKey, Held::Nothing, [this] { EndModal(wxID_CANCEL); })
        .On(favorites_, kEnterKey, Held::Nothing, [this] { PlayFavorite(); })
        .On(favorites_, kF2Key, Held::Nothing, [this] { EditFavorite(); })
        .On(favorites_, kDeleteKey, Held::Nothing, [this] { RemoveFavorite(); })
        .On(favorites_, kUpKey, Held::Ctrl, [this] { MoveSelectedFavorite(true); })
        .On(favorites_, kDownKey, Held::Ctrl, [this] { MoveSelectedFavorite(false); })
        .On(favorites_, LetterKey('C'), Held::Ctrl, [this] { CopyFavoriteUrl(); })
        .On(results_, kEnterKey, Held::Nothing, [this] { UseResult(StreamUse::Play); })
        .On(results_, LetterKey('C'), Held::Ctrl, [this] { UseResult(StreamUse::Copy); })
        .On(query_, kEnterKey, Held::Nothing, [this] { SearchStations(); });
  }

  // A wxString object is needed because the combo box constructor takes the address of its
  // entries.
  static const wxString kAnyCountryText;

  wxListBox* favorites_ = nullptr;
  wxWindow* searchPage_ = nullptr;
  wxChoice* source_ = nullptr;
  wxTextCtrl* query_ = nullptr;
  wxStaticText* countryLabel_ = nullptr;
  wxComboBox* country_ = nullptr;
  wxBoxSizer* countryRow_ = nullptr;
  wxListBox* results_ = nullptr;

  std::vector<RadioFavorite> list_;   // the favourites shown, in list order
  std::vector<StationResult> found_;  // the results shown, in list order
  unsigned searchNumber_ = 0;         // the search whose results are awaited
  unsigned resolveNumber_ = 0;        // the resolution whose address is awaited
  // Workers hold it weakly: their results are dropped once the dialog is gone.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  ListKeys keys_{*this};  // filled by BindKeys
};

const wxString RadioDialog::kAnyCountryText = kAnyCountry;

}  // namespace

void ShowRadioDialog(wxWindow* parent) {
  // Taken before the dialog is built, so the time handed to RunTabbedDialog covers the
  // construction as well.
  const auto start = std::chrono::steady_clock::now();
  RadioDialog dialog(parent);
  RunTabbedDialog(dialog, start, "RADIO", "Radio");
}

void AddCurrentStreamToFavorites(wxWindow* parent) {
  std::string url;
  // url is used only after the Add case; each of the other answers is spoken and ends the command
  // before a dialog opens.
  switch (CheckStreamToAdd(Playlist(), ListRadioFavorites(), &url)) {
    case StreamToAdd::NoStream: Speak(Tr("No stream playing")); return;
    case StreamToAdd::NotStream: Speak(Tr("Not a stream")); return;
    case StreamToAdd::AlreadyFavorite: Speak(Tr("Stream already in favorites")); return;
    case StreamToAdd::Add: break;
  }
  // A negative id means that nothing was added, so nothing is announced.
  if (ShowAddStationDialog(parent, url) >= 0) Speak(Tr("Station added"));
}

}  // namespace sonavik
