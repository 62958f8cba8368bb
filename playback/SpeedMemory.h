#pragma once
// Speed memory: the tempo a listener chose for a long recording or a podcast episode, and
// the tempo engine it played through, are stored beside its resume position when the item
// is left, and come back when it is opened again. The tempo an episode is left at also
// becomes its feed's default, which a new episode of that feed (one without a tempo of its
// own) starts at. An item with nothing remembered plays at the tempo that was in use before
// a remembered one took over, so one fast audiobook does not speed up the music after it.
// [Extras] RememberSpeed=0 turns all of it off.
//
// GUI thread only. Tempos are percent (the effect parameter "Tempo"), engines the numbers of
// TempoEngineType. Without a database nothing is stored and nothing is found.
#include <string>

namespace sonavik {

// The podcast player says which feed an episode (its enclosure URL or downloaded file)
// belongs to, before opening it. Remembered for the run.
void MarkPodcastEpisode(const std::string& pathOrUrl, const std::string& feedUrl);
// The feed of a marked episode, or of an episode the database knows by its address or its
// downloaded copy; empty for anything else.
std::string EpisodeFeed(const std::string& pathOrUrl);

// Leaving the item whose output is open: stores its tempo and engine under `path` when the
// feature is on, the item is not live and either its position is remembered
// (`positionRemembered`) or it is a marked episode; an episode's tempo also becomes its
// feed's default.
void SaveCurrentSpeed(const std::string& path, bool positionRemembered);

// Opening `path`, before its output is built: sets the remembered tempo of the item, else
// its feed's default, else the tempo in use before a remembered one took over, saying the
// tempo once ("Tempo 30%") when it changes. Returns the remembered engine to build the
// output with, or -1 for the engine of the settings.
int RestoreSpeedForOpening(const std::string& path);

// At shutdown, before the settings are written: the settings keep the tempo the listener
// chose for everything else, not the one remembered for the item still open.
void KeepGeneralTempoInSettings();

// Tests: forgets the marked episodes and the tempo in use before a remembered one.
void ResetSpeedMemory();

}  // namespace sonavik
