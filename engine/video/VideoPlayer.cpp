#include "engine/video/VideoPlayer.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cmath>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/video/MpvLibrary.h"
#include "platform/GuiDispatch.h"
#include "platform/Log.h"
#include "platform/UiFacade.h"

namespace sonavik::video {
namespace {

// Read by the GUI thread, written by the event thread.
struct Mirror {
  std::atomic<double> timePos{0.0};
  std::atomic<double> duration{0.0};
  std::atomic<bool> paused{true};
  std::atomic<bool> idleActive{true};
  std::atomic<bool> eofReached{false};
};

struct Player {
  MpvHandlePtr handle;  // GUI thread creates and destroys it
  std::thread eventThread;
  std::atomic<bool> eventThreadRunning{false};
  Mirror mirror;
  // The number of the last load or stop the GUI thread issued. The event thread tags an end
  // with the number that was current when its file started, so a late end of a replaced or
  // stopped video never counts for the next one.
  std::atomic<std::int64_t> requestedLoad{0};
  // The load whose file has been opened by the player (its title and tracks are known).
  std::atomic<std::int64_t> loadedLoad{-1};
  // The place of the last seek made while paused, until the player plays, loads, stops or is
  // commanded otherwise; negative when none. GUI thread only. (libmpv then reports the
  // position early by what its audio output holds, a fifth of a second, and bases a relative
  // seek on that early value, so every step while paused would lose as much.)
  double pausedSeekTarget = -1.0;
};

Player& State() {
  static Player player;
  return player;
}

constexpr const char* kSystemCaFile = "/etc/ssl/certs/ca-certificates.crt";

MpvHandle* Handle() { return State().handle.get(); }

void ResetMirror() {
  Mirror& m = State().mirror;
  m.timePos = 0.0;
  m.duration = 0.0;
  m.paused = true;
  m.idleActive = true;
  m.eofReached = false;
}

// --- Event thread context

struct EventLoop {
  MpvHandle* handle;
  std::int64_t activeLoad = -1;  // the load whose file started last
  std::int64_t endPostedFor = -1;

  void PostEnd() {
    if (activeLoad < 0 || endPostedFor == activeLoad) return;  // one end per video
    endPostedFor = activeLoad;
    PostGuiMessage(WM_VIDEO_END, activeLoad, 0);
  }

  void OnProperty(const MpvEventProperty& property) {
    if (!property.name || !property.data) return;  // unavailable: the old value stays
    Mirror& m = State().mirror;
    const std::string name = property.name;
    if (property.format == kMpvFormatDouble) {
      const double value = *static_cast<const double*>(property.data);
      if (name == "time-pos") m.timePos = value;
      else if (name == "duration") m.duration = value;
    } else if (property.format == kMpvFormatFlag) {
      const bool value = *static_cast<const int*>(property.data) != 0;
      if (name == "pause") m.paused = value;
      else if (name == "idle-active") m.idleActive = value;
      else if (name == "eof-reached") {
        m.eofReached = value;
        if (value) PostEnd();
      }
    }
  }

  void Run() {
    const MpvFunctions* mpv = Mpv();
    Player& player = State();
    while (player.eventThreadRunning.load()) {
      const MpvEvent* event = mpv->waitEvent(handle, 0.1);
      if (!event || event->eventId == kMpvEventNone) continue;
      switch (event->eventId) {
        case kMpvEventShutdown: player.eventThreadRunning = false; break;
        case kMpvEventStartFile:
          activeLoad = player.requestedLoad.load();
          break;
        case kMpvEventFileLoaded:
          // The title is known now: the window shows it.
          player.loadedLoad = activeLoad;
          PostGuiTask([] { RefreshTitleAndStatus(); });
          break;
        case kMpvEventEndFile: {
          const auto* end = static_cast<const MpvEventEndFile*>(event->data);
          if (end && end->reason == kMpvEndFileEof) PostEnd();
          if (end && end->reason == kMpvEndFileError) {
            LogFormat("MPV", "playback ended with an error: %s", mpv->errorString(end->error));
          }
          break;
        }
        case kMpvEventPropertyChange:
          if (event->data) OnProperty(*static_cast<const MpvEventProperty*>(event->data));
          break;
        default: break;
      }
    }
  }
};

// --- GUI thread context

void SetOption(MpvHandle* handle, const char* name, const std::string& value) {
  // Only mpv_initialize's result decides; a refused option is logged for diagnosis.
  if (Mpv()->setOptionString(handle, name, value.c_str()) < 0) {
    LogFormat("MPV", "option %s=%s refused", name, value.c_str());
  }
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool IsVideoExtensionName(const std::string& path) {
  static const char* const kVideo[] = {".mkv", ".avi", ".mov", ".webm", ".flv", ".ts", ".m2ts", ".vob",
                                       ".ogv", ".3gp", ".mpg", ".mpeg", ".m4v", ".divx", ".rmvb"};
  const size_t dot = path.rfind('.');
  const size_t slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  const std::string ext = Lower(path.substr(dot));
  for (const char* v : kVideo) {
    if (ext == v) return true;
  }
  return false;
}

bool IsVideoFile(const std::string& path) { return IsVideoExtensionName(path) && IsVideoEngineAvailable(); }

bool CreatePlayer(const VideoPlayerOptions& options) {
  Player& player = State();
  if (player.handle) return true;
  if (!LoadLibmpv()) return false;
  // libmpv refuses to start unless numbers are read and written the C way; the program keeps
  // that category at "C" anyway, since numbers must never depend on the user's locale.
  std::setlocale(LC_NUMERIC, "C");
  MpvHandlePtr handle = CreateMpvHandle();
  if (!handle) {
    LogText("MPV", "mpv_create failed");
    return false;
  }
  const MpvFunctions* mpv = Mpv();
  MpvHandle* h = handle.get();
  if (options.windowId != 0) {
    std::int64_t wid = options.windowId;
    mpv->setOption(h, "wid", kMpvFormatInt64, &wid);
  }
  SetOption(h, "vo", options.videoOutput);
  if (!options.audioOutput.empty()) SetOption(h, "ao", options.audioOutput);
  SetOption(h, "hwdec", "auto");
  SetOption(h, "keep-open", "yes");
  SetOption(h, "input-default-bindings", "no");
  SetOption(h, "input-vo-keyboard", "no");
  // Mouse clicks go to the program's window (double-click, context menu), and the program
  // hides the pointer itself in full screen.
  SetOption(h, "input-cursor", "no");
  SetOption(h, "cursor-autohide", "no");
  SetOption(h, "osd-level", "1");
  SetOption(h, "ytdl", "yes");
  if (!options.ytdlpPath.empty()) {
    std::string path = options.ytdlpPath;
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    SetOption(h, "script-opts", "ytdl_hook-ytdl_path=" + path);
  }
  SetOption(h, "cache", "yes");
  SetOption(h, "demuxer-max-bytes", "150MiB");
  SetOption(h, "sub-auto", "fuzzy");
  // Playlists from outside never name local files or other protocols, and peers are checked.
  SetOption(h, "load-unsafe-playlists", "no");
  SetOption(h, "tls-verify", "yes");
  if (access(kSystemCaFile, R_OK) == 0) SetOption(h, "tls-ca-file", kSystemCaFile);
  // The program's volume goes up to 400 % with amplification allowed.
  SetOption(h, "volume-max", "400");
  SetOption(h, "audio-client-name", "Sonavik");
  const int result = mpv->initialize(h);
  if (result < 0) {
    LogFormat("MPV", "mpv_initialize failed: %s", mpv->errorString(result));
    // Not initialised: mpv_destroy is enough, and no thread runs on it yet.
    mpv->destroy(handle.release());
    return false;
  }
  mpv->observeProperty(h, 0, "time-pos", kMpvFormatDouble);
  mpv->observeProperty(h, 0, "duration", kMpvFormatDouble);
  mpv->observeProperty(h, 0, "pause", kMpvFormatFlag);
  mpv->observeProperty(h, 0, "idle-active", kMpvFormatFlag);
  mpv->observeProperty(h, 0, "eof-reached", kMpvFormatFlag);
  ResetMirror();
  player.handle = std::move(handle);
  player.eventThreadRunning = true;
  player.eventThread = std::thread([h] { EventLoop{h}.Run(); });
  return true;
}

bool HasPlayer() { return Handle() != nullptr; }

namespace {

bool PlayerPaused(MpvHandle* h) {
  int flag = 0;
  return Mpv()->getProperty(h, "pause", kMpvFormatFlag, &flag) == 0 && flag != 0;
}

// Seeks to an absolute place; remembered as the position while the player stays paused.
void SeekToPlace(double seconds) {
  MpvHandle* h = Handle();
  if (!h || !std::isfinite(seconds)) return;
  seconds = std::max(0.0, seconds);
  const double duration = State().mirror.duration.load();
  if (duration > 0.0) seconds = std::min(seconds, duration);
  const std::string value = FormatSeekSeconds(seconds);
  const bool sought = RunPlayerCommand({"seek", value.c_str(), "absolute"});
  if (sought && PlayerPaused(h)) State().pausedSeekTarget = std::round(seconds * 10.0) / 10.0;  // as sent
}

}  // namespace

void ShutdownPlayer() {
  Player& player = State();
  if (!player.handle) return;
  player.eventThreadRunning = false;
  Mpv()->wakeup(player.handle.get());
  if (player.eventThread.joinable()) player.eventThread.join();
  player.handle.reset();
  player.requestedLoad.fetch_add(1);
  player.pausedSeekTarget = -1.0;
  ResetMirror();
}

bool LoadMedia(const std::string& pathOrUrl) {
  MpvHandle* h = Handle();
  if (!h) return false;
  Player& player = State();
  player.mirror.eofReached = false;
  player.mirror.idleActive = false;
  player.pausedSeekTarget = -1.0;
  player.requestedLoad.fetch_add(1);
  const char* args[] = {"loadfile", pathOrUrl.c_str(), nullptr};
  const int result = Mpv()->command(h, args);
  if (result < 0) LogFormat("MPV", "loadfile refused: %s", Mpv()->errorString(result));
  return result == 0;
}

void StopMedia() {
  MpvHandle* h = Handle();
  if (!h) return;
  Player& player = State();
  player.requestedLoad.fetch_add(1);
  player.pausedSeekTarget = -1.0;
  const char* args[] = {"stop", nullptr};
  Mpv()->command(h, args);
  player.mirror.timePos = 0.0;
  player.mirror.duration = 0.0;
  player.mirror.idleActive = true;
}

bool IsCurrentVideoLoad(std::int64_t load) { return HasPlayer() && load == State().requestedLoad.load(); }

void SetPaused(bool paused) {
  MpvHandle* h = Handle();
  if (!h) return;
  int flag = paused ? 1 : 0;
  if (!paused) State().pausedSeekTarget = -1.0;
  Mpv()->setProperty(h, "pause", kMpvFormatFlag, &flag);
}

void TogglePause() {
  if (HasPlayer()) SetPaused(!State().mirror.paused.load());
}

std::string FormatSeekSeconds(double seconds) {
  if (!std::isfinite(seconds)) seconds = 0.0;
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 1);
  return std::string(buffer, result.ptr);
}

void SeekRelative(double seconds) {
  MpvHandle* h = Handle();
  if (!h) return;
  if (PlayerPaused(h)) {
    // From the place the user is at, not from libmpv's early reading of it.
    SeekToPlace(ReadTimePosNow() + seconds);
    return;
  }
  const std::string value = FormatSeekSeconds(seconds);
  RunPlayerCommand({"seek", value.c_str(), "relative"});
}

void SeekAbsolute(double seconds) {
  if (!HasPlayer()) return;
  if (PlayerPaused(Handle())) {
    SeekToPlace(seconds);
    return;
  }
  const std::string value = FormatSeekSeconds(seconds);
  RunPlayerCommand({"seek", value.c_str(), "absolute"});
}

void SetVolume(float level) {
  MpvHandle* h = Handle();
  if (!h) return;
  double volume = static_cast<double>(level) * 100.0;
  Mpv()->setProperty(h, "volume", kMpvFormatDouble, &volume);
}

void SetMute(bool muted) {
  MpvHandle* h = Handle();
  if (!h) return;
  int flag = muted ? 1 : 0;
  Mpv()->setProperty(h, "mute", kMpvFormatFlag, &flag);
}

void SetVideoEnabled(bool enabled) { SetPlayerString("vid", enabled ? "auto" : "no"); }

double GetTimePos() {
  const Player& player = State();
  return player.pausedSeekTarget >= 0.0 ? player.pausedSeekTarget : player.mirror.timePos.load();
}

double ReadTimePosNow() {
  MpvHandle* h = Handle();
  if (h && State().pausedSeekTarget >= 0.0) {
    if (PlayerPaused(h)) return State().pausedSeekTarget;
    State().pausedSeekTarget = -1.0;  // played since
  }
  double position = 0.0;
  if (h && Mpv()->getProperty(h, "time-pos", kMpvFormatDouble, &position) == 0 && std::isfinite(position)) {
    return position;
  }
  return GetTimePos();
}
double GetDuration() { return State().mirror.duration.load(); }
bool IsPausedVideo() { return HasPlayer() && State().mirror.paused.load() && !State().mirror.idleActive.load(); }
bool IsPlayingVideo() { return HasPlayer() && !State().mirror.paused.load() && !State().mirror.idleActive.load(); }
bool IsEofReached() { return State().mirror.eofReached.load(); }

std::string GetMediaTitle() {
  // Until the file of the last load is open, the player still reports the previous title.
  if (State().loadedLoad.load() != State().requestedLoad.load()) return {};
  return GetPlayerString("media-title");
}

bool RunPlayerCommand(std::initializer_list<const char*> args) {
  MpvHandle* h = Handle();
  if (!h) return false;
  std::vector<const char*> list(args);
  list.push_back(nullptr);
  State().pausedSeekTarget = -1.0;  // the command may move the player (a seek sets it again)
  const int result = Mpv()->command(h, list.data());
  if (result < 0) LogFormat("MPV", "command %s failed: %s", list[0], Mpv()->errorString(result));
  return result == 0;
}

std::string GetPlayerString(const char* name, bool* present) {
  return GetMpvPropertyString(Handle(), name, present);
}

bool SetPlayerString(const char* name, const char* value) {
  MpvHandle* h = Handle();
  if (h && std::string_view(name) != "vid") State().pausedSeekTarget = -1.0;  // a chapter, a track...
  return h && Mpv()->setPropertyString(h, name, value) == 0;
}

}  // namespace sonavik::video
