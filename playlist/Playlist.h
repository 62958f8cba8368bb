#pragma once
// The playlist: the ordered items (local paths and stream URLs) the player plays from, the
// current index and the busy flag, with the navigation operations. GUI thread only.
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

// Replaces the list; the current index becomes -1.
void ReplacePlaylist(std::vector<std::string> items);

// Opens item `index` (skipping up to 10 unplayable items in a list of two or more) and
// leaves it paused when `play` is false. Does nothing while busy or outside the list.
void PlayIndex(int index, bool play);
// Replaces the list with the one address and plays it (radio stations, scheduled events).
void PlayUrlNow(const std::string& url);
// Says the item that has just begun (when track changes are spoken), as PlayIndex does; for
// an item that began without PlayIndex (one that followed without a gap).
void AnnounceTrackChange(const std::string& item);
// The next item by repeat and shuffle; stops after the last one.
void NextTrack(bool play);
// The previous item, or the start of the current one when more than 3 seconds in.
void PreviousTrack();
// Moves by `delta` items, kept within the list.
void MoveTracks(int delta);
void ToggleShuffle();
void CycleRepeatMode();

// Writes the playlist and the position of the current item ([Playlist], [State]).
void SavePlaylistState();
// Reopens the saved playlist and position when RememberState is on.
void RestorePlaylistState();

// The item text that names it in announcements: the file name after the last "/" or "\".
std::string ItemDisplayName(const std::string& item);

// What names a freshly started item, gathered from its channel.
struct TrackNames {
  std::string streamTitle;  // the stream's current song title
  std::string artist;       // ARTIST tag
  std::string title;        // TITLE tag
  std::string v1Artist;     // ID3v1 fields
  std::string v1Title;
};
// The track-change announcement: the stream title; else "artist - title" (or the title
// alone), with the ID3v1 names standing in when there is no TITLE tag; else the file name.
std::string TrackChangeText(const TrackNames& names, const std::string& item);

}  // namespace sonavik
