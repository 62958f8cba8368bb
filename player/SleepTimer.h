#pragma once
// The sleep timer: after a chosen time (or at the end of the current item) playback fades out
// over ten seconds and pauses, so a listener can fall asleep to an audiobook and find the
// place again. The position is kept and saved. Set, cancel and the warning one minute before
// the fade are spoken.
//
// Threads: GUI thread only. The main window runs SleepTimerTick on a short window timer
// while SleepTimerRunning(). Times are milliseconds of a monotonic clock the caller passes
// in (any epoch), so tests need not wait.
#include <cstdint>
#include <string>

namespace sonavik {

constexpr std::int64_t kSleepFadeMs = 10000;

// Starts (or restarts) the timer: fade after `minutes` minutes, or with 0 over the last ten
// seconds of the current item, pausing when it ends. Says "Sleep timer set for N minutes" or
// "Sleep timer set for the end of the current item".
void StartSleepTimer(int minutes, std::int64_t nowMs);
// Stops a running timer, puts a fade back to the full volume and says "Sleep timer cancelled".
void CancelSleepTimer();
bool SleepTimerRunning();
// 0 while waiting for the end of the item.
int SleepTimerMinutes();
// What the timer will do, for the user: "Sleep timer: N minutes left" (whole minutes rounded
// up) or "Sleep timer: pauses at the end of the current item".
std::string SleepTimerStatusText(std::int64_t nowMs);

// Advances the timer: the one-minute warning, the fade, the pause at the end of the fade.
void SleepTimerTick(std::int64_t nowMs);
// The current item ended by itself. In end-of-item mode the timer takes over: the next item
// loads paused (or playback stops after the last) and the timer ends; true then. Else false
// and the end goes on as usual.
bool SleepTimerTakesTrackEnd();

// Tests: how long one minute lasts (60000 ms unless changed).
void SetSleepMinuteMs(std::int64_t ms);

}  // namespace sonavik
