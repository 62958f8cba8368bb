#include "youtube/Playback.h"

#include <atomic>
#include <set>

#include "engine/AudioEngine.h"
#include "engine/video/VideoPlayer.h"
#include "i18n/Translate.h"
#include "platform/GuiDispatch.h"
#include "platform/Log.h"
#include "platform/UiFacade.h"
#include "playback/Chapters.h"
#include "playback/Transport.h"
#include "playback/VideoOpen.h"
#include "speech/Speech.h"
#include "storage/Settings.h"
#include "youtube/Cache.h"
#include "youtube/Search.h"
#include "youtube/Workers.h"
#include "youtube/Ytdlp.h"

namespace sonavik {

namespace {

enum class StreamState { Waiting, Streaming, Failed };

// The play that waits for its cache file. GUI thread only, except `pending`.
std::atomic<bool> pending{false};
std::string pendingVideoId;
std::string openPathAtStart;  // what was open when the play began
std::string streamPath;       // the stream's address once it plays
StreamState streamState = StreamState::Waiting;
bool streamInVideoEngine = false;  // the stream plays through the video engine, sound only
bool downloadFailed = false;
unsigned generation = 0;
// True while this module itself opens the stream or the cached file, so that the media-change
// notice of its own open does not cancel the play it belongs to.
bool ownOpen = false;

class OwnOpen {
 public:
  OwnOpen() { ownOpen = true; }
  ~OwnOpen() { ownOpen = false; }
  OwnOpen(const OwnOpen&) = delete;
  OwnOpen& operator=(const OwnOpen&) = delete;
};

// Anything else opened, stopped or left the video engine: the awaited switch is off.
void ListenForMediaChanges() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  SetMediaChangeListener([] {
    if (!ownOpen) CancelHybridSwitch();
  });
}

std::set<std::string> refreshing;  // ids with a refresh download running
std::function<void(const std::string&, const std::string&)> observer;

void Observe(const char* event, const std::string& id) {
  if (observer) observer(event, id);
}

// The user opened something else since the play began (or since the stream started).
bool MovedOn() {
  const std::string& expected = streamState == StreamState::Streaming ? streamPath : openPathAtStart;
  return Playback().openPath != expected;
}

// The first line of yt-dlp's answer that is an http or https address.
std::string FirstAddress(const std::string& output) {
  size_t from = 0;
  while (from < output.size()) {
    size_t end = output.find('\n', from);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("https://", 0) == 0 || line.rfind("http://", 0) == 0) return line;
    from = end + 1;
  }
  return {};
}

void GiveUp() {
  pending = false;
  Speak(Tr("Failed to play this video"));
}

void OnStreamAddress(unsigned play, const std::string& id, const std::string& address) {
  if (play != generation || !pending || id != pendingVideoId) return;
  if (MovedOn()) {
    CancelHybridSwitch();
    return;
  }
  bool opened = false;
  if (!address.empty()) {
    const OwnOpen own;
    // Sound only through the video engine; without it (or when it refuses the address) the
    // audio engine streams it.
    streamInVideoEngine = VideoEngineAvailable() && OpenAudioOnlyStream(address);
    opened = streamInVideoEngine || OpenUrl(address, true);
  }
  if (!opened) {
    streamState = StreamState::Failed;
    if (downloadFailed) {
      GiveUp();
    } else {
      Speak(Tr("Downloading audio"));
    }
    return;
  }
  streamState = StreamState::Streaming;
  streamPath = Playback().openPath;
  if (downloadFailed) pending = false;  // the download failed first: the stream simply plays
  Speak(Tr("Streaming, effects will activate shortly"));
  Observe("stream-open", id);
}

// Starts the cached file where the stream is; positions of a second or less start from the
// beginning.
double SwitchPosition(double position) { return position > 1.0 ? position : 0.0; }

// A paused stream leaves the cached file paused at the same place (no rewind-on-pause here).
void KeepPaused(bool paused) {
  if (!paused || !Playback().outputChannel) return;
  audio::ChannelPause(Playback().outputChannel);
  RefreshTitleAndStatus();
}

// The video engine plays the stream: the cached file is opened and readied while the stream
// still plays, then the position is read, the stream stops and the file starts, so that the
// silence between them is only the start of the audio output. False when the file does not
// open (the stream plays on).
bool SwitchFromVideoEngine(const std::string& path) {
  if (video::IsEofReached()) return false;  // heard to the end: nothing to resume
  const bool paused = video::IsPausedVideo();
  bool opened = false;
  {
    const OwnOpen own;
    opened = OpenMediaTakingOver(path, [] {
      const double position = video::ReadTimePosNow();
      video::StopMedia();
      video::SetVideoEnabled(true);  // the next real video has its picture again
      return SwitchPosition(position);
    });
  }
  if (!opened) {
    LogText("YT", "the cached file did not open; the stream plays on");
    return false;
  }
  KeepPaused(paused);
  return true;
}

bool SwitchFromAudioEngine(const std::string& path) {
  const PlaybackState& p = Playback();
  const bool paused = p.outputChannel && audio::ChannelIsActive(p.outputChannel) == audio::ActiveState::Paused;
  const double position = CurrentPositionSeconds();
  bool opened = false;
  {
    const OwnOpen own;
    opened = OpenMediaAt(path, SwitchPosition(position));
  }
  if (opened) KeepPaused(paused);
  return opened;
}

bool PlayFromCache(const std::string& id) {
  PromoteRefreshFile(id);
  const std::string path = FindCachedFile(id);
  if (path.empty()) return false;
  {
    const OwnOpen own;
    if (!OpenMedia(path)) return false;
  }
  Speak(Tr("Playing from cache"));
  if (HasChapters()) {
    WriteChapterMarker(id);
  } else {
    EnsureChapterRefresh(id);
  }
  Observe("cache-open", id);
  return true;
}

}  // namespace

void CancelHybridSwitch() {
  pending = false;
  ++generation;
}

bool HybridSwitchPending() { return pending; }

void PlayYouTubeVideo(const std::string& videoId) {
  ListenForMediaChanges();
  CancelHybridSwitch();
  const std::string id = SanitizeArgument(videoId);
  if (Settings().videoMode) {
    // libmpv runs yt-dlp on the watch address itself: only a well-formed id goes there.
    const bool ok = IsValidYouTubeId(id) && VideoEngineAvailable() && OpenUrl(YouTubeWatchUrl(id), true);
    Speak(ok ? Tr("Playing video") : Tr("Failed to load video"));
    return;
  }
  if (!IsValidYouTubeId(id)) {
    Speak(Tr("Failed to play this video"));
    return;
  }
  if (!FindCachedFile(id).empty() && PlayFromCache(id)) return;
  if (!IsYtdlpAvailable()) {
    Speak(Tr("Failed to play this video"));
    return;
  }
  pending = true;
  pendingVideoId = id;
  openPathAtStart = Playback().openPath;
  streamPath.clear();
  streamState = StreamState::Waiting;
  streamInVideoEngine = false;
  downloadFailed = false;
  const unsigned play = generation;
  Speak(Tr("Loading"));
  const bool lookup = StartYouTubeWorker([play, id] {
    const std::string address = FirstAddress(RunYtdlp(StreamUrlArgs(id), YtdlpJob::Search));
    PostGuiTask([play, id, address] { OnStreamAddress(play, id, address); });
  });
  if (!lookup) streamState = StreamState::Failed;
  const bool download = StartYouTubeWorker([id] {
    std::string path;
    const bool ok = DownloadToCache(id, path);
    PostGuiTask([id, ok] { SwitchToCachedAudio(id, ok); });
  });
  if (!download) GiveUp();
}

void SwitchToCachedAudio(const std::string& videoId, bool ok) {
  if (!pending || videoId != pendingVideoId) return;  // the user has moved on
  if (MovedOn()) {
    CancelHybridSwitch();
    return;
  }
  if (!ok) {
    downloadFailed = true;
    if (streamState == StreamState::Streaming) {
      pending = false;  // the stream goes on without effects switch
    } else if (streamState == StreamState::Failed) {
      GiveUp();
    }
    return;
  }
  const std::string path = FindCachedFile(videoId);
  if (path.empty()) {
    GiveUp();
    return;
  }
  if (streamState != StreamState::Streaming) {
    // The download was first: the stream's answer, when it comes, is ignored.
    CancelHybridSwitch();
    bool opened = false;
    {
      const OwnOpen own;
      opened = OpenMedia(path);
    }
    if (opened) {
      Speak(Tr("Playing"));
      Observe("download-open", videoId);
    } else {
      Speak(Tr("Failed to play this video"));
    }
    return;
  }
  CancelHybridSwitch();
  if (streamInVideoEngine ? !SwitchFromVideoEngine(path) : !SwitchFromAudioEngine(path)) return;
  if (Settings().speakYtHybrid) Speak(Tr("Effects activated"));
  Observe("switched", videoId);
}

void EnsureChapterRefresh(const std::string& id) {
  if (!IsValidYouTubeId(id) || HasChapterMarker(id) || !FindRefreshFile(id).empty()) return;
  if (!refreshing.insert(id).second) return;
  const bool started = StartYouTubeWorker([id] {
    DownloadRefresh(id);
    PostGuiTask([id] { refreshing.erase(id); });
  });
  if (!started) refreshing.erase(id);
}

void StartYouTube() {
  if (Settings().cacheLimitMB > 0) {
    const int removed = TrimCache(Settings().cacheLimitMB);
    if (removed > 0) LogFormat("YT", "cache trimmed: %d files removed", removed);
  }
  ResetYouTubeSearchState();
}

void ShutdownYouTube(int limitMs) {
  CancelHybridSwitch();
  CancelYtdlpRuns();
  JoinYouTubeWorkers(std::chrono::milliseconds(limitMs));
  refreshing.clear();
  if (Settings().clearCacheOnExit) ClearCache();
}

void SetYouTubePlayObserver(std::function<void(const std::string&, const std::string&)> callback) {
  observer = std::move(callback);
}

}  // namespace sonavik
