#pragma once
// The YouTube dialog (750), modeless: one edit box for a search or a pasted link, the
// results, Load More, Download and Close. Enter in the edit box searches, Enter or a double
// click in the list plays, arrowing onto the last row loads more in the background, Escape
// closes. Searches, further pages and downloads run on YouTube workers, so the window never
// freezes; a result whose dialog has closed meanwhile is dropped.
//
// Also the YouTube commands of the main window: Test YouTube playback (118), Clear YouTube
// cache (119, and the Options page's button), the yt-dlp update the Options page asks for.
// GUI thread.
class wxWindow;

namespace sonavik {

// Command 105: brings the open dialog to the front, or says the tool is missing, or opens it.
void OpenYouTubeDialog(wxWindow* owner);
bool IsYouTubeDialogOpen();
// Closes the dialog if it is open (main-window shutdown).
void CloseYouTubeDialog();

// Command 118.
void ShowYouTubeTestReport(wxWindow* owner);
// Command 119 and the Options page's "Clear cache now...": asks, clears, tells.
void ConfirmAndClearCache(wxWindow* owner);

}  // namespace sonavik
