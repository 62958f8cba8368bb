/*
 * Runs the application's update cycle: a check on a worker thread, the question to the user, the
 * download with its progress dialog, and the hand-over of the unpacked folder for installation.
 * StartCheck owns the single check thread, which posts its result to ShowUpdateResult on the GUI
 * thread; from there AskToUpdate and RunDownload run as modal dialogs in turn. A prepared folder
 * goes to SetPendingUpdate and the main window is closed, since the swap happens after the event
 * loop has ended. Workers reach the dialogs through PostGuiTask, and the atomics `stopping`,
 * `checkDone` and the download's cancel flag carry the rest. StopUpdateWorkers sets `stopping` for
 * good, so no check can start after it.
 */
#include "window/UpdateDialogs.h"

#include <unistd.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "i18n/Translate.h"
#include "platform/GuiDispatch.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/UiFacade.h"
#include "speech/Speech.h"
#include "storage/Services.h"
#include "storage/Settings.h"
#include "update/AppUpdate.h"
#include "update/UpdateInstall.h"
#include "window/DialogAudit.h"
#include "window/LabelFor.h"
#include "window/TextViewDialog.h"
#include "window/WxText.h"

namespace sonavik {

namespace {

constexpr int kStartupDelayMs = 3000;
constexpr int kDialogDownload = 995;
constexpr int kGaugeDownload = 996;
constexpr int kLabelDownload = 997;

// The arguments must match the conversions of the pattern, and of every translation of it, in type
// and order, because snprintf cannot check them. Text beyond 511 bytes is cut.
template <typename... Args>
std::string Format(const std::string& pattern, Args... args) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, pattern.c_str(), args...);
  return buffer;
}

// ---- The check worker (started and stopped on the GUI thread) ----------------------------

std::mutex wakeMutex;
std::condition_variable wake;      // stopping changed
std::atomic<bool> stopping{false};  // set once, at shutdown
std::thread checkThread;
// True before the first check and again as the thread's last step. A joinable checkThread with
// this set can therefore be joined without waiting for the network.
std::atomic<bool> checkDone{true};
std::atomic<bool> reportEverything{false};  // a check from the menu is waiting for this result
bool downloadRunning = false;               // GUI thread
std::weak_ptr<std::atomic<bool>> downloadCancel;  // GUI thread: the running download's flag

void ShowUpdateResult(const UpdateCheckResult& result);

// Called on the GUI thread, which alone touches checkThread. A finished thread stays joinable
// until the next call or the shutdown collects it.
void StartCheck(bool silent, int delayMs) {
  if (stopping.load()) return;
  if (checkThread.joinable()) {
    if (!checkDone.load()) {
      // One check at a time: the running one reports to the menu command too.
      if (!silent) reportEverything = true;
      return;
    }
    // Assigning to a std::thread that is still joinable ends the program, so the finished one is
    // joined first.
    checkThread.join();
  }
  reportEverything = !silent;
  // Cleared before the thread exists. Cleared afterwards, it could overwrite the `true` of a check
  // that had already ended, and later checks would wait for it in vain.
  checkDone = false;
  checkThread = std::thread([delayMs] {
    if (delayMs > 0) {
      std::unique_lock lock(wakeMutex);
      // Waits on the condition instead of sleeping, so closing the program during the start-up
      // delay ends the thread at once.
      wake.wait_for(lock, std::chrono::milliseconds(delayMs), [] { return stopping.load(); });
    }
    if (!stopping.load()) {
      // The request gets the address of the flag, so a shutdown can reach it while it runs. The
      // second test below keeps a result from being posted into a closing program.
      UpdateCheckResult result = CheckForUpdate(&stopping);
      if (!stopping.load()) PostGuiTask([result = std::move(result)] { ShowUpdateResult(result); });
    }
    checkDone = true;
  });
}

// ---- Dialogs ------------------------------------------------------------------------------

// What the worker and the progress dialog share. The dialog fields are the GUI thread's; the
// worker only reads `cancel`.
struct DownloadJob {
  std::shared_ptr<std::atomic<bool>> cancelFlag = std::make_shared<std::atomic<bool>>(false);
  // Refers into cancelFlag and must stay declared after it, since members are initialised in the
  // order of declaration.
  std::atomic<bool>& cancel = *cancelFlag;
  wxDialog* dialog = nullptr;
  wxGauge* gauge = nullptr;
  wxStaticText* label = nullptr;
  int spokenQuarter = 0;
  bool finished = false;
  PreparedUpdate result;
};

// Progress posted before a cancel or the dialog's end may still arrive here. It is dropped, which
// also keeps the "Cancelling..." label from being overwritten.
void ShowProgress(DownloadJob& job, std::int64_t received, std::int64_t total) {
  if (!job.dialog || job.cancel.load()) return;
  const int percent = total > 0 ? static_cast<int>(received * 100 / total) : 0;
  job.gauge->SetValue(percent);
  if (total > 0 && received >= total) {
    job.label->SetLabel(Wx(Tr("Checking and unpacking the update...")));
  } else {
    job.label->SetLabel(Wx(Format(Tr("Downloading: %.1f MB / %.1f MB (%d%%)"), received / 1048576.0,
                                  total / 1048576.0, percent)));
  }
  // Spoken at each quarter, so a long download is heard to advance without a flood of speech.
  const int quarter = percent / 25;
  // Compares quarters, not exact percentages, because the percentage can jump. From 20% to 80% the
  // quarter goes from 0 to 3, and only "75%" is spoken.
  if (quarter > job.spokenQuarter) {
    job.spokenQuarter = quarter;
    Speak(Format(Tr("Update download %d%%"), quarter * 25));
  }
}

// The file name of the running executable: "/opt/app/player" gives "player". Without a slash rfind
// returns npos, and npos + 1 is 0, so the whole text is kept.
std::string ProgramName() {
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "sonavik";
  // readlink writes no terminating zero, so the length it returns marks the end of the path.
  const std::string path(exe, static_cast<size_t>(n));
  return path.substr(path.rfind('/') + 1);
}

// Dialog 995 while the worker downloads, verifies and unpacks. Returns what it got.
PreparedUpdate RunDownload(wxWindow* parent, const UpdateCheckResult& release) {
  auto job = std::make_shared<DownloadJob>();
  wxDialog dialog(parent, kDialogDownload, Wx(Tr("Downloading Update")));
  auto* label = new wxStaticText(&dialog, kLabelDownload, Wx(Tr("Preparing download...")), wxDefaultPosition,
                                 wxSize(360, -1), wxST_NO_AUTORESIZE);
  auto* gauge = new wxGauge(&dialog, kGaugeDownload, 100, wxDefaultPosition, wxSize(360, -1));
  auto* cancel = new wxButton(&dialog, wxID_CANCEL, Wx(Tr("BTN_CANCEL")));
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(label, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
  column->Add(gauge, 0, wxEXPAND | wxALL, 12);
  column->Add(cancel, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 12);
  dialog.SetSizerAndFit(column);
  if (AtkObject* atk = gtk_widget_get_accessible(gauge->GetHandle())) {
    atk_object_set_name(atk, Tr("Download progress").c_str());
  }
  // Cancel, Escape and the close box ask the worker to stop; the dialog closes when it has.
  auto askCancel = [job, label] {
    // exchange returns the previous value, so a second press of Cancel or Escape changes nothing.
    if (job->cancel.exchange(true)) return;
    label->SetLabel(Wx(Tr("Cancelling...")));
  };
  // Turns off the toolkit's own Escape handling, which would end the dialog while the worker still
  // runs. The key handler below takes Escape instead.
  dialog.SetEscapeId(wxID_NONE);
  dialog.Bind(wxEVT_BUTTON, [askCancel](wxCommandEvent&) { askCancel(); }, wxID_CANCEL);
  dialog.Bind(wxEVT_CLOSE_WINDOW, [askCancel](wxCloseEvent& event) {
    // The dialog has to outlive the request to stop: it is ended by the worker's last task, which
    // also delivers the result.
    event.Veto();
    askCancel();
  });
  dialog.Bind(wxEVT_CHAR_HOOK, [askCancel](wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE) {
      askCancel();
      return;
    }
    event.Skip();
  });
  job->dialog = &dialog;
  // Lets StopUpdateWorkers cancel the download without keeping the flag alive. Once the job is
  // gone, the weak pointer locks to null.
  downloadCancel = job->cancelFlag;
  job->gauge = gauge;
  job->label = label;

  const std::string programDir = ExecutableDir();
  const std::string exeName = ProgramName();
  // The worker already runs before ShowModal, but its tasks wait for the event loop. Nothing
  // between here and ShowModal may run that loop, or EndModal could come before the dialog is
  // modal.
  std::thread worker([job, release, programDir, exeName] {
    // Starting at -1 makes the first report count as a change even at 0%.
    int posted = -1;
    std::int64_t postedBytes = -1;
    auto progress = [job, &posted, &postedBytes](std::int64_t received, std::int64_t total) {
      const int percent = total > 0 ? static_cast<int>(received * 100 / total) : 0;
      // Posted when the percentage moves (or each 256 KiB while the size is unknown).
      if (percent != posted || (total <= 0 && received - postedBytes >= (256 << 10)) ||
          (total > 0 && received == total && postedBytes != received)) {
        posted = percent;
        postedBytes = received;
        // The task takes copies of the numbers, because `posted` and `postedBytes` live on the
        // worker's stack and may be gone when it runs.
        PostGuiTask([job, received, total] { ShowProgress(*job, received, total); });
      }
      // The callback never asks for a stop itself; cancelling goes through job->cancel.
      return true;
    };
    PreparedUpdate prepared = DownloadAndPrepareUpdate(release, programDir, exeName, job->cancel, progress);
    PostGuiTask([job, prepared = std::move(prepared)] {
      if (!job->dialog) {
        // The dialog went with the window: nothing will be installed, so nothing is kept.
        if (!prepared.newDir.empty()) RemoveTree(prepared.newDir);
        return;
      }
      job->result = prepared;
      job->finished = true;
      // wxID_OK only means that the worker has ended. Success, failure or cancellation is read
      // from job->result.
      job->dialog->EndModal(wxID_OK);
    });
  });
  dialog.CentreOnParent();
  Speak(Tr("Downloading Update"));
  dialog.ShowModal();
  // The dialog is a local object, so tasks still queued must find null here before it is
  // destroyed.
  job->dialog = nullptr;
  if (!job->finished) job->cancel = true;  // ended by the window closing
  // When the worker has finished, only its thread exit is left to wait for; otherwise the cancel
  // flag just set is what shortens this wait.
  worker.join();
  if (!job->finished) return {};  // the program is closing: the worker's result is dropped
  return job->result;
}

void ShowUpdateResult(const UpdateCheckResult& result) {
  // Read and cleared in one step, before any return, so a menu request is answered by one result
  // and does not make a later silent check speak up.
  const bool silent = !reportEverything.exchange(false);
  wxWindow* top = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
  if (!top || stopping.load()) return;
  const std::string caption = Tr("Check for Updates");
  if (!result.errorText.empty()) {
    if (!silent) ShowMessage(result.errorText, caption, MessageIcon::Error);
    return;
  }
  if (!result.updateAvailable) {
    if (!silent) {
      const std::string text = Tr("No updates available. You are running the latest version.");
      Speak(text);
      ShowMessage(text, caption, MessageIcon::Information);
    }
    return;
  }
  // Modal dialogs keep the event loop running, so the result of another check can arrive during a
  // download. It must not start a second one.
  if (downloadRunning) return;

  const bool installed = IsInstalledMode();
  std::string text = Tr("A new version of Sonavik is available!") + "\n\n" + Tr("Current version: ") + RunningVersion();
  if (*RunningCommit()) text += std::string(" (") + RunningCommit() + ")";
  text += "\n" + Tr("Latest version: ") + result.latestVersion;
  if (!result.latestCommit.empty()) text += " (" + result.latestCommit.substr(0, 7) + ")";
  text += "\n\n";
  if (installed) {
    const std::string page = !result.pageUrl.empty()
                                 ? result.pageUrl
                                 : ServiceBase(Service::AppUpdateDownload) + "/brindlecap/Sonavik/releases";
    text += Tr("This copy of Sonavik is installed on the system and does not update itself. "
               "Get the new version from:") + "\n" + page;
  } else {
    text += Tr("Do you want to download and install the update?");
  }
  Speak(Tr("Update available. ") + result.latestVersion);
  // The dialog is shown in both modes, hence the order of the tests: an installed copy gets the
  // information and then stops here.
  if (!AskToUpdate(top, text, !installed) || installed) return;

  downloadRunning = true;
  const PreparedUpdate prepared = RunDownload(top, result);
  downloadRunning = false;
  // A cancel needs no message, as the user asked for it. The stopping test comes before the others
  // because RunDownload returns an empty result when the program closes.
  if (prepared.outcome == DownloadOutcome::Cancelled || stopping.load()) return;
  // Tested before the general failure so that a package that arrived but could not be unpacked
  // gets its own message.
  if (prepared.unpackFailed) {
    ShowMessage(Tr("The update could not be installed. Sonavik was not changed."), Tr("Update Error"),
                MessageIcon::Error);
    return;
  }
  if (prepared.outcome != DownloadOutcome::Done) {
    ShowMessage(Tr("Failed to download update."), Tr("Error"), MessageIcon::Error);
    return;
  }
  // The new folder is swapped in once the program has saved everything and closed.
  LogText("UPDATE", "Update " + result.latestVersion + " ready; restarting");
  Speak(Tr("Installing the update. Sonavik restarts."));
  SetPendingUpdate(prepared.newDir);
  // `true` means the close cannot be vetoed. When wxEntry has returned, SonavikWindowMain calls
  // RunPendingUpdate, which takes up the folder set above.
  if (wxWindow* window = wxTheApp->GetTopWindow()) window->Close(true);
}

}  // namespace

// "Update Available": the text in a read-only field, then Yes and No (or Close alone when
// the copy cannot update itself). True for Yes.
bool AskToUpdate(wxWindow* parent, const std::string& text, bool canInstall) {
  wxDialog dialog(parent, wxID_ANY, Wx(Tr("Update Available")), wxDefaultPosition, wxDefaultSize,
                  wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  auto* label = new wxStaticText(&dialog, wxID_ANY, Wx(Tr("Update &details:")));
  auto* edit = new wxTextCtrl(&dialog, wxID_ANY, Wx(text), wxDefaultPosition, wxSize(460, 180),
                              wxTE_MULTILINE | wxTE_READONLY);
  LabelFor(label, edit);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  // Enter outside the buttons gives the main answer: Yes where the update can be installed,
  // otherwise Close.
  const int enterId = canInstall ? wxID_YES : wxID_CANCEL;
  if (canInstall) {
    auto* yes = new wxButton(&dialog, wxID_YES, Wx(Tr("BTN_YES")));
    auto* no = new wxButton(&dialog, wxID_NO, Wx(Tr("BTN_NO")));
    yes->SetDefault();
    buttons->Add(yes, 0, wxRIGHT, 8);
    buttons->Add(no);
    dialog.SetEscapeId(wxID_NO);
    // wxDialog ends itself for its affirmative button, which is OK unless set otherwise, so Yes
    // needs a handler of its own.
    dialog.Bind(wxEVT_BUTTON, [&dialog](wxCommandEvent&) { dialog.EndModal(wxID_YES); }, wxID_YES);
    dialog.Bind(wxEVT_BUTTON, [&dialog](wxCommandEvent&) { dialog.EndModal(wxID_NO); }, wxID_NO);
  } else {
    buttons->Add(new wxButton(&dialog, wxID_CANCEL, Wx(Tr("BTN_CLOSE"))));
    dialog.SetEscapeId(wxID_CANCEL);
  }
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(label, 0, wxLEFT | wxRIGHT | wxTOP, 12);
  column->Add(edit, 1, wxEXPAND | wxALL, 12);
  column->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 12);
  dialog.SetSizerAndFit(column);
  ShowReadOnlyCaret(edit);
  // Enter answers from the text field too, where it would otherwise do nothing.
  dialog.Bind(wxEVT_CHAR_HOOK, [&dialog, enterId](wxKeyEvent& event) {
    const int code = event.GetKeyCode();
    // With a button focused the key goes on to that button; without this test, Enter on No would
    // answer Yes.
    if ((code == WXK_RETURN || code == WXK_NUMPAD_ENTER) && !event.HasAnyModifiers() &&
        !dynamic_cast<wxButton*>(wxWindow::FindFocus())) {
      dialog.EndModal(enterId);
      return;
    }
    // Keys not handled here must be passed on, or neither Tab nor the arrow keys would reach the
    // controls.
    event.Skip();
  });
  dialog.Bind(wxEVT_INIT_DIALOG, [edit](wxInitDialogEvent& event) {
    event.Skip();
    edit->SetFocus();
  });
  dialog.CentreOnParent();
  // No, Escape, Close and the close box all count as a refusal.
  return RunModal(dialog) == wxID_YES;
}

// Only the presence of the variable is tested, so an empty value also turns the check off.
void StartupUpdateCheck() {
  // Test runs set SONAVIK_NO_UPDATE_CHECK: no start-up check ever leaves the machine.
  if (Settings().checkForUpdates && !std::getenv("SONAVIK_NO_UPDATE_CHECK")) StartCheck(true, kStartupDelayMs);
}

void CheckForUpdatesCommand() { StartCheck(false, 0); }

void ReportFailedUpdate() {
  ShowMessage(Tr("The update could not be installed. Sonavik was not changed."), Tr("Update Error"),
              MessageIcon::Error);
}

// Returns after about five seconds at the latest if the check does not end. The download thread is
// only told to cancel here; RunDownload joins it.
void StopUpdateWorkers() {
  {
    // Setting the flag under the mutex closes the gap between the waiting thread's test of it and
    // its going to sleep, in which the notification would be lost.
    std::lock_guard lock(wakeMutex);
    stopping = true;
  }
  wake.notify_all();
  if (auto cancel = downloadCancel.lock()) *cancel = true;
  if (!checkThread.joinable()) return;
  // The request notices within about a second; a resolver stuck longer is left behind.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // std::thread has no join with a time limit, so the flag is polled every 10 ms.
  while (!checkDone.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (checkDone.load()) {
    checkThread.join();
  } else {
    // Destroying a joinable std::thread terminates the program, so a thread that is not joined has
    // to be detached.
    checkThread.detach();
  }
}

}  // namespace sonavik
