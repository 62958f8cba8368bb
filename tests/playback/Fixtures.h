#pragma once
// Test media for the engine tests, generated once per test process into a temporary folder
// with the ffmpeg command-line tool (test-only), or written here for the formats it cannot
// encode (MIDI, DSF, MOD).
#include <string>
#include <vector>

namespace sonavik::test {

// The folder holding the generated files (created on first use).
const std::string& FixtureDir();

// Runs ffmpeg with `arguments` (a shell command tail); false when it failed.
bool Ffmpeg(const std::string& arguments);

// A tone file: `seconds` of a sine at `hz`, amplitude 0.5, in the format the extension and
// `codecArgs` give (e.g. "-c:a libmp3lame -b:a 128k"). Generated once per name.
std::string ToneFile(const std::string& name, const std::string& codecArgs, double hz = 440.0,
                     int rate = 44100, int channels = 2, double seconds = 2.0);
// A sweep (200 Hz rising by 600 Hz per second), for seek tests: no two places look alike.
std::string SweepFile(const std::string& name, const std::string& codecArgs, double seconds = 4.0);

// A Standard MIDI File: one note (middle A) of `seconds` at 120 bpm, then a tempo change to 60
// bpm and a second note of one beat (1 s). Length = seconds + 1.
std::string WriteMidiFile(const std::string& name, double seconds);
// A DSF file of a 1 kHz sine at DSD64, 1 second.
std::string WriteDsfFile(const std::string& name);
// The same as a DSDIFF (.dff) file.
std::string WriteDffFile(const std::string& name);
// A four-channel ProTracker MOD playing a looped square wave for about two seconds.
std::string WriteModFile(const std::string& name);

// Decoded analysis helpers.
double Rms(const std::vector<float>& interleaved, int channels, int channel, size_t from, size_t to);
// Frequency by counting rising zero crossings of one channel.
double ZeroCrossingHz(const std::vector<float>& interleaved, int channels, int channel, size_t from, size_t to,
                      int rate);

}  // namespace sonavik::test
