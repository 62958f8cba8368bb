#include "playback/VideoOpen.h"

#include "engine/video/VideoPlayer.h"
#include "i18n/Translate.h"
#include "platform/Log.h"
#include "platform/UiFacade.h"
#include "playback/Chapters.h"
#include "playback/Transport.h"
#include "speech/Speech.h"

namespace sonavik {
namespace {

VideoSurfaceHost* surfaceHost = nullptr;
video::VideoPlayerOptions playerOptions;

// Everything the audio engine had open goes; the video engine plays alone.
void LeaveAudioEngine() {
  SaveResumePositionOfCurrentItem();
  CloseAudio();
}

enum class VideoTarget { File, Address, AudioOnlyAddress };

bool OpenVideo(const std::string& target, VideoTarget kind) {
  PlaybackState& p = Playback();
  const bool audioOnly = kind == VideoTarget::AudioOnlyAddress;
  p.isOpening = true;
  // Whatever waited to take over from the current media gives way to what opens now.
  NotifyMediaChange();
  LeaveAudioEngine();
  ChaptersOpening(target);  // a video has no chapters of its own here
  if (!video::HasPlayer()) {
    video::VideoPlayerOptions options = playerOptions;
    options.windowId = surfaceHost ? surfaceHost->VideoSurfaceId() : 0;
    if (!video::CreatePlayer(options)) {
      if (!audioOnly) Speak(Tr("Failed to initialize video engine"));
      p.isOpening = false;
      return false;
    }
  }
  // The picture is decoded again for every real video, also after a sound-only stream that
  // was left without its switch (stopped, or replaced by another video).
  video::SetVideoEnabled(!audioOnly);
  if (audioOnly) {
    // Only sound: a picture still showing from an earlier video goes, with the window's
    // audio size.
    if (p.videoVisible) RestoreAudioWindowSize();
  } else if (surfaceHost) {
    surfaceHost->ShowVideoSurface();
  }
  if (!video::LoadMedia(target)) {
    if (audioOnly) {
      video::SetVideoEnabled(true);
    } else {
      Speak(Tr(kind == VideoTarget::File ? "Failed to load video" : "Failed to load video URL"));
    }
    p.isOpening = false;
    return false;
  }
  video::SetVolume(p.volume);
  video::SetMute(p.muted);
  video::SetPaused(false);  // a video paused before plays again when the next one opens
  p.mediaMode = 2;
  p.videoVisible = !audioOnly;
  if (kind != VideoTarget::Address) p.isLive = false;
  p.openPath = target;
  p.isOpening = false;
  RefreshTitleAndStatus();
  return true;
}

}  // namespace

void InstallVideoSurfaceHost(VideoSurfaceHost* host) { surfaceHost = host; }

void SetVideoPlayerOptions(const video::VideoPlayerOptions& options) { playerOptions = options; }

bool OpenVideoFile(const std::string& path) { return OpenVideo(path, VideoTarget::File); }

bool OpenVideoUrl(const std::string& url) { return OpenVideo(url, VideoTarget::Address); }

bool OpenAudioOnlyStream(const std::string& url) { return OpenVideo(url, VideoTarget::AudioOnlyAddress); }

void SetVideoYtdlpPath(const std::string& path) { playerOptions.ytdlpPath = path; }

void LeaveVideoEngine() {
  PlaybackState& p = Playback();
  if (p.mediaMode != 2) return;
  NotifyMediaChange();
  video::StopMedia();
  if (surfaceHost) surfaceHost->HideVideoSurface();
  p.videoVisible = false;
  p.mediaMode = 0;
  p.openPath.clear();
}

void ShutdownVideo() { video::ShutdownPlayer(); }

}  // namespace sonavik
