#pragma once
// The Podcasts dialog (950): the subscriptions page (load a feed's episodes, read each one's
// description, play or download the selected ones, unsubscribe, reorder, refresh, export
// OPML) and the search page (the podcast directory, preview, subscribe, import OPML, add a
// feed by address with a login used for that one fetch). Feed, chapter and directory
// requests run on worker threads; their results come back through the GUI dispatch and are
// dropped when the dialog has closed or a newer request of the same kind replaced them.
// GUI thread.
#include <functional>
#include <string>
#include <vector>

#include "playback/Chapters.h"

class wxWindow;

namespace sonavik {

// Modal over `parent` (the main window).
void ShowPodcastsDialog(wxWindow* parent);

// Reads an episode's chapter file on a worker, then calls `then` on the GUI thread with the
// chapters, or with null when the file could not be read; at once with null when no worker
// can start. `then` runs even after the window that asked has closed.
void LoadEpisodeChaptersThen(const std::string& chaptersUrl, std::function<void(std::vector<Chapter>*)> then);

}  // namespace sonavik
