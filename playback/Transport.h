#pragma once
// Opening media and the transport: turning a path or URL into a playing stream (a decoding
// channel wrapped by the current tempo engine), and play, pause, stop, volume, mute and the
// spoken times. GUI thread only; the end and metadata notifications only post.
//
// Calls go down from here. The transport stands on the audio engine and the libmpv player
// (engine/, engine/video/) and on effects/; opening a video in the player is part of it
// (VideoOpen.h). What it needs of the playlist above it, the list of items and its current
// index, is the play queue beside it (PlayQueue.h); the two things it asks the playlist to do
// (open an item, move by items) go through the navigation the playlist installs there.
#include <cstdint>
#include <functional>
#include <string>

namespace sonavik {

struct PlaybackState {
  std::uint32_t sourceChannel = 0;  // 0 when none, or when the output stream owns it
  std::uint32_t outputChannel = 0;  // the stream being played; 0 when nothing is open
  std::uint32_t tagChannel = 0;     // the source as created, kept for tags and metadata
  std::uint32_t endSync = 0;
  std::uint32_t metaSync = 0;
  std::uint32_t downloadSync = 0;
  bool isLive = false;      // an open URL without a known length
  bool isOpening = false;   // an open is in progress
  int mediaMode = 0;        // 0 nothing, 1 audio engine, 2 video engine
  bool videoVisible = false;
  float sourceRate = 0.0f;  // Hz
  int streamBitrate = 0;    // kbps
  float volume = 1.0f;      // 0 to 1, or 4 with AllowAmplify
  bool muted = false;
  float tempo = 0.0f;       // percent
  float pitch = 0.0f;       // semitones
  float rate = 1.0f;        // factor
  std::string openPath;     // the path or URL whose output is open; empty when none
};

PlaybackState& Playback();

// Sets volume, tempo, pitch and rate (ids 0-3 of the effect-parameter table) from the
// loaded settings, installs the transport's stream-effect hooks and lets a device switch
// close and reopen the current item (start-up).
void InitPlaybackStateFromSettings();
// Makes SetEffectParam of ids 0-3 reach the player (volume stage, tempo processor, channel
// rate) and the settings. Done by InitPlaybackStateFromSettings.
void InstallTransportEffectHooks();

// Opens and starts playing a path or URL; false (after telling the user, when the
// playlist holds fewer than two items) when it cannot. A stream address opens in the
// background (OpenUrlInBackground): true then means the open has started.
bool OpenMedia(const std::string& pathOrUrl);
// Opens a local file as OpenMedia does, but starts at `startSeconds` (0 and above) instead
// of the remembered resume position; the position is set before the first sample plays.
bool OpenMediaAt(const std::string& path, double startSeconds);
// Opens a stream address and waits for its server, up to the network time-out. silent
// suppresses the error message boxes (not the one about unsupported schemes).
bool OpenUrl(const std::string& url, bool silent);

struct UrlOpenOptions {
  bool silent = false;                    // as for OpenUrl
  std::function<void(bool opened)> done;  // GUI thread: the stream plays, or could not open
};
// Opens a stream address as OpenUrl does, without waiting: the player is emptied at once and
// the connection is made in the background (BackgroundOpen.h), the user hearing "Connecting"
// when the server is slow; Stop, another open or CloseAudio cancel it, and `done` then never
// runs. False at once (after saying why) for a scheme other than http and https. A YouTube
// address for the video engine opens at once, `done` running before this returns.
bool OpenUrlInBackground(const std::string& url, UrlOpenOptions options = {});
// Hands playback over from the video engine to a local file with the shortest silence: the
// file is opened and readied while the video engine plays on; then `takeOver` runs and returns
// the position to start from (seconds; 0 or below: the start); then the video engine is left
// and the file starts. False when the file cannot be opened: nothing is shown, the video engine
// plays on and `takeOver` has not run. Without the video engine playing, `takeOver` runs first
// and the file opens as OpenMediaAt would.
bool OpenMediaTakingOver(const std::string& path, const std::function<double()>& takeOver);

// One listener (empty removes it) hears that something else takes over the player: a file or
// an address opens (OpenMediaAt, OpenUrl, a video), the video engine is left, or playback
// stops. GUI thread only; the listener is called before the change.
void SetMediaChangeListener(std::function<void()> listener);
void NotifyMediaChange();

void Play();
void Pause();
void PlayPause();
void StopPlayback();
void SetVolume(float volume);
void ToggleMute();
void SpeakElapsed();
void SpeakRemaining();
void SpeakTotal();

// Closes whatever audio is open and frees the channels (shutdown, device switch), and
// cancels an address still connecting.
void CloseAudio();

// True when an output channel exists and its tempo processor is active.
bool HasOutputChannel();
bool IsCurrentOutputChannel(std::uint32_t handle);
// The stream `outputChannel` ended because its download failed (a station that dropped the
// connection, a file whose server kept failing): says so. Nothing for a clean end.
void AnnounceSourceFailure(std::uint32_t outputChannel);
double CurrentPositionSeconds();
double CurrentLengthSeconds();
// The position the user hears: the video player's in video mode, else the audio stream's.
double ShownPositionSeconds();
// Seeks within 0 and the length (no-op without an active processor).
void SeekToSeconds(double seconds);

// The current song title of a stream ("artist - title" from the StreamTitle of its
// metadata, see ChannelStreamTitle), empty when none.
std::string CurrentStreamTitle();

// Stores the resume position of the item whose output is open, under its own path (not
// the playlist's current item, which may already be another one or none).
void SaveResumePositionOfCurrentItem();

// "%d:%02d" below one hour, else "%d:%02d:%02d"; fractions dropped, negatives as 0.
std::string FormatTimeText(double seconds);
// The translated reason for an engine error code when opening a file or a URL.
std::string FileOpenErrorText(int code);
std::string UrlOpenErrorText(int code);

bool IsVideoExtension(const std::string& path);
bool IsMidiExtension(const std::string& path);
bool IsStreamUrl(const std::string& text);  // http://, https:// or ftp://

// The video engine: loaded once on first use; VideoEngineLoadError() tells why it is missing.
bool VideoEngineAvailable();
std::string VideoEngineLoadError();

}  // namespace sonavik
