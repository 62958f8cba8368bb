#pragma once
// Bookmarks: a saved position in a file. M adds one at the current position of the current
// item; the Bookmarks dialog lists them for the current file or for all files, jumps to one
// and removes one. The rows live in the database (storage/Database.h), which also builds
// each bookmark's label.
//
// Threads: GUI thread only. Units: positions are seconds of the media from its beginning.
// Paths are compared without regard to ASCII letter case, as the dialog and the jump find
// their files.
#include <string>
#include <vector>

#include "storage/Database.h"

namespace sonavik {

// M: stores the position the user hears of the current item (the video player's while a video
// or a YouTube stream plays) and says "Bookmark added". Nothing is
// done or said when no item is current or the store refuses the row.
void AddBookmarkHere();

// Every bookmark, newest first; bookmarks made within the same second keep the order they
// were made in (the later first).
std::vector<Bookmark> ListBookmarksNewestFirst();

// The path of the current playlist item; empty when no item is current.
std::string CurrentItemPath();

// The rows the dialog shows: every bookmark with `allFiles`, else those of `currentPath`.
std::vector<Bookmark> BookmarksToShow(const std::vector<Bookmark>& all, const std::string& currentPath,
                                      bool allFiles);

// Plays the bookmark's file (the playlist item with that path, else a playlist of that file
// alone) and seeks to the bookmark; the current item only seeks. The seek happens only when
// the bookmark's own file opened: a file that fails leaves the player where its skip to the
// next playable item put it.
void JumpToBookmark(const Bookmark& bookmark);

bool SamePathIgnoringCase(const std::string& a, const std::string& b);

}  // namespace sonavik
