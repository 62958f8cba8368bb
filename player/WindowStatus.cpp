/*
 * Builds the texts for the window title and the status bar from the playback state, the playlist
 * and the settings, and returns them to the caller. Both functions first rule out states in which
 * there is nothing useful to say, then branch on mediaMode 2, where the video player is asked
 * instead of the audio channels. The state part is put together piece by piece, so an absent piece
 * leaves no stray separator behind.
 */
#include "player/WindowStatus.h"

#include <cmath>
#include <cstdio>

#include "engine/AudioEngine.h"
#include "engine/video/VideoPlayer.h"
#include "i18n/Translate.h"
#include "playback/InfoAnnounce.h"
#include "playback/TagLookup.h"
#include "playback/Transport.h"
#include "playlist/Playlist.h"
#include "recording/Recorder.h"
#include "storage/Settings.h"

namespace sonavik {

namespace {

// The bitrate shown: the source's own while it reports one, else the one read at open,
// else the station's icy-br header.
int CurrentBitrate() {
  const PlaybackState& p = Playback();
  float bitrate = 0.0f;
  // A reported rate of 0 counts as no report and falls through to the stored one. The fraction is
  // cut off: 127.9 gives 127.
  if (p.tagChannel && audio::ChannelGetAttribute(p.tagChannel, audio::kAttribBitrate, &bitrate) && bitrate > 0) {
    return static_cast<int>(bitrate);
  }
  if (p.streamBitrate > 0) return p.streamBitrate;
  return StreamBitrateHeader(p.tagChannel);
}

// The bar goes only between two pieces that hold text: an empty state followed by "128 kbps" stays
// "128 kbps", while "Playing" becomes "Playing | 128 kbps".
void AppendPiece(std::string& text, const std::string& piece) {
  if (piece.empty()) return;
  if (!text.empty()) text += " | ";
  text += piece;
}

}  // namespace

std::string WindowTitleText() {
  std::string title = "Sonavik";
  const PlaylistModel& list = Playlist();
  if (!Settings().showTitleInWindow || list.currentIndex < 0 ||
      list.currentIndex >= static_cast<int>(list.items.size())) {
    return title;
  }
  // Nothing loaded (a failed open, a stream closed): the title names no item.
  const PlaybackState& p = Playback();
  if (p.mediaMode != 2 && p.openPath.empty() && !p.isOpening) return title;
  const std::string& item = list.items[list.currentIndex];
  // A video names itself by its file until the video player reports a title of its own.
  std::string text = Playback().mediaMode == 2 ? video::GetMediaTitle() : ShownInfoText(InfoField::Title, item).value;
  // A placeholder counts as no title. It is compared in its translated form, so the match depends
  // on the lookup giving exactly these strings.
  if (text.empty() || text == Tr("No title") || text == Tr("Nothing playing")) text = ItemDisplayName(item);
  if (!text.empty()) title += " - " + text;
  return title;
}

StatusTexts StatusBarTexts() {
  StatusTexts status;
  const PlaybackState& p = Playback();
  // update is still false here, which tells the caller to keep the old texts rather than show
  // three empty ones.
  if (p.isOpening || Playlist().trackChangeBusy) return status;
  status.update = true;

  const bool videoMode = p.mediaMode == 2;
  const double length = videoMode ? video::GetDuration() : CurrentLengthSeconds();
  const double position = videoMode ? video::GetTimePos() : CurrentPositionSeconds();
  status.parts[0] = length > 0 ? FormatTimeText(position) + " / " + FormatTimeText(length) : "--:-- / --:--";

  char volume[64];
  // Rounded, not cut: a volume of 0.756 shows as 76%.
  std::snprintf(volume, sizeof volume, "%s: %d%%", Tr("Vol").c_str(), static_cast<int>(std::lround(p.volume * 100.0f)));
  status.parts[1] = volume;

  std::string state;
  if (videoMode) {
    state = Tr(video::IsPlayingVideo() ? "Playing" : video::IsPausedVideo() ? "Paused" : "Stopped");
    if (p.videoVisible) AppendPiece(state, Tr("Video"));
  } else if (p.outputChannel) {
    // A stalled channel adds no word, so this part may then hold the bitrate alone.
    switch (audio::ChannelIsActive(p.outputChannel)) {
      case audio::ActiveState::Stopped: state = Tr("Stopped"); break;
      case audio::ActiveState::Playing: state = Tr("Playing"); break;
      case audio::ActiveState::Paused: state = Tr("Paused"); break;
      case audio::ActiveState::Stalled: break;
    }
    if (const int bitrate = CurrentBitrate(); bitrate > 0) {
      float vbr = 0.0f;
      const bool variable = p.tagChannel && audio::ChannelGetAttribute(p.tagChannel, audio::kAttribVbr, &vbr) && vbr > 0;
      char text[64];
      std::snprintf(text, sizeof text, variable ? "~%d kbps VBR" : "%d kbps", bitrate);
      AppendPiece(state, text);
    }
  }
  // Outside both branches, so a recording shows even with nothing loaded; the part is then just
  // "REC".
  if (IsRecording()) AppendPiece(state, Tr("REC"));
  status.parts[2] = state;
  return status;
}

}  // namespace sonavik
