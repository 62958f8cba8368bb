/*
 * Edits the item list in place and returns the rows to select afterwards, while the current index
 * keeps following its item. Removing and moving first pass the selection through ValidRows, and
 * their loops rely on its ascending order without repeats. Inserting takes a single row and checks
 * it itself.
 */
#include "playlist/PlaylistEdit.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace sonavik {

namespace {

int Count(const PlaylistModel& list) { return static_cast<int>(list.items.size()); }

// The selection kept to rows inside the list, ascending, without repeats.
std::vector<int> ValidRows(const PlaylistModel& list, std::vector<int> rows) {
  rows.erase(std::remove_if(rows.begin(), rows.end(), [&](int r) { return r < 0 || r >= Count(list); }), rows.end());
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

}  // namespace

std::string PlaylistRowText(size_t index, const std::string& item) {
  return std::to_string(index + 1) + ". " + ItemDisplayName(item);
}

int RemovePlaylistItems(PlaylistModel& list, const std::vector<int>& selected) {
  const std::vector<int> rows = ValidRows(list, selected);
  if (rows.empty()) return -1;
  // One pass keeps removal linear in the list's length, however many rows go.
  std::vector<std::string> kept;
  kept.reserve(list.items.size() - rows.size());
  size_t next = 0;
  int current = list.currentIndex;
  for (int i = 0; i < Count(list); ++i) {
    // `next` walks the sorted rows in step with `i`, so one comparison per item is enough.
    if (next < rows.size() && rows[next] == i) {
      ++next;
      // `i` counts rows of the old list, so it is compared with the unchanged index while
      // `current` collects the shifts: removing rows 1 and 3 takes a current index of 4 to 2.
      if (i < list.currentIndex) {
        --current;
      } else if (i == list.currentIndex) {
        current = -1;
      }
      continue;
    }
    kept.push_back(std::move(list.items[static_cast<size_t>(i)]));
  }
  list.items = std::move(kept);
  list.currentIndex = list.currentIndex == -1 ? -1 : current;
  if (list.items.empty()) return -1;
  return std::min(rows.front(), Count(list) - 1);
}

int InsertPlaylistItems(PlaylistModel& list, int focused, std::vector<std::string> entries) {
  const int at = focused >= 0 && focused < Count(list) ? focused + 1 : Count(list);
  const int inserted = static_cast<int>(entries.size());
  list.items.insert(list.items.begin() + at, std::make_move_iterator(entries.begin()),
                    std::make_move_iterator(entries.end()));
  // An index of -1 stays as it is, since `at` is never negative.
  if (list.currentIndex >= at) list.currentIndex += inserted;
  return at;
}

std::vector<int> MovePlaylistItemsUp(PlaylistModel& list, const std::vector<int>& selected) {
  std::vector<int> rows = ValidRows(list, selected);
  // One selected item at the top holds back the whole selection: rows 0 and 2 move nothing.
  if (rows.empty() || rows.front() == 0) return {};
  for (int& k : rows) {
    std::swap(list.items[static_cast<size_t>(k - 1)], list.items[static_cast<size_t>(k)]);
    if (k == list.currentIndex) {
      --list.currentIndex;
    } else if (k - 1 == list.currentIndex) {
      ++list.currentIndex;
    }
    --k;
  }
  return rows;
}

std::vector<int> MovePlaylistItemsDown(PlaylistModel& list, const std::vector<int>& selected) {
  std::vector<int> rows = ValidRows(list, selected);
  if (rows.empty() || rows.back() >= Count(list) - 1) return {};
  // Goes from the bottom up: with rows 1 and 2 taken in ascending order, the second swap would
  // move the first item again.
  for (auto k = rows.rbegin(); k != rows.rend(); ++k) {
    std::swap(list.items[static_cast<size_t>(*k)], list.items[static_cast<size_t>(*k + 1)]);
    if (*k == list.currentIndex) {
      ++list.currentIndex;
    } else if (*k + 1 == list.currentIndex) {
      --list.currentIndex;
    }
    ++*k;
  }
  return rows;
}

}  // namespace sonavik
