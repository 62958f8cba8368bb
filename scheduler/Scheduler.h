#pragma once
// Scheduled events at run time: the due check the main window runs on its minute timer (402)
// and the end of an event with a duration, carried out when the one-shot end timer (403) has
// run its course. Events are rows of the database (storage/Database.h); the editor and the
// list live in the window layer.
//
// Threads: GUI thread only (both timers are window timers; events play through the playlist
// and the recorder, which are GUI-thread modules).
// Units: times are seconds since 1970-01-01 UTC (64-bit); durations are minutes in the event
// and milliseconds (64-bit) for the end timer.
#include <cstdint>
#include <functional>

namespace sonavik {

// How the scheduler (re)starts the end timer: a one-shot timer of `ms` milliseconds
// (1 to INT32_MAX). The window installs it; without it durations are not timed.
using EndTimerStarter = std::function<void(int ms)>;
void InstallEndTimer(EndTimerStarter start);

// Runs every due event (enabled, its time at or before now, not run since), oldest first:
// marks it run at `now`, plays the file or station (muted while recording for a record-only
// event; the recorder started for the recording actions), arms the end timer for an event with
// a duration (replacing an earlier pending end), says "Scheduled event: <name>" and moves the
// event on: a Once event is disabled, a repeating one gets the first time of its rhythm after
// `now`.
void CheckScheduledEvents(std::int64_t now);

// The end timer fired (the window has stopped it). A duration longer than one timer period is
// timed in several periods: this starts the next one; else it runs EndScheduledEvent.
void OnEndTimer();

// Carries out the pending stop action: clears a mute the scheduler set; 0 stops playback and
// any recording ("Scheduled event ended"), 1 stops playback ("Scheduled playback ended"), 2
// stops a running recording ("Scheduled recording ended") and leaves playback alone.
void EndScheduledEvent();

// An end action is waiting for the end timer.
bool ScheduledEndPending();

// Tests: how long one minute of an event's duration lasts (60000 ms unless changed).
void SetScheduledMinuteMs(std::int64_t ms);

}  // namespace sonavik
