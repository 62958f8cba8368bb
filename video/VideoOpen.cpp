/*
 * Switches playback over to the video engine and back. Both open functions go through OpenVideo,
 * which closes audio, creates a player if there is none, shows the surface, loads the target and
 * only then records video mode in the shared playback state. LeaveVideoEngine resets that state.
 */
#include "video/VideoOpen.h"

#include "app/Log.h"
#include "i18n/Translate.h"
#include "platform/UiFacade.h"
#include "playback/Chapters.h"
#include "playback/Transport.h"
#include "speech/Speech.h"
#include "video/VideoPlayer.h"

namespace sonavik {
namespace {

VideoSurfaceHost* surfaceHost = nullptr;
video::VideoPlayerOptions playerOptions;

// Everything the audio engine had open goes; the video engine plays alone.
void LeaveAudioEngine() {
  SaveResumePositionOfCurrentItem();
  CloseAudio();
}

bool OpenVideo(const std::string& target, bool isFile) {
  PlaybackState& p = Playback();
  // Each way out of this function must clear the flag again, failures included.
  p.isOpening = true;
  LeaveAudioEngine();
  ChaptersOpening(target);  // a video has no chapters of its own here
  if (!video::HasPlayer()) {
    // A copy, so the window id stays out of the stored options. These are read only when a player
    // is created; later changes do not reach an existing one.
    video::VideoPlayerOptions options = playerOptions;
    options.windowId = surfaceHost ? surfaceHost->VideoSurfaceId() : 0;
    if (!video::CreatePlayer(options)) {
      Speak(Tr("Failed to initialize video engine"));
      p.isOpening = false;
      return false;
    }
  }
  if (surfaceHost) surfaceHost->ShowVideoSurface();
  if (!video::LoadMedia(target)) {
    Speak(Tr(isFile ? "Failed to load video" : "Failed to load video URL"));
    p.isOpening = false;
    return false;
  }
  video::SetVolume(p.volume);
  video::SetMute(p.muted);
  video::SetPaused(false);  // a video paused before plays again when the next one opens
  p.mediaMode = 2;
  p.videoVisible = true;
  if (isFile) p.isLive = false;
  p.openPath = target;
  p.isOpening = false;
  RefreshTitleAndStatus();
  return true;
}

}  // namespace

void InstallVideoSurfaceHost(VideoSurfaceHost* host) { surfaceHost = host; }

void SetVideoPlayerOptions(const video::VideoPlayerOptions& options) { playerOptions = options; }

bool OpenVideoFile(const std::string& path) { return OpenVideo(path, true); }

bool OpenVideoUrl(const std::string& url) { return OpenVideo(url, false); }

void LeaveVideoEngine() {
  PlaybackState& p = Playback();
  // Mode 2 is video. Without this check, a call during audio playback would wipe that item's
  // openPath.
  if (p.mediaMode != 2) return;
  video::StopMedia();
  if (surfaceHost) surfaceHost->HideVideoSurface();
  p.videoVisible = false;
  p.mediaMode = 0;
  p.openPath.clear();
}

void ShutdownVideo() { video::ShutdownPlayer(); }

}  // namespace sonavik
