#pragma once
// The Internet Radio dialog (850): the favourites page (play, edit, remove, reorder, copy,
// import and export) and the search page over the station directories. Directory requests
// run on worker threads; their results come back through the GUI dispatch and are dropped
// when the dialog has closed meanwhile. GUI thread.
class wxWindow;

namespace sonavik {

void ShowRadioDialog(wxWindow* parent);

// Main-window command: offers the playing stream as a new favourite.
void AddCurrentStreamToFavorites(wxWindow* parent);

}  // namespace sonavik
