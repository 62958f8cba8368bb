#pragma once
// Opening a video file or a video address in the player, and leaving the video engine for
// the audio side. GUI thread only.
#include <cstdint>
#include <string>

#include "engine/video/VideoPlayer.h"

namespace sonavik {

// What opening a video needs of the main window, installed by it (no toolkit here).
class VideoSurfaceHost {
 public:
  virtual ~VideoSurfaceHost() = default;
  // The X11 window the player draws into; 0 when there is none.
  virtual std::int64_t VideoSurfaceId() = 0;
  // Shows the surface over the client area, enlarging the window to 854 by 530 when it is
  // narrower than 640 or lower than 400 pixels (without moving it).
  virtual void ShowVideoSurface() = 0;
  virtual void HideVideoSurface() = 0;
};

void InstallVideoSurfaceHost(VideoSurfaceHost* host);  // nullptr removes it

// The options the player is created with (outputs, the yt-dlp to run); the window comes from
// the surface host. Takes effect when the player is next created.
void SetVideoPlayerOptions(const video::VideoPlayerOptions& options);

// Leaves the audio engine, creates the player when needed, shows the surface and plays.
// Says "Failed to initialize video engine", "Failed to load video" or "Failed to load video
// URL" on failure. True when the player accepted the file or address.
bool OpenVideoFile(const std::string& path);
bool OpenVideoUrl(const std::string& url);
// A media address played for its sound only ("vid" off): the surface is not shown (hidden,
// with the window back at its audio size, when a picture was showing), `videoVisible` stays
// false, and nothing is said on failure (the caller has its own way on). False when libmpv
// is missing or refused the address; the picture is enabled again then.
bool OpenAudioOnlyStream(const std::string& url);

// The yt-dlp that the player's YouTube support runs (kept with the options; takes effect when
// the player is next created). Empty: libmpv looks for one itself.
void SetVideoYtdlpPath(const std::string& path);

// Stops the player, hides the surface, clears `videoVisible` and sets `mediaMode` 0, and tells
// the media-change listener (a stream waiting for its switch gives up). Nothing unless the
// video engine is the active one.
void LeaveVideoEngine();

// Destroys the player (shutdown).
void ShutdownVideo();

}  // namespace sonavik
