/*
 * Decides whether an item's place is stored, dropped or found again. Length and position come from
 * the open output, so SaveCurrentPosition has to run before that output is replaced, and
 * LookupResumePosition once the new one is open. SavePlayedToEnd is handed the length instead,
 * because its output is no longer the open one.
 */
#include "playback/PositionMemory.h"

#include "effects/tempo/TempoProcessor.h"
#include "playback/SpeedMemory.h"
#include "playback/Transport.h"
#include "storage/Database.h"
#include "storage/Settings.h"

namespace sonavik {

namespace {

// Part of an episode's length past which leaving it marks it heard.
constexpr double kHeardFraction = 0.9;

// The active processor of the open output, whatever the settings; else null.
TempoProcessor* OpenProcessor() { return HasOutputChannel() ? CurrentTempoProcessor() : nullptr; }

double ThresholdSeconds() { return Settings().rememberPosMinutes * 60.0; }

// Zero minutes needs its own test: the threshold would be 0 seconds and any length would reach it.
bool LongEnough(double length) { return Settings().rememberPosMinutes > 0 && length >= ThresholdSeconds(); }

}  // namespace

std::string PositionKey(const std::string& path) {
  StoredEpisode episode;
  return FindEpisode(path, &episode) && !episode.url.empty() ? episode.url : path;
}

void SaveCurrentPosition(const std::string& path) {
  const TempoProcessor* processor = OpenProcessor();
  bool remembered = false;
  if (processor && !path.empty()) {
    const double length = processor->GetLengthSeconds();
    const double position = processor->GetPositionSeconds();
    StoredEpisode episode;
    const bool isEpisode = FindEpisode(path, &episode) && !episode.url.empty();
    remembered = LongEnough(length);
    // With a length of 3000 s this holds from 2700 s on. The length test keeps a length of 0 out,
    // where position 0 would pass the comparison.
    if (isEpisode && length > 0.0 && position >= kHeardFraction * length) {
      SetEpisodeState(episode.feed_url, episode.key, EpisodeState::Heard);  // its place is forgotten
      TouchEpisodePlayed(episode.url);
    } else if (remembered) {
      SavePosition(isEpisode ? episode.url : path, position, length);
      if (isEpisode) TouchEpisodePlayed(episode.url);
    }
  }
  // Runs on every path through the method, with false when nothing is open or the item is too
  // short.
  SaveCurrentSpeed(path, remembered);
}

bool SavePlayedToEnd(const std::string& path, double length) {
  if (path.empty() || length <= 0.0) return false;
  const bool remembered = LongEnough(length);
  StoredEpisode episode;
  if (FindEpisode(path, &episode) && !episode.url.empty()) {
    SetEpisodeState(episode.feed_url, episode.key, EpisodeState::Heard);  // its place is forgotten
    TouchEpisodePlayed(episode.url);
  } else if (remembered) {
    // LookupResumePosition turns down a place that is not below the length, so the item starts at
    // 0 next time.
    SavePosition(path, length, length);
  }
  return remembered;
}

double LookupResumePosition(const std::string& path) {
  const TempoProcessor* processor = OpenProcessor();
  if (!processor || path.empty()) return 0.0;
  const double length = processor->GetLengthSeconds();
  if (!LongEnough(length)) return 0.0;
  const std::string key = PositionKey(path);
  double position = LoadPosition(key);
  // A download played before its episode was known kept its place under its own path.
  if (position <= 0.0 && key != path) position = LoadPosition(path);
  return position > 0.0 && position < length ? position : 0.0;
}

double LookupStreamResumePosition(const std::string& url) {
  return EpisodeFeed(url).empty() ? 0.0 : LookupResumePosition(url);
}

}  // namespace sonavik
