#pragma once
// A BIN/CUE disc image that libcdio opens as an audio CD, written by the test: raw CD-DA
// sectors (2352 bytes: 588 frames of 16-bit little-endian stereo at 44.1 kHz) in a .bin, and a
// .cue text naming one TRACK nn AUDIO per track, with CD-Text TITLE and PERFORMER lines when
// given. Each track starts on a sector boundary (its last sector is padded with silence).
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace sonavik::test {

constexpr int kCdRate = 44100;
constexpr int kSectorFrames = 588;

struct CdImageTrack {
  std::vector<std::int16_t> samples;  // interleaved stereo
  std::string title;                  // CD-Text; none when empty
  std::string mode = "AUDIO";         // "MODE1/2352" makes a data track
};

// `seconds` of a sine at `hz` (amplitude 0.5) on the left channel. The right channel carries
// the frame's position: (frame % 32000) - 16000, so a decoded sample tells where it came from.
inline std::vector<std::int16_t> SineWithPositions(double hz, double seconds) {
  const auto frames = static_cast<std::int64_t>(std::llround(seconds * kCdRate));
  std::vector<std::int16_t> samples;
  samples.reserve(static_cast<size_t>(frames) * 2);
  for (std::int64_t i = 0; i < frames; ++i) {
    samples.push_back(static_cast<std::int16_t>(std::lround(16383.0 * std::sin(2.0 * M_PI * hz * double(i) / kCdRate))));
    samples.push_back(static_cast<std::int16_t>(i % 32000 - 16000));
  }
  return samples;
}

inline std::int64_t SectorsOf(const CdImageTrack& track) {
  const std::int64_t frames = std::int64_t(track.samples.size() / 2);
  return (frames + kSectorFrames - 1) / kSectorFrames;
}

// Writes `folder`/`name`.bin and `folder`/`name`.cue; returns the .cue path.
inline std::string WriteCdImage(const std::string& folder, const std::string& name,
                                const std::vector<CdImageTrack>& tracks, const std::string& discTitle = "",
                                const std::string& discPerformer = "") {
  std::ofstream bin(folder + "/" + name + ".bin", std::ios::binary);
  std::ofstream cue(folder + "/" + name + ".cue");
  if (!discTitle.empty()) cue << "TITLE \"" << discTitle << "\"\n";
  if (!discPerformer.empty()) cue << "PERFORMER \"" << discPerformer << "\"\n";
  cue << "FILE \"" << name << ".bin\" BINARY\n";
  std::int64_t sector = 0;
  for (size_t t = 0; t < tracks.size(); ++t) {
    char line[64];
    std::snprintf(line, sizeof line, "  TRACK %02zu %s\n", t + 1, tracks[t].mode.c_str());
    cue << line;
    if (!tracks[t].title.empty()) cue << "    TITLE \"" << tracks[t].title << "\"\n";
    std::snprintf(line, sizeof line, "    INDEX 01 %02lld:%02lld:%02lld\n", static_cast<long long>(sector / 75 / 60),
                  static_cast<long long>(sector / 75 % 60), static_cast<long long>(sector % 75));
    cue << line;
    std::vector<std::int16_t> samples = tracks[t].samples;
    samples.resize(static_cast<size_t>(SectorsOf(tracks[t]) * kSectorFrames * 2), 0);
    for (const std::int16_t sample : samples) {
      const auto value = static_cast<std::uint16_t>(sample);
      const char bytes[2] = {static_cast<char>(value & 0xff), static_cast<char>(value >> 8)};
      bin.write(bytes, 2);
    }
    sector += SectorsOf(tracks[t]);
  }
  return folder + "/" + name + ".cue";
}

}  // namespace sonavik::test
