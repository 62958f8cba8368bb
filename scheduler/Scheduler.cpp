/*
 * Runs due events and ends those that have a duration. CheckScheduledEvents reads the due rows,
 * starts playback and recording through RunEvent, then disables or reschedules the row. An event
 * with a duration leaves its stop action and remaining time in file-level variables and starts the
 * one-shot timer; OnEndTimer then either starts the next period or calls EndScheduledEvent. There
 * is one set of these variables, so a newer event with a duration takes over the end. They have no
 * lock and rely on calls coming from one thread.
 */
#include "scheduler/Scheduler.h"

#include <algorithm>
#include <climits>
#include <string>

#include "effects/EffectChain.h"
#include "engine/AudioEngine.h"
#include "i18n/Translate.h"
#include "platform/Log.h"
#include "platform/UiFacade.h"
#include "playback/Transport.h"
#include "playlist/Playlist.h"
#include "recording/Recorder.h"
#include "scheduler/NextRun.h"
#include "speech/Speech.h"
#include "storage/Database.h"
#include "storage/Settings.h"

namespace sonavik {

namespace {

enum Action : int { ACTION_PLAY = 0, ACTION_RECORD = 1, ACTION_PLAY_AND_RECORD = 2 };
enum StopAction : int { STOP_BOTH = 0, STOP_PLAYBACK = 1, STOP_RECORDING = 2 };

EndTimerStarter endTimer;
std::int64_t minuteMs = 60000;
// The end timer: what it will do and how much of its time is still to run after the period
// that is running now. At most one: a later event with a duration replaces it.
bool endPending = false;
std::int32_t pendingStopAction = STOP_BOTH;
std::int64_t endRemainingMs = 0;
bool schedulerMuted = false;  // the scheduler turned `muted` on for a record-only event

// Mute and unmute without the announcement the M key makes.
void SetMutedQuietly(bool muted) {
  PlaybackState& p = Playback();
  p.muted = muted;
  SetVolumeStage(p.volume, p.muted);
  if (Settings().legacyVolume && p.outputChannel) {
    audio::ChannelSetAttribute(p.outputChannel, audio::kAttribVol, p.muted ? 0.0f : p.volume * p.volume);
  }
  RefreshTitleAndStatus();
}

void StartNextEndPeriod() {
  // 60000 minutes are 3600000000 ms, more than an int holds: the first period is 2147483647 ms,
  // and 1452516353 ms stay for the next.
  const std::int64_t period = std::clamp<std::int64_t>(endRemainingMs, 1, INT_MAX);
  endRemainingMs -= period;
  if (endTimer) endTimer(static_cast<int>(period));
}

void RunEvent(const ScheduledEvent& event) {
  const int action = event.action;
  if (action == ACTION_PLAY || action == ACTION_RECORD || action == ACTION_PLAY_AND_RECORD) {
    ReplacePlaylist({event.source_path});
    // Muted before PlayIndex, so that a record-only event is not heard even at its start.
    if (action == ACTION_RECORD) {
      SetMutedQuietly(true);
      schedulerMuted = true;
    }
    PlayIndex(0, true);
    if (action != ACTION_PLAY && !IsRecording()) ToggleRecording();
  }
  if (event.duration > 0) {
    pendingStopAction = event.stop_action;
    endPending = true;
    endRemainingMs = static_cast<std::int64_t>(event.duration) * minuteMs;  // 64-bit: no overflow
    StartNextEndPeriod();
  }
}

}  // namespace

void InstallEndTimer(EndTimerStarter start) { endTimer = std::move(start); }

void SetScheduledMinuteMs(std::int64_t ms) { minuteMs = std::max<std::int64_t>(ms, 1); }

bool ScheduledEndPending() { return endPending; }

void CheckScheduledEvents(std::int64_t now) {
  for (const ScheduledEvent& event : ListDueScheduledEvents()) {
    // Marked before it runs: last_run is then no longer below scheduled_time, so the row stops
    // being due even if it is never moved, as with an unknown repeat type.
    SetScheduledEventLastRun(event.id, now);
    RunEvent(event);
    Speak(Tr("Scheduled event:") + " " + event.name);
    if (event.repeat_type == REPEAT_ONCE) {
      SetScheduledEventEnabled(event.id, false);
    } else if (event.repeat_type >= REPEAT_DAILY && event.repeat_type <= REPEAT_MONTHLY) {
      const std::int64_t next = NextRunAfter(event.scheduled_time, event.repeat_type, now);
      SetScheduledEventTime(event.id, next);
      if (next <= now) {
        LogFormat("SCHED", "Event %d cannot be moved past now; it stays at %lld", event.id,
                  static_cast<long long>(next));
      }
    }
  }
}

void OnEndTimer() {
  // A timer that fires after the end was already carried out does nothing.
  if (!endPending) return;
  if (endRemainingMs > 0) {
    StartNextEndPeriod();
    return;
  }
  EndScheduledEvent();
}

void EndScheduledEvent() {
  const std::int32_t action = pendingStopAction;
  endPending = false;
  endRemainingMs = 0;
  if (schedulerMuted) {
    SetMutedQuietly(false);
    schedulerMuted = false;
  }
  switch (action) {
    case STOP_BOTH:
      StopPlayback();
      if (IsRecording()) StopRecording();
      Speak(Tr("Scheduled event ended"));
      break;
    case STOP_PLAYBACK:
      StopPlayback();
      Speak(Tr("Scheduled playback ended"));
      break;
    case STOP_RECORDING:
      // A recording that has already been stopped ends without an announcement.
      if (IsRecording()) {
        StopRecording();
        Speak(Tr("Scheduled recording ended"));
      }
      break;
    default: break;
  }
}

}  // namespace sonavik
