/*
 * Adds, orders, filters and jumps to saved positions, keeping no state of its own: rows come from
 * the store, the current item from the shared playlist. Adding and jumping both rely on the index
 * check behind CurrentItemPath. Filtering and jumping share one path comparison, so a row listed
 * for a file also matches that file's playlist item.
 */
#include "bookmarks/Bookmarks.h"

#include <algorithm>

#include "i18n/Translate.h"
#include "playback/Seeking.h"
#include "playback/Transport.h"
#include "playlist/Playlist.h"
#include "speech/Speech.h"

namespace sonavik {

namespace {

// Bytes outside A-Z pass unchanged, so UTF-8 sequences stay intact and the locale plays no part.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ValidCurrentIndex() {
  const PlaylistModel& list = Playlist();
  return list.currentIndex >= 0 && list.currentIndex < static_cast<int>(list.items.size());
}

}  // namespace

bool SamePathIgnoringCase(const std::string& a, const std::string& b) {
  // The size test must come first: std::equal reads as many bytes of b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

std::string CurrentItemPath() { return ValidCurrentIndex() ? Playlist().items[Playlist().currentIndex] : std::string(); }

void AddBookmarkHere() {
  if (!ValidCurrentIndex()) return;
  if (AddBookmark(CurrentItemPath(), ShownPositionSeconds()) == -1) return;
  Speak(Tr("Bookmark added"));
}

std::vector<Bookmark> ListBookmarksNewestFirst() {
  std::vector<Bookmark> all = ListBookmarks();
  // The store orders by the second of creation only; ids grow with every row.
  std::stable_sort(all.begin(), all.end(), [](const Bookmark& a, const Bookmark& b) {
    // Within one second the id decides: rows 7 and 8 come out as 8, 7.
    return a.created != b.created ? a.created > b.created : a.id > b.id;
  });
  return all;
}

std::vector<Bookmark> BookmarksToShow(const std::vector<Bookmark>& all, const std::string& currentPath,
                                      bool allFiles) {
  std::vector<Bookmark> shown;
  for (const Bookmark& b : all) {
    if (allFiles || SamePathIgnoringCase(b.path, currentPath)) shown.push_back(b);
  }
  return shown;
}

void JumpToBookmark(const Bookmark& bookmark) {
  PlaylistModel& list = Playlist();
  const auto found = std::find_if(list.items.begin(), list.items.end(),
                                  [&](const std::string& item) { return SamePathIgnoringCase(item, bookmark.path); });
  // Takes the playlist's own spelling when an item matches, because the check before the seek is
  // exact and the bookmark's letter case may differ.
  std::string expected;
  if (found != list.items.end()) {
    const int index = static_cast<int>(found - list.items.begin());
    expected = *found;
    if (index != list.currentIndex) PlayIndex(index, true);
  } else {
    expected = bookmark.path;
    ReplacePlaylist({bookmark.path});
    PlayIndex(0, true);
  }
  // Another item may have opened instead (PlayIndex skips unplayable ones): no seek then.
  if (Playback().openPath == expected && CurrentItemPath() == expected) SeekTo(bookmark.position);
}

}  // namespace sonavik
