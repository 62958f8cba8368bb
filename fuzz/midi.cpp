// The MIDI file reader (Standard MIDI Files, also wrapped in RIFF "RMID"): any bytes end in
// a verdict without hanging, and an accepted file has a sane tempo map and length.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/MidiFile.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sonavik::fuzz::PrepareFuzzProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sonavik::audio;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  MidiFileInfo info;
  if (!ParseMidiFile(bytes, &info)) return 0;
  const bool ok = info.smf.size() <= bytes.size() && info.lastTick >= 0 &&
                  std::isfinite(info.lengthSeconds) && info.lengthSeconds >= 0 &&
                  (info.ticksPerQuarter > 0 || info.ticksPerSecond > 0);
  for (size_t i = 1; i < info.tempos.size(); ++i) {
    if (info.tempos[i - 1].tick > info.tempos[i].tick) {
      std::fprintf(stderr, "midi: tempo map out of order\n");
      std::abort();
    }
  }
  if (!ok) {
    std::fprintf(stderr, "midi: accepted file with lastTick %lld, length %g s\n",
                 static_cast<long long>(info.lastTick), info.lengthSeconds);
    std::abort();
  }
  // Position conversions the decoder makes while seeking.
  for (double seconds : {0.0, 0.5, info.lengthSeconds / 2, info.lengthSeconds, info.lengthSeconds + 10}) {
    const int ticks = MidiSecondsToTicks(info, seconds);
    if (ticks < 0) {
      std::fprintf(stderr, "midi: %g s gave tick %d\n", seconds, ticks);
      std::abort();
    }
    (void)MidiTicksToSeconds(info, ticks);
  }
  return 0;
}
