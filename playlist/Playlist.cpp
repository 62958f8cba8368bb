#include "playlist/Playlist.h"

#include <algorithm>
#include <cstdlib>

#include "engine/AudioEngine.h"
#include "i18n/Translate.h"
#include "platform/GuiDispatch.h"
#include "platform/UiFacade.h"
#include "playback/TagLookup.h"
#include "playback/Transport.h"
#include "playlist/RecentFiles.h"
#include "speech/Speech.h"
#include "storage/Settings.h"

namespace sonavik {

namespace {

constexpr int kMaxTries = 10;

// The transport and seeking reach the playlist's navigation through the play queue; wherever
// the playlist is linked in, it is installed before main() runs.
[[maybe_unused]] const bool kNavigationInstalled = [] {
  SetPlayQueueNavigation({[](int index, bool play) { PlayIndex(index, play); }, [](int delta) { MoveTracks(delta); }});
  return true;
}();

bool ValidIndex(int index) {
  return index >= 0 && index < static_cast<int>(Playlist().items.size());
}

// Reads the names of the item just opened from its channel (the source when it is separate).
TrackNames CurrentTrackNames() {
  TrackNames names;
  names.streamTitle = CurrentStreamTitle();
  if (!names.streamTitle.empty()) return names;
  const PlaybackState& p = Playback();
  const std::uint32_t channel = p.sourceChannel ? p.sourceChannel : p.outputChannel;
  names.artist = LookupTag(channel, "ARTIST");
  names.title = LookupTag(channel, "TITLE");
  if (names.title.empty()) {
    const Id3v1Names v1 = ParseId3v1Names(audio::ChannelGetTags(channel, audio::TagType::Id3));
    names.v1Title = v1.title;
    names.v1Artist = v1.artist;
  }
  return names;
}

void AnnounceItem(const std::string& item) {
  if (!Settings().speakTrackChange) return;
  Speak(TrackChangeText(CurrentTrackNames(), item));
}

}  // namespace

void ReplacePlaylist(std::vector<std::string> items) {
  // The item playing is being left: its position is kept before the index is lost.
  SaveResumePositionOfCurrentItem();
  PlaylistModel& list = Playlist();
  list.items = std::move(items);
  list.currentIndex = -1;
}

void PlayUrlNow(const std::string& url) {
  ReplacePlaylist({url});
  PlayIndex(0, true);
}

std::string TrackChangeText(const TrackNames& names, const std::string& item) {
  if (!names.streamTitle.empty()) return names.streamTitle;
  std::string artist = names.artist;
  std::string title = names.title;
  if (title.empty()) {
    title = names.v1Title;
    if (artist.empty()) artist = names.v1Artist;
  }
  if (title.empty()) return ItemDisplayName(item);
  return artist.empty() ? title : artist + " - " + title;
}

namespace {

// The item at `index` is open: leaves it as `play` asks, remembers and announces it.
void ItemOpened(int index, bool play) {
  PlaylistModel& list = Playlist();
  // A live stream cannot pause: it is left stopped instead (Play opens it again).
  if (!play) Playback().isLive ? StopPlayback() : Pause();
  AddRecentFile(list.items[index]);
  PostGuiMessage(WM_PLAYLIST_FOLLOW);
  AnnounceItem(list.items[index]);
}

// Opens the item at `index`, and the next ones in turn while they fail (`tries` in all).
// A stream address connects in the background: the tries go on when its answer comes, as
// long as the playlist still holds it at that place.
void OpenFrom(int index, bool play, int tries) {
  PlaylistModel& list = Playlist();
  for (; tries > 0; --tries, ++index) {
    list.currentIndex = index;
    const std::string item = list.items[index];
    if (IsStreamUrl(item)) {
      UrlOpenOptions options;
      options.done = [index, play, tries, item](bool opened) {
        PlaylistModel& now = Playlist();
        if (!ValidIndex(index) || now.items[index] != item || now.trackChangeBusy) return;
        now.trackChangeBusy = true;
        if (opened) {
          ItemOpened(index, play);
        } else if (now.items.size() >= 2 && ValidIndex(index + 1)) {
          OpenFrom(index + 1, play, tries - 1);
        }
        now.trackChangeBusy = false;
      };
      if (OpenUrlInBackground(item, std::move(options))) return;
    } else if (OpenMedia(item)) {
      ItemOpened(index, play);
      return;
    }
    if (list.items.size() < 2 || !ValidIndex(index + 1)) return;
  }
}

}  // namespace

void PlayIndex(int index, bool play) {
  PlaylistModel& list = Playlist();
  if (list.trackChangeBusy || !ValidIndex(index)) return;
  list.trackChangeBusy = true;
  SaveResumePositionOfCurrentItem();
  OpenFrom(index, play, kMaxTries);
  list.trackChangeBusy = false;
}

void NextTrack(bool play) {
  PlaylistModel& list = Playlist();
  if (list.items.empty() || list.trackChangeBusy) return;
  const int count = static_cast<int>(list.items.size());
  const int current = list.currentIndex;
  const AppSettings& s = Settings();
  if (s.repeatMode == 1 && ValidIndex(current)) {
    PlayIndex(current, play);
    return;
  }
  if (s.shuffle && count >= 2) {
    int next;
    do {
      next = std::rand() % count;  // unseeded on purpose: the sequence repeats per start
    } while (next == current);
    PlayIndex(next, play);
    return;
  }
  const int next = current + 1;
  if (next < count) {
    PlayIndex(next, play);
  } else if (s.repeatMode == 2) {
    PlayIndex(0, play);
  } else {
    // Stop goes back to the start: the place reached (the end, for an item that played
    // out) is stored first, so a long item or an episode played to its end counts as heard.
    SaveResumePositionOfCurrentItem();
    StopPlayback();
    Speak(Tr("End of playlist"));
  }
}

void PreviousTrack() {
  PlaylistModel& list = Playlist();
  if (list.items.empty() || list.trackChangeBusy) return;
  if (HasOutputChannel() && CurrentPositionSeconds() > 3.0) {
    SeekToSeconds(0.0);
    RefreshTitleAndStatus();
    return;
  }
  PlayIndex(std::max(list.currentIndex - 1, 0), true);
}

void MoveTracks(int delta) {
  PlaylistModel& list = Playlist();
  if (list.items.empty() || list.trackChangeBusy) return;
  const int target = std::clamp(list.currentIndex + delta, 0, static_cast<int>(list.items.size()) - 1);
  if (target != list.currentIndex) PlayIndex(target, true);
}

void ToggleShuffle() {
  AppSettings& s = Settings();
  s.shuffle = !s.shuffle;
  Speak(Tr(s.shuffle ? "Shuffle on" : "Shuffle off"));
  SaveSettings();
}

void SavePlaylistState() {
  const PlaylistModel& list = Playlist();
  PlaylistStateRecord record;
  record.items = list.items;
  record.currentTrack = list.currentIndex;
  if (ValidIndex(list.currentIndex)) {
    record.lastFile = list.items[list.currentIndex];
    // The position is that of the open stream: it belongs to LastFile only when that item is
    // the one open (an edit of the list or a failed open can leave them apart).
    if (Playback().openPath == record.lastFile) record.lastPosition = CurrentPositionSeconds();
  }
  WritePlaylistState(record, Settings().rememberState);
}

void RestorePlaylistState() {
  if (!Settings().rememberState) return;
  PlaylistStateRecord record = ReadPlaylistState();
  PlaylistModel& list = Playlist();
  int index = record.currentTrack;
  if (!record.items.empty()) {
    list.items = std::move(record.items);
    if (!ValidIndex(index)) index = 0;
  } else {
    if (record.lastFile.empty()) return;
    list.items = {record.lastFile};
    index = 0;
  }
  list.currentIndex = index;
  // The saved position belongs to LastFile only: another item opens at its start.
  const std::string item = list.items[index];
  const double position = item == record.lastFile ? record.lastPosition : 0.0;
  if (IsStreamUrl(item)) {
    UrlOpenOptions options;
    options.done = [position](bool opened) {
      if (opened && !Playback().isLive && position > 0) SeekToSeconds(position);
    };
    OpenUrlInBackground(item, std::move(options));
  } else if (OpenMedia(item) && position > 0) {
    SeekToSeconds(position);
  }
}

void CycleRepeatMode() {
  AppSettings& s = Settings();
  s.repeatMode = (s.repeatMode + 1) % 3;
  static const char* const kTexts[] = {"Repeat off", "Repeat track", "Repeat all"};
  Speak(Tr(kTexts[s.repeatMode]));
  SaveSettings();
}

void AnnounceTrackChange(const std::string& item) { AnnounceItem(item); }

}  // namespace sonavik
