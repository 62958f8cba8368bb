// The Add/Edit Scheduled Event dialog (880). The date and the time are text fields in a fixed
// form (YYYY-MM-DD, HH:MM) a screen reader reads and the keyboard sets directly.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include <gtk/gtk.h>

#include <charconv>
#include <climits>
#include <ctime>

#include "i18n/Translate.h"
#include "platform/UiFacade.h"
#include "playlist/Playlist.h"
#include "scheduler/NextRun.h"
#include "window/DialogAudit.h"
#include "window/LabelFor.h"
#include "window/SchedulerDialog.h"
#include "window/TranslateUi.h"
#include "window/WxText.h"

namespace sonavik {

namespace {

enum ControlId : int {
  kDialogId = 880,
  kNameId = 881,
  kActionId = 882,
  kSourceId = 883,
  kFileId = 884,
  kBrowseId = 885,
  kRadioId = 886,
  kDateId = 887,
  kTimeId = 888,
  kRepeatId = 889,
  kEnabledId = 890,
  kDurationId = 891,
  kStopId = 892,
};
constexpr unsigned long kMaxNameChars = 255;
constexpr unsigned long kMaxPathChars = 259;

// The position of an item is the number stored in the event, so the order of a list given here
// must not change: for the repeat list, 0 is Once and 5 is Monthly.
wxChoice* MakeChoice(wxWindow* parent, int id, std::initializer_list<const char*> items) {
  auto* choice = new wxChoice(parent, id);
  for (const char* item : items) choice->Append(Wx(Tr(item)));
  choice->SetSelection(0);
  return choice;
}

// A name for a control whose visible text does not say what it does.
void SetAccessibleName(wxWindow* window, const std::string& name) {
  // Sets the name directly on the GTK accessible object, which leaves the visible text alone; a
  // control without a native widget is skipped.
  if (GtkWidget* widget = window->GetHandle()) atk_object_set_name(gtk_widget_get_accessible(widget), name.c_str());
}

// A duration as typed: digits only; a value beyond the 32-bit range counts as no limit.
std::int32_t ParseDuration(const std::string& text) {
  unsigned long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "90" gives 90, while "" and "12a" give 0. "3000000000" is
  // read correctly into the 64-bit value but is above INT_MAX, so it also gives 0.
  if (error != std::errc() || end != text.data() + text.size() || value > INT_MAX) return 0;
  return static_cast<std::int32_t>(value);
}

class EventEditor final : public wxDialog {
 public:
  // Builds the rows, then loads the values, then translates, links the labels and hides what the
  // source does not use. The size is fitted last, when the final texts and the visible controls
  // are known.
  EventEditor(wxWindow* parent, const std::optional<ScheduledEvent>& event)
      : wxDialog(parent, kDialogId, Wx(Tr(event ? "Edit Scheduled Event" : "Add Scheduled Event"))), editing_(event) {
    // Each label is made right before its control, so a screen reader names the control by it.
    auto* grid = new wxFlexGridSizer(2, 6, 8);
    grid->AddGrowableCol(1);
    // Label and control pairs, collected while the grid is built and linked after the translation
    // has run.
    std::vector<std::pair<wxStaticText*, wxWindow*>> labelled;
    wxStaticText* lastLabel = nullptr;
    // Remembers the label in lastLabel, which the next add call pairs with its control; label and
    // add must therefore alternate.
    auto label = [&](const char* text) {
      lastLabel = new wxStaticText(this, wxID_ANY, text);
      grid->Add(lastLabel, 0, wxALIGN_CENTER_VERTICAL);
    };
    auto add = [&](wxWindow* control) {
      grid->Add(control, 1, wxEXPAND);
      labelled.emplace_back(lastLabel, control);
    };
    label("&Name:");
    name_ = new wxTextCtrl(this, kNameId, "", wxDefaultPosition, wxSize(280, -1));
    name_->SetMaxLength(kMaxNameChars);
    add(name_);
    label("&Action:");
    action_ = MakeChoice(this, kActionId, {"Playback", "Recording", "Both"});
    add(action_);
    label("&Source:");
    source_ = MakeChoice(this, kSourceId, {"File", "Radio"});
    add(source_);

    // The file row: the path and its browse button.
    label("&File:");
    // This row cannot go through add: the grid gets the sizer with both controls, but the label
    // has to name the text field alone.
    auto* fileRow = new wxBoxSizer(wxHORIZONTAL);
    file_ = new wxTextCtrl(this, kFileId);
    file_->SetMaxLength(kMaxPathChars);
    browse_ = new wxButton(this, kBrowseId, "...");
    fileRow->Add(file_, 1, wxEXPAND | wxRIGHT, 4);
    fileRow->Add(browse_, 0);
    grid->Add(fileRow, 1, wxEXPAND);
    labelled.emplace_back(lastLabel, file_);

    label("Ra&dio:");
    radio_ = new wxChoice(this, kRadioId);
    // Row i of radio_ is favorites_[i]; Load and Save rely on that to get from a row to a station
    // id and back.
    favorites_ = ListRadioFavorites();
    for (const RadioFavorite& f : favorites_) radio_->Append(Wx(f.name));
    if (!favorites_.empty()) radio_->SetSelection(0);
    add(radio_);

    label("&Date (YYYY-MM-DD):");
    date_ = new wxTextCtrl(this, kDateId);
    add(date_);
    label("&Time (HH:MM):");
    time_ = new wxTextCtrl(this, kTimeId);
    add(time_);
    label("&Repeat:");
    repeat_ = MakeChoice(this, kRepeatId, {"Once", "Daily", "Weekly", "Weekdays", "Weekends", "Monthly"});
    add(repeat_);

    label("D&uration:");
    auto* durationRow = new wxBoxSizer(wxHORIZONTAL);
    duration_ = new wxTextCtrl(this, kDurationId, "0", wxDefaultPosition, wxSize(80, -1), 0,
                               wxTextValidator(wxFILTER_DIGITS));
    // Ten digits are enough for 2147483647, the largest duration that ParseDuration accepts.
    duration_->SetMaxLength(10);
    durationRow->Add(duration_, 0, wxRIGHT, 6);
    auto* durationUnit = new wxStaticText(this, wxID_ANY, "minutes (0 = no limit)");
    durationRow->Add(durationUnit, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(durationRow, 1, wxEXPAND);
    labelled.emplace_back(lastLabel, duration_);

    label("S&top:");
    stop_ = MakeChoice(this, kStopId, {"Both", "Playback only", "Recording only"});
    add(stop_);
    enabled_ = new wxCheckBox(this, kEnabledId, "&Enabled");
    enabled_->SetValue(true);
    // Fills the label column of the last row, so the check box lands under the other controls.
    grid->AddSpacer(0);
    grid->Add(enabled_);

    auto* ok = new wxButton(this, wxID_OK, "OK");
    auto* cancel = new wxButton(this, wxID_CANCEL, "Cancel");
    ok->SetDefault();
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(ok, 0, wxRIGHT, 8);
    buttons->Add(cancel);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(grid, 1, wxEXPAND | wxALL, 12);
    column->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 12);
    SetSizer(column);

    // Setting values from code raises no choice event, so ShowSourceControls has to be called by
    // hand below, after the source has been loaded.
    Load();
    TranslateWindow(this);
    for (const auto& [staticText, control] : labelled) LabelFor(staticText, control);
    DescribeWith(durationUnit, duration_);
    SetAccessibleName(browse_, Tr("Browse..."));
    ShowSourceControls();
    column->SetSizeHints(this);

    source_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { ShowSourceControls(); });
    browse_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Browse(); });
    // The handler does not skip the event, so the standard OK handling does not close the dialog.
    // Save closes it itself, and only after the event was stored.
    ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Save(); });
    name_->SetFocus();
  }

 private:
  void Load() {
    // A new event is proposed for one hour (3600 seconds) from now; an existing one replaces this
    // with its own time.
    std::int64_t when = static_cast<std::int64_t>(std::time(nullptr)) + 3600;
    if (!editing_) {
      const PlaylistModel& list = Playlist();
      // A new event starts with the current playlist item as its file, if the index points at one.
      if (list.currentIndex >= 0 && list.currentIndex < static_cast<int>(list.items.size())) {
        file_->ChangeValue(Wx(list.items[list.currentIndex]));
      }
    } else {
      const ScheduledEvent& e = *editing_;
      name_->ChangeValue(Wx(e.name));
      // A stored number outside the list leaves the first choice selected instead of selecting a
      // row that does not exist. The checks below do the same for the other lists.
      if (e.action >= 0 && e.action < 3) action_->SetSelection(e.action);
      if (e.source_type >= 0 && e.source_type < 2) source_->SetSelection(e.source_type);
      if (e.repeat_type >= 0 && e.repeat_type < 6) repeat_->SetSelection(e.repeat_type);
      if (e.source_type == 1) {
        // The station is looked up by id, because its row depends on the present order of the
        // favourites.
        for (size_t i = 0; i < favorites_.size(); ++i) {
          if (favorites_[i].id == e.radio_station_id) radio_->SetSelection(static_cast<int>(i));
        }
      } else {
        file_->ChangeValue(Wx(e.source_path));
      }
      when = e.scheduled_time;
      enabled_->SetValue(e.enabled);
      // The field takes digits only, so a negative stored duration is shown as 0, which means no
      // limit.
      duration_->ChangeValue(wxString::Format("%d", std::max(e.duration, 0)));
      if (e.stop_action >= 0 && e.stop_action < 3) stop_->SetSelection(e.stop_action);
    }
    date_->ChangeValue(Wx(LocalDateText(when)));
    time_->ChangeValue(Wx(LocalTimeText(when)));
  }

  bool RadioSource() const { return source_->GetSelection() == 1; }

  void ShowSourceControls() {
    // Either the path and its button or the station list is visible, and Layout then closes the
    // gap. Hidden controls keep their values, so switching the source back and forth loses
    // nothing.
    file_->Show(!RadioSource());
    browse_->Show(!RadioSource());
    radio_->Show(RadioSource());
    Layout();
  }

  void Browse() {
    // The filter is made of pairs of a description and its patterns, separated by "|". The first
    // pair names its patterns twice, once to be read and once to be matched.
    const std::string filters = Tr("All Supported") +
                                " (*.mp3;*.wav;*.ogg;*.oga;*.flac;*.m4a;*.m4b;*.wma;*.aac;*.opus;*.aiff;*.ape;*.wv;"
                                "*.mid;*.midi)|*.mp3;*.wav;*.ogg;*.oga;*.flac;*.m4a;*.m4b;*.wma;*.aac;*.opus;*.aiff;"
                                "*.ape;*.wv;*.mid;*.midi|" +
                                Tr("All Files (*.*)") + "|*";
    wxFileDialog dialog(this, Wx(Tr("Select Audio File")), wxEmptyString, file_->GetValue().Left(kMaxPathChars),
                        Wx(filters), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    // Cancelling leaves the typed path as it was.
    if (dialog.ShowModal() == wxID_OK) file_->ChangeValue(dialog.GetPath());
  }

  // Used as "return Refuse(...)": the message is shown, the focus goes to the field at fault, and
  // Save ends with the dialog still open and the entries kept.
  void Refuse(const char* text, wxWindow* focus) {
    ShowMessage(Tr(text), Tr("Add Schedule"), MessageIcon::Warning);
    focus->SetFocus();
  }

  void Save() {
    // The event is collected in a fresh object, and nothing is stored until every check has
    // passed.
    ScheduledEvent e;
    e.name = Utf8(name_->GetValue());
    if (e.name.empty()) return Refuse("Please enter a name.", name_);
    e.source_type = RadioSource() ? 1 : 0;
    if (RadioSource()) {
      const int row = radio_->GetSelection();
      if (row < 0 || row >= static_cast<int>(favorites_.size())) return Refuse("Please select a radio station.", radio_);
      // The station's address as it is now, not as it was when the dialog opened.
      const std::int32_t id = favorites_[row].id;
      for (const RadioFavorite& f : ListRadioFavorites()) {
        if (f.id == id) e.source_path = f.url;
      }
      e.radio_station_id = id;
    } else {
      e.source_path = Utf8(file_->GetValue());
      if (e.source_path.empty()) return Refuse("Please select a file.", file_);
    }
    const std::optional<std::int64_t> when = ParseLocalDateTime(Utf8(date_->GetValue()), Utf8(time_->GetValue()));
    if (!when) {
      // The date is parsed again with a time known to be good, to find out which field to blame.
      // With a valid date and "noon" as the time this succeeds, so the time field gets the focus;
      // when both are wrong, the date is reported first.
      const bool dateBad = !ParseLocalDateTime(Utf8(date_->GetValue()), "00:00");
      return Refuse(dateBad ? "Please enter the date as YYYY-MM-DD." : "Please enter the time as HH:MM.",
                    dateBad ? date_ : time_);
    }
    e.scheduled_time = *when;
    // The row numbers are stored as they are, which is why Load can select them again directly.
    e.action = action_->GetSelection();
    e.repeat_type = repeat_->GetSelection();
    e.enabled = enabled_->GetValue();
    e.duration = ParseDuration(Utf8(duration_->GetValue()));
    e.stop_action = stop_->GetSelection();
    if (editing_) {
      // The id tells the storage which event to replace; a new event is added without one being
      // set here.
      e.id = editing_->id;
      if (!UpdateScheduledEvent(e)) {
        // A failed save keeps the dialog open, so the user can try again without typing everything
        // anew.
        ShowMessage(Tr("Failed to update scheduled event."), Tr("Edit Schedule"), MessageIcon::Error);
        return;
      }
    } else if (AddScheduledEvent(e) == -1) {
      ShowMessage(Tr("Failed to add scheduled event."), Tr("Add Schedule"), MessageIcon::Error);
      return;
    }
    EndModal(wxID_OK);
  }

  // A copy of the event as it was when the dialog opened; being empty is what marks a new event in
  // Load and Save.
  const std::optional<ScheduledEvent> editing_;
  std::vector<RadioFavorite> favorites_;
  wxTextCtrl* name_ = nullptr;
  wxChoice* action_ = nullptr;
  wxChoice* source_ = nullptr;
  wxTextCtrl* file_ = nullptr;
  wxButton* browse_ = nullptr;
  wxChoice* radio_ = nullptr;
  wxTextCtrl* date_ = nullptr;
  wxTextCtrl* time_ = nullptr;
  wxChoice* repeat_ = nullptr;
  wxTextCtrl* duration_ = nullptr;
  wxChoice* stop_ = nullptr;
  wxCheckBox* enabled_ = nullptr;
};

}  // namespace

bool EditScheduledEvent(wxWindow* parent, const std::optional<ScheduledEvent>& event) {
  EventEditor editor(parent, event);
  // wxID_OK is returned only from the end of Save, so true means that the event is in the storage.
  return RunModal(editor) == wxID_OK;
}

}  // namespace sonavik
