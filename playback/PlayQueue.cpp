/*
 * Holds the one play queue and the callbacks that act on it, each created on first use, so code
 * may reach them during static initialisation in any order.
 */
#include "playback/PlayQueue.h"

#include <utility>

#include "engine/cd/AudioCd.h"
#include "platform/Log.h"

namespace sonavik {

namespace {

PlayQueueNavigation& Navigation() {
  static PlayQueueNavigation navigation;
  return navigation;
}

}  // namespace

PlaylistModel& Playlist() {
  static PlaylistModel model;
  return model;
}

std::string ItemDisplayName(const std::string& item) {
  if (audio::IsCdItem(item)) return audio::CdItemDisplayName(item);
  // Masked before the cut, so the search for the last separator runs on the text that is shown.
  const std::string shown = MaskUrlPasswords(item);
  const size_t slash = shown.find_last_of("/\\");
  return slash == std::string::npos ? shown : shown.substr(slash + 1);
}

void SetPlayQueueNavigation(PlayQueueNavigation navigation) { Navigation() = std::move(navigation); }

void QueuePlayIndex(int index, bool play) {
  if (Navigation().playIndex) Navigation().playIndex(index, play);
}

void QueueMoveTracks(int delta) {
  if (Navigation().moveTracks) Navigation().moveTracks(delta);
}

}  // namespace sonavik
