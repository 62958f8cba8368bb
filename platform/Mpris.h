#pragma once
// The desktop's remote control: the MPRIS 2.2 interfaces on the session bus, under the
// name org.mpris.MediaPlayer2.sonavik and the object /org/mpris/MediaPlayer2. Desktop
// media keys, sound menus and tools such as playerctl drive the player through it.
//
// The service only translates: it reads the player through MprisPlayer and hands every
// method call and property write to it, so a remote command takes the same path as the key
// that does the same thing (and speaks what that key speaks).
//
// Threads: GDBus delivers calls on the thread whose main context owned the service when it
// started, the default one that the GUI loop runs. Start, Update and the callbacks of
// MprisPlayer therefore all run on the GUI thread. No thread of its own.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sonavik {

struct MprisState {
  std::string playbackStatus = "Stopped";  // "Playing", "Paused" or "Stopped"
  std::string loopStatus = "None";         // "None", "Track" or "Playlist"
  bool shuffle = false;
  double volume = 1.0;  // 1.0 is full volume
  double rate = 1.0;    // playback speed factor
  double minimumRate = 1.0;
  double maximumRate = 1.0;
  bool canGoNext = false;
  bool canGoPrevious = false;
  bool canPlay = false;
  bool canPause = false;
  bool canSeek = false;
  // The track: an object path naming it (empty when nothing is open), its length in
  // microseconds (0 when unknown) and its texts (empty ones are left out).
  std::string trackId;
  std::int64_t lengthUs = 0;
  std::string title;
  std::string artist;
  std::string album;
  std::string url;

  bool operator==(const MprisState&) const = default;
};

// What the player offers. Implemented by the main window's side; every call comes on the
// GUI thread.
class MprisPlayer {
 public:
  virtual ~MprisPlayer() = default;
  virtual MprisState State() = 0;
  virtual std::int64_t PositionUs() = 0;
  virtual void Raise() = 0;
  virtual void Quit() = 0;
  virtual void Play() = 0;
  virtual void Pause() = 0;
  virtual void PlayPause() = 0;
  virtual void Stop() = 0;
  virtual void Next() = 0;
  virtual void Previous() = 0;
  // Moves to this position (microseconds, within the track).
  virtual void SetPositionUs(std::int64_t positionUs) = 0;
  virtual void OpenUri(const std::string& uri) = 0;
  virtual void SetVolume(double volume) = 0;
  virtual void SetRate(double rate) = 0;
  virtual void SetShuffle(bool on) = 0;
  virtual void SetLoopStatus(const std::string& status) = 0;
};

class MprisService {
 public:
  // Asks for the bus name. `onProblem` is told, at most once and possibly later, when
  // there is no session bus or the connection fails; the player works on without remote
  // control. Null at once when no session bus is configured. `player` must outlive the
  // service.
  static std::unique_ptr<MprisService> Start(MprisPlayer& player,
                                             std::function<void(const std::string&)> onProblem);
  virtual ~MprisService() = default;
  // Compares the player with what was last announced and sends PropertiesChanged for what
  // changed, and Seeked when the position jumped. Call it often (a few times a second) and
  // after commands.
  virtual void Update() = 0;
};

// Schemes and MIME types the player opens, for the root interface.
std::vector<std::string> MprisUriSchemes();
std::vector<std::string> MprisMimeTypes();

}  // namespace sonavik
