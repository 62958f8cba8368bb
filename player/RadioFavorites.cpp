/*
 * Handles radio favourites without a window: editing, ordering, adding and converting them, and
 * formatting the song history. The favourite lists belong to the caller, and ApplyFavoriteEdit and
 * AddStationsToFavorites do not touch them, so a list already loaded does not show their changes.
 * CheckStreamToAdd only decides; adding the stream is a separate step.
 */
#include "player/RadioFavorites.h"

#include <ctime>
#include <utility>

#include "i18n/Translate.h"
#include "player/ListOrder.h"
#include "playlist/Playlist.h"

namespace sonavik {

namespace {

// Folds A to Z only, whatever the locale, and leaves the bytes of multi-byte UTF-8 characters as
// they are.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is folded, so `prefix` must be given in lower case or it cannot match.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (AsciiLower(text[i]) != prefix[i]) return false;
  }
  return true;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool IsStreamAddress(std::string_view item) {
  return StartsWithNoCase(item, "http://") || StartsWithNoCase(item, "https://") || StartsWithNoCase(item, "ftp://");
}

std::string TrimSpacesAndTabs(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

int MoveFavorite(std::vector<RadioFavorite>& list, int index, bool up) {
  return MoveListEntry(list, index, up, SaveRadioFavoriteOrder);
}

std::string MoveAnnouncement(const std::vector<RadioFavorite>& list, int index) { return MovedAnnouncement(list, index); }

bool ApplyFavoriteEdit(std::int32_t id, std::string_view name, std::string_view url) {
  const std::string trimmedName = TrimSpacesAndTabs(name);
  const std::string trimmedUrl = TrimSpacesAndTabs(url);
  // The test follows the trimming, so a name or address of blanks alone is refused before anything
  // is stored.
  if (trimmedName.empty() || trimmedUrl.empty()) return false;
  return UpdateRadioFavorite(id, trimmedName, trimmedUrl);
}

// The checks run from the playlist position to the kind of address to the duplicates. `url` may be
// null and is written only when the answer is Add; otherwise it keeps its old value.
StreamToAdd CheckStreamToAdd(const PlaylistModel& playlist, const std::vector<RadioFavorite>& favorites,
                             std::string* url) {
  const int index = playlist.currentIndex;
  if (index < 0 || index >= static_cast<int>(playlist.items.size())) return StreamToAdd::NoStream;
  const std::string& item = playlist.items[static_cast<size_t>(index)];
  if (!IsStreamAddress(item)) return StreamToAdd::NotStream;
  for (const RadioFavorite& favorite : favorites) {
    // The whole address is compared without regard to ASCII case, the path included, so "/Live"
    // and "/live" on one host count as the same station.
    if (EqualNoCase(favorite.url, item)) return StreamToAdd::AlreadyFavorite;
  }
  if (url) *url = item;
  return StreamToAdd::Add;
}

int AddStationsToFavorites(const std::vector<StationEntry>& stations) {
  int added = 0;
  for (const StationEntry& station : stations) {
    // Only a positive result counts as added, so the total can be smaller than the number of
    // stations given.
    if (AddRadioFavorite(station.name, station.url) > 0) ++added;
  }
  return added;
}

std::vector<StationEntry> FavoritesAsStations(const std::vector<RadioFavorite>& favorites) {
  std::vector<StationEntry> stations;
  stations.reserve(favorites.size());
  for (const RadioFavorite& favorite : favorites) stations.push_back({favorite.name, favorite.url});
  return stations;
}

std::string SongHistoryLine(const SongHistoryEntry& entry) {
  const std::time_t when = static_cast<std::time_t>(entry.timestamp);
  std::tm local{};
  char text[32] = "";
  // The time is shown in the local zone; its 19 characters fit the buffer. If the conversion
  // fails, `text` stays empty and the line ends after the tab, so it still has two columns.
  if (localtime_r(&when, &local)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return entry.title + '\t' + text;
}

}  // namespace sonavik
