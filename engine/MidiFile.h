#pragma once
// Reading what the engine needs of a Standard MIDI File (also inside a RIFF "RMID" file):
// the file itself, its tempo map and its length.
#include <cstdint>
#include <string>
#include <vector>

namespace sonavik::audio {

struct MidiTempoChange {
  std::int64_t tick = 0;
  std::uint32_t microsPerQuarter = 500000;
};

struct MidiFileInfo {
  std::string smf;                       // the Standard MIDI File bytes
  int ticksPerQuarter = 0;               // 0 for SMPTE timing
  double ticksPerSecond = 0;             // SMPTE timing only
  std::vector<MidiTempoChange> tempos;   // sorted by tick
  std::int64_t lastTick = 0;
  double lengthSeconds = 0;
};

// False when the bytes are not a MIDI file; a damaged track ends where it breaks.
bool ParseMidiFile(const std::string& bytes, MidiFileInfo* info);
double MidiTicksToSeconds(const MidiFileInfo& info, std::int64_t ticks);
int MidiSecondsToTicks(const MidiFileInfo& info, double seconds);

}  // namespace sonavik::audio
