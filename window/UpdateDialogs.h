#pragma once
// Help > Check for Updates and the check a few seconds after start-up: the check on a worker
// thread, the result dialog ("Update Available"), and for a portable copy the download with
// its progress dialog (995 "Downloading Update") and the installation at exit. An installed
// copy only tells the user the new version and where to get it.
//
// Threads: everything here runs on the GUI thread; the workers post their results back and
// a result whose dialog or window has gone is dropped.
#include <string>

class wxWindow;

namespace sonavik {

// From the main window's creation: when CheckForUpdates is on, checks silently after 3 s.
void StartupUpdateCheck();

// Command 112: checks at once and tells every outcome.
void CheckForUpdatesCommand();

// The update installed at the previous exit failed (the program was started with
// kUpdateFailedArgument): tells the user.
void ReportFailedUpdate();

// "Update Available": `text` in a read-only field, then Yes and No (or Close alone when the
// copy cannot update itself). True for Yes.
bool AskToUpdate(wxWindow* parent, const std::string& text, bool canInstall);

// At shutdown: stops the check workers and waits for them (a few seconds at most).
void StopUpdateWorkers();

}  // namespace sonavik
