#include "playback/SpeedMemory.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "effects/EffectCycle.h"
#include "effects/EffectParams.h"
#include "effects/tempo/TempoProcessor.h"
#include "playback/Transport.h"
#include "speech/Speech.h"
#include "storage/Database.h"
#include "storage/Settings.h"

namespace sonavik {

namespace {

constexpr int kTempoParam = 2;

std::unordered_map<std::string, std::string> episodeFeeds;  // path or URL -> feed URL
// The tempo in use before a remembered one was set; empty while the general tempo plays.
std::optional<float> generalTempo;
// The item the last opening was for and the engine it was given: opened again without being
// left (a device switch reopens it), it keeps the tempo in use rather than the stored one.
std::string openedPath;
int openedEngine = -1;

// Sets the tempo parameter and says it when it differs from the one in use.
void SetTempoAndSay(float tempo) {
  const float clamped = std::clamp(tempo, -75.0f, 200.0f);
  if (std::fabs(GetEffectParam(kTempoParam) - clamped) < 0.05f) return;
  SetEffectParam(kTempoParam, clamped);
  Speak(EffectParamAnnouncement(kTempoParam));
}

}  // namespace

void MarkPodcastEpisode(const std::string& pathOrUrl, const std::string& feedUrl) {
  if (pathOrUrl.empty()) return;
  if (feedUrl.empty()) {
    episodeFeeds.erase(pathOrUrl);
  } else {
    episodeFeeds[pathOrUrl] = feedUrl;
  }
}

std::string EpisodeFeed(const std::string& pathOrUrl) {
  const auto found = episodeFeeds.find(pathOrUrl);
  if (found != episodeFeeds.end()) return found->second;
  // An episode the database knows, opened another way (a restored playlist, a download).
  StoredEpisode episode;
  return !pathOrUrl.empty() && FindEpisode(pathOrUrl, &episode) ? episode.feed_url : std::string();
}

void SaveCurrentSpeed(const std::string& path, bool positionRemembered) {
  openedPath.clear();  // left: opening it again reads what is stored now
  if (!Settings().rememberSpeed || path.empty() || Playback().isLive || !HasOutputChannel()) return;
  const std::string feed = EpisodeFeed(path);
  if (!positionRemembered && feed.empty()) return;
  const TempoProcessor* processor = CurrentTempoProcessor();
  StoredSpeed speed;
  speed.tempo = processor->GetTempo();
  speed.engine = processor->GetEngineType();
  SaveSpeed(path, speed);
  if (!feed.empty()) SaveFeedSpeed(feed, speed);
}

int RestoreSpeedForOpening(const std::string& path) {
  if (!path.empty() && path == openedPath) return openedEngine;
  openedPath = path;
  openedEngine = -1;
  StoredSpeed speed;
  bool found = false;
  int engine = -1;
  if (Settings().rememberSpeed && !path.empty()) {
    if (LoadSpeed(path, &speed)) {
      found = true;
      if (speed.engine >= kTempoEngineSoundTouch && speed.engine <= kTempoEngineSignalsmith) engine = speed.engine;
    } else if (const std::string feed = EpisodeFeed(path); !feed.empty()) {
      // A feed's default brings its tempo; the engine stays the one of the settings.
      found = LoadFeedSpeed(feed, &speed);
    }
  }
  if (!found) {
    if (generalTempo) SetTempoAndSay(*generalTempo);
    generalTempo.reset();
    return -1;
  }
  if (!generalTempo) generalTempo = GetEffectParam(kTempoParam);
  SetTempoAndSay(static_cast<float>(speed.tempo));
  openedEngine = engine;
  return engine;
}

void KeepGeneralTempoInSettings() {
  if (generalTempo) Settings().tempo = *generalTempo;
}

void ResetSpeedMemory() {
  episodeFeeds.clear();
  openedPath.clear();
  openedEngine = -1;
  generalTempo.reset();
}

}  // namespace sonavik
