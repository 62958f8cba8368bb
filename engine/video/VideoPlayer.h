#pragma once
// The single video player: one libmpv handle drawing into the video surface, and its event
// thread, which mirrors five playback values and reports the end of a video.
//
// Threads: every operation runs on the GUI thread, which creates and destroys the handle and
// issues every command. The event thread only writes the mirrored values (individual atomics,
// no ordering between them) and posts WM_VIDEO_END, and a title refresh once a file is open. ShutdownPlayer wakes the event thread and
// joins it before the handle is destroyed, so mpv_wait_event never runs on a freed handle.
//
// Units: seconds for times; volume as a factor (1.0 = 100 %). Texts are UTF-8.
#include <cstdint>
#include <string>

namespace sonavik::video {

// Posted by the event thread when the video that was loaded last reaches its end.
// wParam: the load number it belongs to (see IsCurrentVideoLoad); lParam 0.
inline constexpr int WM_VIDEO_END = 1040;

struct VideoPlayerOptions {
  // The X11 window to draw into; 0 lets libmpv open its own window (never done by the program).
  std::int64_t windowId = 0;
  // libmpv's video and audio output lists. The default video list tries the GPU renderer and
  // falls back to plain X11 drawing, which works on machines and virtual displays without GL.
  std::string videoOutput = "gpu,x11";
  std::string audioOutput;  // empty: libmpv's default
  std::string ytdlpPath;    // the yt-dlp that libmpv runs for YouTube addresses; empty: its own search
};

// The file extensions libmpv plays here (".mp4" stays with the audio engine).
bool IsVideoExtensionName(const std::string& path);
// True when libmpv is available and the extension is a video extension.
bool IsVideoFile(const std::string& path);

// Creates and initialises the player; true at once when it exists. False when libmpv is
// missing or refuses to start (the reason is logged).
bool CreatePlayer(const VideoPlayerOptions& options);
bool HasPlayer();
// Stops the event thread, destroys the player and resets the mirrored values. The library
// stays loaded.
void ShutdownPlayer();

// "loadfile": true when libmpv accepted the command. A file that then fails to open ends
// without a WM_VIDEO_END.
bool LoadMedia(const std::string& pathOrUrl);
// "stop" and the values reset; any end still on its way for the stopped video is stale.
void StopMedia();
// True when `load` (a WM_VIDEO_END's wParam) is the video loaded last and not stopped since.
bool IsCurrentVideoLoad(std::int64_t load);

void SetPaused(bool paused);
void TogglePause();
void SeekRelative(double seconds);
void SeekAbsolute(double seconds);
void SetVolume(float level);
void SetMute(bool muted);
// false: audio only (no picture decoded).
void SetVideoEnabled(bool enabled);

double GetTimePos();
double GetDuration();
// The position asked of the player this moment (the mirrored value trails by up to one
// update), for a hand-over that must not skip or repeat; the mirrored value without a player.
double ReadTimePosNow();
bool IsPausedVideo();
bool IsPlayingVideo();
bool IsEofReached();
// The title of the video loaded last; empty until the player has opened it.
std::string GetMediaTitle();

// The player's commands and properties for the video commands. All return false or an empty
// string without a player. Command arguments end with a null.
bool RunPlayerCommand(std::initializer_list<const char*> args);
// The property's text, with present telling whether the player had it at all.
std::string GetPlayerString(const char* name, bool* present = nullptr);
bool SetPlayerString(const char* name, const char* value);

// Formats seconds for a seek command: one decimal, a point whatever the locale.
std::string FormatSeekSeconds(double seconds);

}  // namespace sonavik::video
