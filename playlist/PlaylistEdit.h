#pragma once
// The playlist manager's edits of the playlist, with the rules that keep the current index
// on the item that plays. Rows are 0-based playlist indexes; a selection is a list of rows
// in ascending order without repeats. GUI thread.
#include <string>
#include <vector>

#include "playlist/Playlist.h"

namespace sonavik {

// The text of row `index`: "<index + 1>. <name>", the name after the item's last "/" or "\".
std::string PlaylistRowText(size_t index, const std::string& item);

// Removes the selected items. A removed item before the current one moves the current index
// down by one; removing the current item makes it -1 (what plays keeps playing). Returns the
// row to select afterwards: the first removed row, or the last row when that is past the
// end; -1 when the list is empty or nothing was removed.
int RemovePlaylistItems(PlaylistModel& list, const std::vector<int>& selected);

// Inserts `entries` after row `focused` (at the end when `focused` is outside the list).
// A current index at or after the insertion point moves by the number inserted. Returns the
// row of the first inserted entry.
int InsertPlaylistItems(PlaylistModel& list, int focused, std::vector<std::string> entries);

// Moves the selected items one row up (down); the current index follows its item. Returns
// the rows the moved items now have, or an empty list when the first (last) selected row
// cannot move.
std::vector<int> MovePlaylistItemsUp(PlaylistModel& list, const std::vector<int>& selected);
std::vector<int> MovePlaylistItemsDown(PlaylistModel& list, const std::vector<int>& selected);

}  // namespace sonavik
