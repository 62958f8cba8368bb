#pragma once
// The Bookmarks dialog (810): the bookmarks of the current file or of all files, newest first;
// Enter jumps to one, Delete removes one. GUI thread.
class wxWindow;

namespace sonavik {

// Opens the modal dialog (command 801); a chosen bookmark is jumped to once it has closed.
void ShowBookmarksDialog(wxWindow* parent);

}  // namespace sonavik
