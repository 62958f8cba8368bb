/*
 * Keeps the recent-files list inside the settings object and turns its entries into menu labels
 * and playback. Adding a path drops an entry that EqualIgnoringCase finds equal and inserts the
 * new spelling at the front, so position stands for age and cutting the end drops the oldest.
 * Reopening hands one entry to the playlist and starts it.
 */
#include "playlist/RecentFiles.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

#include "platform/Utf.h"
#include "playlist/Playlist.h"
#include "storage/Settings.h"

namespace sonavik {

namespace {

// Case mapping independent of the program's locale: the C.UTF-8 tables, else ASCII only.
char16_t FoldCase(char16_t unit) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (unit >= 0xD800 && unit <= 0xDFFF) return unit;  // a surrogate is compared as it is
  if (utf8) return static_cast<char16_t>(towlower_l(static_cast<wint_t>(unit), utf8));
  return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit;
}

}  // namespace

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  if (a == b) return true;
  const std::u16string wa = Utf8ToUtf16(a);
  const std::u16string wb = Utf8ToUtf16(b);
  // Folding turns one unit into one unit, so strings of different UTF-16 length cannot match; the
  // size test also keeps std::equal from running past wb.
  return wa.size() == wb.size() &&
         std::equal(wa.begin(), wa.end(), wb.begin(), [](char16_t x, char16_t y) { return FoldCase(x) == FoldCase(y); });
}

void AddRecentFile(const std::string& path) {
  if (path.empty() || path.find("://") != std::string::npos) return;
  std::vector<std::string>& recent = Settings().recentFiles;
  const auto same = std::find_if(recent.begin(), recent.end(), [&](const std::string& e) { return EqualIgnoringCase(e, path); });
  if (same != recent.end()) recent.erase(same);
  recent.insert(recent.begin(), path);
  if (recent.size() > static_cast<size_t>(kMaxRecentFiles)) recent.resize(kMaxRecentFiles);
}

// A display name of "R&B" at index 9 gives "&0 R&&B".
std::string RecentMenuLabel(int index, const std::string& entry) {
  std::string label(1, '&');
  label += std::to_string((index + 1) % 10);
  label += ' ';
  for (const char c : ItemDisplayName(entry)) {
    if (c == '&') label += '&';
    label += c;
  }
  return label;
}

bool OpenRecentFile(int index) {
  const std::vector<std::string>& recent = Settings().recentFiles;
  if (index < 0 || index >= static_cast<int>(recent.size())) return false;
  // The braces copy the entry, so the playlist gets a string of its own, independent of later
  // reordering of the recent list.
  ReplacePlaylist({recent[static_cast<size_t>(index)]});
  PlayIndex(0, true);
  return true;
}

}  // namespace sonavik
