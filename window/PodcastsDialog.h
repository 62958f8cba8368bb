#pragma once
// The Podcasts dialog (950): the subscriptions page (load a feed's episodes, read each one's
// description, play or download the selected ones, unsubscribe, reorder, refresh, export
// OPML) and the search page (the podcast directory, preview, subscribe, import OPML, add a
// feed by address with a login used for that one fetch). Feed, chapter and directory
// requests run on worker threads; their results come back through the GUI dispatch and are
// dropped when the dialog has closed or a newer request of the same kind replaced them.
// GUI thread.
class wxWindow;

namespace sonavik {

// Modal over `parent` (the main window).
void ShowPodcastsDialog(wxWindow* parent);

}  // namespace sonavik
