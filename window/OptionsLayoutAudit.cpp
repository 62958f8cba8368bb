/*
 * Finds controls that are too narrow for their translated text by laying out dialogs without
 * showing them. RunLayoutAudit drives the work: MeasureEveryDialog gathers the findings,
 * MeasureLayout lays out one window, and Measure walks down through its children. The Options
 * dialog is created directly, while the others are started through their usual functions with a
 * DialogCollection in scope that hands each dialog to the measuring callback.
 */
#include "window/OptionsLayoutAudit.h"

#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>

#include <unistd.h>

#include "i18n/Translate.h"
#include "platform/Paths.h"
#include "platform/UiFacade.h"
#include "window/AddPodcastDialog.h"
#include "window/BookmarksDialog.h"
#include "window/DialogAudit.h"
#include "window/HotkeyDialog.h"
#include "window/JumpToTimeDialog.h"
#include "window/OpenUrlDialog.h"
#include "window/OptionsDialog.h"
#include "window/PlaylistManagerDialog.h"
#include "window/PodcastsDialog.h"
#include "window/PresetMenu.h"
#include "window/RadioDialog.h"
#include "window/SchedulerDialog.h"
#include "window/SleepTimerDialog.h"
#include "window/SongHistoryDialog.h"
#include "window/StationDialog.h"
#include "window/TextViewDialog.h"
#include "window/UpdateDialogs.h"
#include "window/YouTubeDialog.h"

namespace sonavik {

namespace {

// Visits the tree depth first and appends to `findings`. `top` stays the same through the
// recursion, because text is measured in the font of the dialog and not of the control.
void Measure(wxWindow* top, wxWindow* window, std::vector<LayoutFinding>& findings) {
  for (wxWindow* child : window->GetChildren()) {
    // A top-level child is a window with its own layout, not a part of this one, so the walk does
    // not enter it.
    if (child->IsTopLevel()) continue;
    // The pages of a notebook that were never shown have neither a size nor a layout yet.
    if (auto* book = dynamic_cast<wxBookCtrlBase*>(child)) {
      // Every page gets the notebook's area: a hidden dialog's pages were never given one.
      const wxRect area(wxPoint(), book->GetClientSize());
      for (std::size_t i = 0; i < book->GetPageCount(); ++i) {
        book->GetPage(i)->SetSize(area);
        book->GetPage(i)->Layout();
      }
    }
    const char* className = nullptr;
    int margin = 0;
    if (dynamic_cast<wxStaticText*>(child)) {
      // A GTK label is given exactly the width of its text, with no border of its own.
      className = "Static";
      margin = 0;
    } else if (dynamic_cast<wxCheckBox*>(child) || dynamic_cast<wxRadioButton*>(child)) {
      className = "Button";
      margin = 18;
    } else if (dynamic_cast<wxButton*>(child)) {
      className = "Button";
      margin = 10;
    }
    const std::string text = child->GetLabel().utf8_string();
    // A null className marks a kind of control that is not measured; the walk still goes into its
    // children below.
    if (className && !text.empty()) {
      // The & of a mnemonic is not drawn, so it is removed before measuring. A button whose text
      // is 100 pixels wide needs 110: a width of 105 is reported, 110 is not.
      const int needed = top->GetTextExtent(wxString::FromUTF8(RemoveMnemonicMarkers(text))).GetWidth() + margin;
      const int available = child->GetSize().GetWidth();
      if (available < needed) findings.push_back({child->GetId(), className, text, needed, available, {}});
    }
    Measure(top, child, findings);
  }
}

}  // namespace

std::vector<LayoutFinding> MeasureLayout(wxWindow* window) {
  std::vector<LayoutFinding> findings;
  if (!window) return findings;
  window->Layout();
  Measure(window, window, findings);
  return findings;
}

std::vector<LayoutFinding> MeasureEveryDialog(wxWindow* owner) {
  std::vector<LayoutFinding> findings;
  const auto measure = [&findings](wxDialog& dialog) {
    for (LayoutFinding& f : MeasureLayout(&dialog)) {
      // Measure leaves the dialog's name empty, as it sees only controls; the title is added here.
      f.dialog = dialog.GetTitle().utf8_string();
      findings.push_back(std::move(f));
    }
  };
  if (wxDialog* options = CreateOptionsDialog(owner)) {
    measure(*options);
    options->Destroy();
  }
  // Each command runs as the user starts it; its dialog is measured in place of being shown
  // and then takes the path of a cancelled dialog, so nothing is changed.
  const DialogCollection collect(measure);
  // `collect` has to stay in scope for the calls from here on; without it they would open real
  // dialogs and wait for the user.
  ShowPlaylistManager(owner);
  ShowBookmarksDialog(owner);
  ShowSchedulerDialog(owner);
  EditScheduledEvent(owner, std::nullopt);
  ShowRadioDialog(owner);
  ShowAddStationDialog(owner, "http://");
  // These variables, like `request` and `address` below, serve the calls' parameters; their
  // contents are not read afterwards.
  std::string name, url;
  ShowEditStationDialog(owner, name, url);
  ShowSongHistoryDialog(owner);
  HotkeyRequest request;
  AssignHotkeyDialog(owner, request);
  AskForJumpTime(owner, 0.0);
  AskForUrl(owner);
  AskForPresetName(owner);
  AskForSleepTimer(owner, false);
  ShowTextView(owner, {910, 911, "Comment", {}, std::string()});
  AskToUpdate(owner, std::string(), true);
  OpenYouTubeDialog(owner);
  ShowPodcastsDialog(owner);
  FeedAddress address;
  ShowAddPodcastDialog(owner, address);
  return findings;
}

void RunLayoutAudit(wxWindow* owner) {
  // A trial run, destroyed at once. MeasureEveryDialog passes over an Options dialog it cannot
  // get, so the failure is reported here.
  if (wxDialog* dialog = CreateOptionsDialog(owner)) {
    dialog->Destroy();
  } else {
    ShowMessage("Could not create Options dialog for audit.", Tr("Layout audit"), MessageIcon::Error);
    return;
  }
  const std::vector<LayoutFinding> findings = MeasureEveryDialog(owner);
  if (findings.empty()) {
    ShowMessage(Tr("No truncated controls found."), Tr("Layout audit"), MessageIcon::Information);
    return;
  }
  std::string text = LayoutAuditReport(findings);
  std::string folder = ExecutableDir();
  // Asks whether this process may write to the folder. A program installed in /usr/bin and run by
  // an ordinary user takes the other branch, where the data folder is created first if needed.
  if (access(folder.c_str(), W_OK) != 0) {
    folder = DataDir();
    MakeDirs(folder);
  }
  // An empty path means nothing was saved; the report is then shown without the lines naming the
  // file.
  if (const std::string path = SaveLayoutAuditReport(text, folder); !path.empty()) {
    text += "\n" + Tr("Report saved to:") + "\n" + path;
  }
  ShowMessage(text, Tr("Layout audit"), MessageIcon::Warning);
}

}  // namespace sonavik
