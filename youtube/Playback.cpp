#include "youtube/Playback.h"

#include <atomic>
#include <set>

#include "app/Log.h"
#include "i18n/Translate.h"
#include "platform/GuiDispatch.h"
#include "playback/Chapters.h"
#include "playback/Transport.h"
#include "playback/engine/AudioEngine.h"
#include "speech/Speech.h"
#include "storage/Settings.h"
#include "youtube/Cache.h"
#include "youtube/Search.h"
#include "youtube/Ytdlp.h"
#include "youtube/Workers.h"

namespace sonavik {

namespace {

enum class StreamState { Waiting, Streaming, Failed };

// The play that waits for its cache file. GUI thread only, except `pending`.
std::atomic<bool> pending{false};
std::string pendingVideoId;
std::string openPathAtStart;  // what was open when the play began
std::string streamPath;       // the stream's address once it plays
StreamState streamState = StreamState::Waiting;
bool downloadFailed = false;
unsigned generation = 0;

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
  if (address.empty() || !OpenUrl(address, true)) {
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
  Speak(Tr("Streaming, effects will activate shortly"));
  Observe("stream-open", id);
}

bool PlayFromCache(const std::string& id) {
  PromoteRefreshFile(id);
  const std::string path = FindCachedFile(id);
  if (path.empty() || !OpenMedia(path)) return false;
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
  CancelHybridSwitch();
  if (Settings().videoMode) {
    const bool ok = VideoEngineAvailable() && OpenUrl(YouTubeWatchUrl(SanitizeArgument(videoId)), true);
    Speak(ok ? Tr("Playing video") : Tr("Failed to load video"));
    return;
  }
  const std::string id = SanitizeArgument(videoId);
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
    if (OpenMedia(path)) {
      Speak(Tr("Playing"));
      Observe("download-open", videoId);
    } else {
      Speak(Tr("Failed to play this video"));
    }
    return;
  }
  CancelHybridSwitch();
  const PlaybackState& p = Playback();
  const bool paused = p.outputChannel && audio::ChannelIsActive(p.outputChannel) == audio::ActiveState::Paused;
  const double position = CurrentPositionSeconds();
  if (!OpenMediaAt(path, position > 1.0 ? position : 0.0)) return;
  if (paused) Pause();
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
