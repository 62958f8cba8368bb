#include "playlist/Gapless.h"

#include <cstdint>
#include <memory>
#include <string>

#include "engine/AudioEngine.h"
#include "platform/GuiDispatch.h"
#include "platform/Log.h"
#include "platform/UiFacade.h"
#include "playback/Chapters.h"
#include "playback/ListeningAids.h"
#include "playback/PositionMemory.h"
#include "playback/SpeedMemory.h"
#include "playback/Transport.h"
#include "playlist/Playlist.h"
#include "playlist/RecentFiles.h"
#include "storage/Database.h"
#include "storage/Settings.h"

namespace sonavik {

namespace {

constexpr std::uint32_t kFileFlags = audio::kUnicode | audio::kStreamDecode | audio::kSampleFloat;

struct Queued {
  std::uint32_t source = 0;     // the playing decoding channel the item is queued on
  std::uint32_t joinSync = 0;
  int index = -1;
  std::string path;
  std::string leftPath;         // the item that plays until the join
  double leftLength = 0.0;      // its length, seconds
  bool failed = false;          // this pair cannot join: leave it to the ordinary change
};

Queued& State() {
  static Queued queued;
  return queued;
}

bool IsLocalAudioFile(const std::string& item) {
  return !item.empty() && !IsStreamUrl(item) && !IsVideoExtension(item) && !IsMidiExtension(item);
}

// The item that follows the current one in plain order, or -1.
int FollowingIndex() {
  const PlaylistModel& list = Playlist();
  const AppSettings& s = Settings();
  const int count = static_cast<int>(list.items.size());
  if (!s.autoAdvance || s.shuffle || s.repeatMode == 1 || list.currentIndex < 0 || list.currentIndex >= count) return -1;
  if (list.currentIndex + 1 < count) return list.currentIndex + 1;
  return s.repeatMode == 2 && count > 1 ? 0 : -1;
}

void Drop() {
  Queued& q = State();
  if (q.source && q.index >= 0) audio::ChannelQueueNext(q.source, 0);
  if (q.source && q.joinSync) audio::ChannelRemoveSync(q.source, q.joinSync);
  q = Queued{};
}

// The queued item has taken over: the player follows, as after an ordinary change.
void Adopt(std::uint32_t source) {
  Queued& q = State();
  PlaybackState& p = Playback();
  if (source != q.source || source != p.tagChannel || q.index < 0) return;
  PlaylistModel& list = Playlist();
  int index = q.index;
  if (index >= static_cast<int>(list.items.size()) || list.items[index] != q.path) {
    index = -1;
    for (int i = 0; i < static_cast<int>(list.items.size()); ++i) {
      if (list.items[i] == q.path) {
        index = i;
        break;
      }
    }
  }
  // The item left played to its end: its resume position is its end (an episode is heard),
  // as after an ordinary change.
  const bool remembered = SavePlayedToEnd(q.leftPath, q.leftLength);
  // Its tempo is kept as after an ordinary change, and the new item gets its own (the
  // engine stays the one the stream was built with).
  SaveCurrentSpeed(q.leftPath, remembered);
  if (index >= 0) list.currentIndex = index;
  p.openPath = q.path;
  RestoreSpeedForOpening(q.path);
  float bitrate = 0;
  audio::ChannelGetAttribute(source, audio::kAttribBitrate, &bitrate);
  p.streamBitrate = static_cast<int>(bitrate);
  const std::string path = q.path;
  // Frees the decoder of the item left and keeps the join notification for the next one.
  audio::ChannelQueueNext(source, 0);
  q.index = -1;
  q.path.clear();
  ChaptersOpening(path);
  LoadChapters(p.tagChannel, path);
  AddRecentFile(path);
  PostGuiMessage(WM_PLAYLIST_FOLLOW);
  AnnounceTrackChange(path);
  RefreshTitleAndStatus();
}

void OnJoin(std::shared_ptr<LoudnessStage> stage, audio::Handle source) {
  if (stage) stage->TakePending();
  PostGuiTask([source] { Adopt(source); });
}

}  // namespace

void GaplessTick(bool allowed) {
  Queued& q = State();
  PlaybackState& p = Playback();
  const std::uint32_t source = p.tagChannel;
  if (q.source && q.source != source) q = Queued{};  // that channel is gone with its queue
  const PlaylistModel& list = Playlist();
  const int next = allowed && ExtrasConfig().gapless && p.outputChannel && !p.isLive && p.mediaMode == 1 &&
                           !p.isOpening && !list.trackChangeBusy && IsLocalAudioFile(p.openPath)
                       ? FollowingIndex()
                       : -1;
  const std::string nextPath = next >= 0 ? list.items[next] : std::string();
  if (q.index >= 0 && (next != q.index || nextPath != q.path)) Drop();
  if (next < 0 || !IsLocalAudioFile(nextPath) || q.index >= 0) return;
  if (q.failed && q.leftPath == p.openPath && q.path == nextPath) return;
  const double length = CurrentLengthSeconds();
  if (length <= 0.0 || length - CurrentPositionSeconds() > kGaplessLeadSeconds) return;
  // An item with a place to resume at (a downloaded episode's is under its address) opens anew.
  if (Settings().rememberPosMinutes > 0 && LoadPosition(PositionKey(nextPath)) > 0.0) return;

  const std::uint32_t joinSync = q.source == source ? q.joinSync : 0;
  q = Queued{};
  q.source = source;
  q.joinSync = joinSync;
  q.leftPath = p.openPath;
  q.leftLength = length;
  q.path = nextPath;
  const audio::Handle channel = audio::StreamCreateFile(nextPath, kFileFlags);
  const float factor = channel ? LoudnessFactorFor(channel, nextPath, true, false) : 1.0f;
  if (!channel || !audio::ChannelQueueNext(source, channel)) {
    q.failed = true;  // another rate or channel count, or not playable: the ordinary change
    return;
  }
  q.index = next;
  std::shared_ptr<LoudnessStage> stage = ListeningAidsSource() == source ? CurrentLoudnessStage() : nullptr;
  if (stage) stage->SetPending(factor);
  if (!q.joinSync) {
    q.joinSync = audio::ChannelSetSync(source, audio::kSyncJoin,
                                       [stage](audio::SyncHandle, audio::Handle handle) { OnJoin(stage, handle); });
  }
  LogText("PLAYBACK", "Queued to follow without a gap: " + nextPath);
}

}  // namespace sonavik
