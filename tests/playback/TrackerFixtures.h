#pragma once
// Tracker modules written byte by byte from the published layouts of their formats, since no
// encoder makes them: Scream Tracker 3 (.s3m), FastTracker 2 (.xm), Impulse Tracker (.it),
// MultiTracker (.mtm) and an Unreal package wrapping an S3M (.umx).
//
// Every module holds one looped 8- or 16-bit sample, one cycle of a sine every 32 sample
// points, started once on the first row of channel 1 and left to ring until the song ends.
// The note and the sample's base rate are chosen so that the tone sounds at about 440 Hz; the
// speed, tempo and row count so that the song lasts about two seconds.
#include <string>
#include <vector>

namespace sonavik::test {

struct TrackerFixture {
  const char* format;      // "S3M", for messages and test names
  const char* fileName;    // written into FixtureDir()
  std::string (*build)();  // the file's bytes
  double seconds;          // the song's length as its patterns, speed and tempo give it
  double hz;               // the tone's pitch
  const char* title;       // the song name stored in the file
};

// One entry per format: S3M, XM, IT, MTM, UMX.
const std::vector<TrackerFixture>& TrackerFixtures();

// Writes the fixture's file into FixtureDir() (once) and returns its path.
std::string WriteTrackerFile(const TrackerFixture& fixture);

// The bytes of each format, for tests that change or damage them.
std::string S3mModule();
std::string XmModule();
std::string ItModule();
std::string MtmModule();
std::string UmxPackage();

}  // namespace sonavik::test
