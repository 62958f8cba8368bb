#pragma once
// The play queue: the ordered items (local paths and stream URLs) the transport plays from,
// the current index and the busy flag of a track change. The playlist (playlist/, a floor
// above) owns the operations on it and installs the two the transport and seeking call back:
// opening an item and moving by items. GUI thread only.
#include <functional>
#include <string>
#include <vector>

namespace sonavik {

struct PlaylistModel {
  std::vector<std::string> items;
  int currentIndex = -1;         // -1 until an item is chosen after the list was replaced
  bool trackChangeBusy = false;  // set while PlayIndex opens an item
};

PlaylistModel& Playlist();

// The item text that names it in announcements: the file name after the last "/" or "\", with
// the password of an address masked; an audio CD track's CD-Text title or "Track N".
std::string ItemDisplayName(const std::string& item);

// What the transport asks of the playlist: PlayIndex and MoveTracks (see playlist/Playlist.h).
// Installed by the playlist when it is linked in; until then both do nothing.
struct PlayQueueNavigation {
  std::function<void(int index, bool play)> playIndex;
  std::function<void(int delta)> moveTracks;
};
void SetPlayQueueNavigation(PlayQueueNavigation navigation);

// Open item `index` and play it, or move by `delta` items, through the installed navigation.
void QueuePlayIndex(int index, bool play);
void QueueMoveTracks(int delta);

}  // namespace sonavik
