#pragma once
// The playlist manager (dialog 930): the playlist as a numbered list to play, reorder,
// remove, paste and save items with the keyboard, and the save-as-M3U command. GUI thread.
class wxWindow;

namespace sonavik {

// Opens the modal dialog (command 111).
void ShowPlaylistManager(wxWindow* parent);

// An item started playing: while the dialog is open and PlaylistFollow is on, its row
// becomes the selected and focused one.
void FollowPlaylistManager();

// Asks for a file name and writes the playlist there as M3U; says "Playlist saved" only
// when the whole file was written.
void SavePlaylistAsM3u(wxWindow* owner);

}  // namespace sonavik
