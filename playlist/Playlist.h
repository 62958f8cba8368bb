#pragma once
// The playlist: the navigation operations on the play queue (the ordered items, the current
// index and the busy flag, in playback/PlayQueue.h). GUI thread only.
#include <functional>
#include <string>
#include <vector>

#include "playback/PlayQueue.h"

namespace sonavik {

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
