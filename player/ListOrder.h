#pragma once
// Reordering a user's list (radio favorites, podcast subscriptions) one place at a time, and
// what is said after a move. Entries have a `name`. GUI thread (the order is saved at once).
#include <string>
#include <utility>
#include <vector>

#include "i18n/Translate.h"

namespace sonavik {

// Moves entry `index` one place up or down and saves the new order with `save(list)`. The
// entry's new index; -1 when it cannot move that way or the order could not be saved (the
// list is then as it was).
template <typename Entry, typename Save>
int MoveListEntry(std::vector<Entry>& list, int index, bool up, Save&& save) {
  const int count = static_cast<int>(list.size());
  if (index < 0 || index >= count) return -1;
  const int target = up ? index - 1 : index + 1;
  if (target < 0 || target >= count) return -1;
  std::swap(list[static_cast<size_t>(index)], list[static_cast<size_t>(target)]);
  if (!save(list)) {
    std::swap(list[static_cast<size_t>(index)], list[static_cast<size_t>(target)]);
    return -1;
  }
  return target;
}

// "<name> moved to top" or "<name> moved below <the name before it>" for the entry now at
// `index`; empty for an index outside the list.
template <typename Entry>
std::string MovedAnnouncement(const std::vector<Entry>& list, int index) {
  if (index < 0 || index >= static_cast<int>(list.size())) return {};
  const std::string& name = list[static_cast<size_t>(index)].name;
  if (index == 0) return name + Tr(" moved to top");
  return name + Tr(" moved below ") + list[static_cast<size_t>(index) - 1].name;
}

}  // namespace sonavik
