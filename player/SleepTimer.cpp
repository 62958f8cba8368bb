#include "player/SleepTimer.h"

#include <algorithm>
#include <cstdio>

#include "effects/EffectChain.h"
#include "engine/AudioEngine.h"
#include "i18n/Translate.h"
#include "playback/Transport.h"
#include "playlist/Playlist.h"
#include "speech/Speech.h"

namespace sonavik {

namespace {

enum class Phase { Idle, Counting, Fading };

Phase phase = Phase::Idle;
int chosenMinutes = 0;        // 0: the end of the current item
std::int64_t fadeAtMs = 0;    // when the fade starts (timed mode)
std::int64_t fadeStartMs = 0; // when it did start
bool warned = false;
std::int64_t minuteMs = 60000;

void SetFadeGain(double factor) {
  const PlaybackState& p = Playback();
  SetVolumeStage(p.volume * static_cast<float>(std::clamp(factor, 0.0, 1.0)), p.muted);
}

void RestoreVolume() { SetVolumeStage(Playback().volume, Playback().muted); }

bool IsPlaying() {
  const PlaybackState& p = Playback();
  return p.outputChannel && audio::ChannelIsActive(p.outputChannel) == audio::ActiveState::Playing;
}

// Milliseconds of the current item still to play, or -1 when unknown (nothing open, a stream).
std::int64_t ItemRemainingMs() {
  if (!HasOutputChannel() || Playback().isLive) return -1;
  const double length = CurrentLengthSeconds();
  if (length <= 0) return -1;
  return static_cast<std::int64_t>(std::max(0.0, length - CurrentPositionSeconds()) * 1000.0);
}

// The fade is over: pause where playback is (a stream cannot pause: it stops), keep the
// position, and give the volume back for the next play.
void Act() {
  phase = Phase::Idle;
  if (IsPlaying()) {
    if (Playback().isLive) {
      StopPlayback();
    } else {
      Pause();
    }
  }
  RestoreVolume();
  SaveResumePositionOfCurrentItem();
  SavePlaylistState();
}

// Says the warning once, when `remainingMs` before the fade is within `minute`.
void Warn(std::int64_t remainingMs, std::int64_t minute) {
  if (warned || remainingMs > minute) return;
  warned = true;
  Speak(Tr("Sleep timer: one minute left"));
}

}  // namespace

void SetSleepMinuteMs(std::int64_t ms) { minuteMs = std::max<std::int64_t>(ms, 1); }

void StartSleepTimer(int minutes, std::int64_t nowMs) {
  if (phase == Phase::Fading) RestoreVolume();
  chosenMinutes = std::max(minutes, 0);
  phase = Phase::Counting;
  if (chosenMinutes > 0) {
    fadeAtMs = nowMs + chosenMinutes * minuteMs;
    warned = false;
    char text[128];
    std::snprintf(text, sizeof text, Tr("Sleep timer set for %d minutes").c_str(), chosenMinutes);
    Speak(text);
  } else {
    // An item with less than a minute left gets no warning a moment after being set.
    const std::int64_t left = ItemRemainingMs();
    warned = left >= 0 && left - kSleepFadeMs <= 60000;
    Speak(Tr("Sleep timer set for the end of the current item"));
  }
}

void CancelSleepTimer() {
  if (phase == Phase::Idle) return;
  if (phase == Phase::Fading) RestoreVolume();
  phase = Phase::Idle;
  Speak(Tr("Sleep timer cancelled"));
}

bool SleepTimerRunning() { return phase != Phase::Idle; }

int SleepTimerMinutes() { return chosenMinutes; }

std::string SleepTimerStatusText(std::int64_t nowMs) {
  if (chosenMinutes == 0) return Tr("Sleep timer: pauses at the end of the current item");
  const std::int64_t left = std::max<std::int64_t>(
      0, phase == Phase::Fading ? 0 : fadeAtMs - nowMs);
  const std::int64_t minutes = std::max<std::int64_t>(1, (left + minuteMs - 1) / minuteMs);
  if (minutes == 1) return Tr("Sleep timer: 1 minute left");
  char text[128];
  std::snprintf(text, sizeof text, Tr("Sleep timer: %d minutes left").c_str(), static_cast<int>(minutes));
  return text;
}

void SleepTimerTick(std::int64_t nowMs) {
  if (phase == Phase::Idle) return;
  if (chosenMinutes == 0) {
    // Follows the item: the last ten seconds of media fade; the end itself pauses.
    const std::int64_t left = ItemRemainingMs();
    if (left < 0) return;
    Warn(left - kSleepFadeMs, 60000);  // media time: a real minute
    if (left <= kSleepFadeMs) {
      phase = Phase::Fading;
      SetFadeGain(static_cast<double>(left) / kSleepFadeMs);
    } else if (phase == Phase::Fading) {  // the user sought back
      phase = Phase::Counting;
      RestoreVolume();
    }
    return;
  }
  if (phase == Phase::Counting) {
    Warn(fadeAtMs - nowMs, minuteMs);
    if (nowMs < fadeAtMs) return;
    phase = Phase::Fading;
    fadeStartMs = nowMs;
  }
  const std::int64_t faded = nowMs - fadeStartMs;
  if (faded >= kSleepFadeMs || !IsPlaying()) {
    Act();
    return;
  }
  SetFadeGain(1.0 - static_cast<double>(faded) / kSleepFadeMs);
}

bool SleepTimerTakesTrackEnd() {
  if (phase == Phase::Idle || chosenMinutes != 0) return false;
  phase = Phase::Idle;
  RestoreVolume();
  SaveResumePositionOfCurrentItem();
  NextTrack(false);
  SavePlaylistState();
  return true;
}

}  // namespace sonavik
