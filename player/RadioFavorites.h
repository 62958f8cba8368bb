#pragma once
// The rules behind the radio dialogs that need no window: moving a favourite and what is said
// about it, editing and importing favourites, the stream that can be added from the playlist,
// and the song history's lines. They call the database store, so they run on the GUI thread.
// Texts are UTF-8.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "radio/StationLists.h"
#include "storage/Database.h"

namespace sonavik {

struct PlaylistModel;

// True when `item` begins with "http://", "https://" or "ftp://" in any letter case.
bool IsStreamAddress(std::string_view item);

// `text` without leading and trailing spaces and tabs.
std::string TrimSpacesAndTabs(std::string_view text);

// Moves favourite `index` of `list` one place up or down and stores the whole order. Returns
// the favourite's new index, or -1 when there is no such place (the first one cannot go up,
// the last one cannot go down) or the order could not be stored; the list is then unchanged.
int MoveFavorite(std::vector<RadioFavorite>& list, int index, bool up);

// What is said after a move that put favourite `index` where it is: its name and " moved to
// top" when it is first, else its name, " moved below " and the name of the one above it.
std::string MoveAnnouncement(const std::vector<RadioFavorite>& list, int index);

// Stores an edit of favourite `id` with both fields trimmed of spaces and tabs. Nothing is
// stored when either field is then empty; false then, or when the store fails.
bool ApplyFavoriteEdit(std::int32_t id, std::string_view name, std::string_view url);

// Whether the playing entry of the playlist can become a favourite, and why not.
enum class StreamToAdd { NoStream, NotStream, AlreadyFavorite, Add };
// `url` receives the entry when the answer is Add. A favourite with the same address in
// other letter case counts as the same.
StreamToAdd CheckStreamToAdd(const PlaylistModel& playlist, const std::vector<RadioFavorite>& favorites,
                             std::string* url);

// Adds every station as a favourite, in order; returns how many were added.
int AddStationsToFavorites(const std::vector<StationEntry>& stations);

// The favourites as a station list, in list order.
std::vector<StationEntry> FavoritesAsStations(const std::vector<RadioFavorite>& favorites);

// The song history's line: the title, a tab and the local time "%Y-%m-%d %H:%M:%S".
std::string SongHistoryLine(const SongHistoryEntry& entry);

}  // namespace sonavik
