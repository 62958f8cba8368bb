/*
 * Fills the playlist from chosen files or a chosen folder and starts playback. The collecting
 * functions only build lists; OpenChosenFiles and OpenChosenFolder hand those to ReplacePlaylist
 * and must do so before PlayIndex, whose index refers to the new list.
 */
#include "playlist/FolderLoad.h"

#include <algorithm>
#include <utility>

#include "i18n/Translate.h"
#include "platform/Utf.h"
#include "playlist/Playlist.h"
#include "playlist/PlaylistFiles.h"
#include "speech/Speech.h"
#include "storage/Settings.h"

namespace sonavik {

// UTF-16 order differs from byte order: U+1F600 starts with the unit D83D and so sorts before
// U+FF01, though its UTF-8 bytes are higher.
void SortOrdinal(std::vector<std::string>& paths) {
  // Each key is converted once; equal keys (names that are not valid UTF-8 and decode
  // alike) keep a stable order by their bytes.
  std::vector<std::pair<std::u16string, std::string>> keyed;
  keyed.reserve(paths.size());
  for (std::string& path : paths) {
    std::u16string key = Utf8ToUtf16(path);
    keyed.emplace_back(std::move(key), std::move(path));
  }
  std::sort(keyed.begin(), keyed.end());
  // The original strings are put back, not converted keys, so names that are not valid UTF-8 still
  // open.
  for (size_t i = 0; i < keyed.size(); ++i) paths[i] = std::move(keyed[i].second);
}

std::vector<std::string> CollectFolderSorted(const std::string& folder) {
  std::vector<std::string> files;
  ScanFolderRecursive(folder, files, 0);
  SortOrdinal(files);
  return files;
}

ChosenPlaylist PlaylistFromChosenFiles(const std::vector<std::string>& paths, bool loadFolder) {
  ChosenPlaylist chosen;
  if (paths.size() == 1 && !IsPlaylistFile(paths[0]) && loadFolder) {
    chosen.start = LoadFolderOfFile(paths[0], chosen.items);
    return chosen;
  }
  for (const std::string& path : paths) {
    for (std::string& entry : ExpandOpenedPath(path)) chosen.items.push_back(std::move(entry));
  }
  return chosen;
}

void OpenChosenFiles(const std::vector<std::string>& paths) {
  ChosenPlaylist chosen = PlaylistFromChosenFiles(paths, Settings().loadFolder);
  // Noted before the items are moved away. An empty result still replaces the playlist.
  const bool any = !chosen.items.empty();
  ReplacePlaylist(std::move(chosen.items));
  if (any) PlayIndex(chosen.start, true);
}

void OpenChosenFolder(const std::string& folder) {
  std::vector<std::string> files = CollectFolderSorted(folder);
  // Checked before ReplacePlaylist, so the old playlist survives a folder without audio.
  if (files.empty()) {
    Speak(Tr("No audio files found"));
    return;
  }
  const size_t count = files.size();
  ReplacePlaylist(std::move(files));
  PlayIndex(0, true);
  Speak(std::to_string(count) + " " + Tr("files loaded"));
}

}  // namespace sonavik
