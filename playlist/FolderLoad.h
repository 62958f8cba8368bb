#pragma once
// Filling the playlist from what the user chose: files from the open dialog, a folder from
// the folder browser. Each replaces the whole playlist and starts playing. The dialogs
// themselves live in the window layer; everything after them is here. GUI thread, except
// where a function says otherwise.
#include <string>
#include <vector>

namespace sonavik {

// Sorts paths in ordinal order: UTF-16 code units compared one by one, a shorter prefix
// first, so upper-case letters come before lower-case ones and "10" before "2". Any thread.
void SortOrdinal(std::vector<std::string>& paths);

// The audio files under `folder`, recursively, in ordinal order. Any thread.
std::vector<std::string> CollectFolderSorted(const std::string& folder);

struct ChosenPlaylist {
  std::vector<std::string> items;
  int start = 0;  // the item to play first
};

// What the open dialog's choice makes of the playlist. Several files: each in order, a
// playlist file giving its entries. One file: a playlist file gives its entries; with
// `loadFolder` any other file brings its folder and starts at itself. Any thread.
ChosenPlaylist PlaylistFromChosenFiles(const std::vector<std::string>& paths, bool loadFolder);

// The open dialog's choice replaces the playlist and plays (nothing plays when it is empty).
void OpenChosenFiles(const std::vector<std::string>& paths);

// Add Folder after the browser closed with `folder`: "No audio files found" and nothing
// changes when it holds no audio file; else its files, sorted, replace the playlist, the
// first plays and "<count> files loaded" is announced.
void OpenChosenFolder(const std::string& folder);

}  // namespace sonavik
