#pragma once
// Position memory: long recordings (audiobooks, lectures, podcasts) resume where the user
// left them. A file at least [Playback] RememberPosMinutes long has its position stored in
// the database when the user leaves it for another item or closes the program; opening it
// again starts there. 0 minutes switches the feature off.
//
// A podcast episode the database knows (Database.h: FindEpisode) keeps one position under
// its enclosure URL, whether it streams from that address or plays from its downloaded
// copy. Leaving an episode past 90 % of its length (or at its end) marks it heard instead,
// whatever the threshold, and forgets its place; the length goes beside every position
// stored, for the list of items in progress.
//
// GUI thread only. Positions and lengths are seconds of the media, read from the current
// tempo processor; without an active processor (nothing open, or a video) nothing is stored
// and nothing is found. Without a database both do nothing.
#include <string>

namespace sonavik {

// The key `path`'s position is stored under: the enclosure URL of the episode whose address
// or downloaded copy `path` is, else `path` itself.
std::string PositionKey(const std::string& path);

// Stores the current position under `path`, the path of the item whose output is open,
// when the feature is on and the open item is long enough. Also at the very start or end.
// Its tempo goes beside it (SpeedMemory).
void SaveCurrentPosition(const std::string& path);

// The same rules for an item that played to its end while its output is no longer the open
// one (a gapless join has moved on): `length` is its length in seconds. An episode is marked
// heard; another item long enough keeps its end as its place. True when the item is long
// enough for the feature (its tempo is then remembered too).
bool SavePlayedToEnd(const std::string& path, double length);

// The stored position of `path` for the item just opened, when the feature is on, the item
// is long enough and the position lies above 0 and below its length; else 0.
double LookupResumePosition(const std::string& path);

// The same for an address streamed from the web, for podcast episodes only (the database
// knows it, or the podcast player marked it): other addresses start at 0 as they always did.
double LookupStreamResumePosition(const std::string& url);

}  // namespace sonavik
