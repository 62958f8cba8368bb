/*
 * Reduces a MIDI file to a tempo map and a last tick, and converts between ticks and seconds with
 * them. ParseMidiFile strips a RIFF wrapper, checks the header and walks the tracks, which add to
 * one shared tempo list and last tick. The list is sorted before the length is computed, because
 * both conversions walk it in tick order. They start from 500000 microseconds per quarter, which
 * holds until the first tempo change.
 */
#include "engine/MidiFile.h"

#include <algorithm>
#include <climits>

namespace sonavik::audio {
namespace {

// MIDI numbers are big-endian, RIFF sizes little-endian, hence the two readers. Neither checks
// bounds: the caller must have four bytes at the position. The casts through uint8_t keep a signed
// char from spreading its sign bit.
std::uint32_t Be32(const std::string& s, size_t at) {
  return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint8_t(s[at + 3]);
}
std::uint32_t Le32(const std::string& s, size_t at) {
  return std::uint8_t(s[at]) | (std::uint32_t(std::uint8_t(s[at + 1])) << 8) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 16) | (std::uint32_t(std::uint8_t(s[at + 3])) << 24);
}

// The SMF inside an RMID file, or the bytes themselves.
std::string Unwrap(const std::string& bytes) {
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "RMID") != 0) return bytes;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    // The size is the file's word: added in 64 bits, a chunk reaching past the end ends the
    // walk instead of wrapping the position back (each step moves at least 8 bytes on).
    const size_t size = Le32(bytes, at + 4);
    if (bytes.compare(at, 4, "data") == 0) return bytes.substr(at + 8, std::min(size, bytes.size() - at - 8));
    // RIFF chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14 bytes.
    at += 8 + size + (size & 1);
  }
  // A wrapper without a data chunk gives an empty string, which ParseMidiFile rejects as too
  // short.
  return {};
}

// A bounded cursor over one track. It refers to the caller's string, which must outlive it, and
// at_ stays at or below end_.
class TrackReader {
 public:
  TrackReader(const std::string& data, size_t begin, size_t end) : data_(data), at_(begin), end_(end) {}
  bool More() const { return at_ < end_; }
  bool Byte(std::uint8_t* value) {
    if (at_ >= end_) return false;
    *value = std::uint8_t(data_[at_++]);
    return true;
  }
  // Seven bits per byte, high bits first, with the top bit set on all but the last: 0x81 0x48 is 1
  // * 128 + 72 = 200. A fourth byte that still asks for more fails.
  bool VarLen(std::uint32_t* value) {
    *value = 0;
    for (int i = 0; i < 4; ++i) {
      std::uint8_t b;
      if (!Byte(&b)) return false;
      *value = (*value << 7) | (b & 0x7F);
      if (!(b & 0x80)) return true;
    }
    return false;
  }
  bool Skip(std::uint32_t n) {
    // Compared with what is left, not added to the position, so a huge length cannot overflow.
    if (n > end_ - at_) return false;
    at_ += n;
    return true;
  }
  size_t At() const { return at_; }

 private:
  const std::string& data_;
  size_t at_;
  size_t end_;
};

// Delta times are summed into an absolute tick. A damaged event returns at once, and the tempos
// and last tick gathered before it stand.
void ReadTrack(const std::string& smf, size_t begin, size_t end, MidiFileInfo* info) {
  TrackReader track(smf, begin, end);
  std::int64_t tick = 0;
  std::uint8_t status = 0;
  while (track.More()) {
    std::uint32_t delta;
    if (!track.VarLen(&delta)) return;
    tick += delta;
    std::uint8_t b;
    if (!track.Byte(&b)) return;
    if (b == 0xFF) {
      std::uint8_t type;
      std::uint32_t length;
      if (!track.Byte(&type) || !track.VarLen(&length)) return;
      // The three bytes are read in place, and the Skip below moves past them: 07 A1 20 is 500000
      // microseconds per quarter. A tempo of zero is dropped because MidiSecondsToTicks divides by
      // it.
      if (type == 0x51 && length == 3 && track.At() + 3 <= end) {
        size_t at = track.At();
        std::uint32_t micros = (std::uint32_t(std::uint8_t(smf[at])) << 16) |
                               (std::uint32_t(std::uint8_t(smf[at + 1])) << 8) | std::uint8_t(smf[at + 2]);
        if (micros > 0) info->tempos.push_back({tick, micros});
      }
      if (!track.Skip(length)) return;
      // Leaves through the update after the loop, so a pause before the end marker counts towards
      // the length.
      if (type == 0x2F) break;  // end of track
      info->lastTick = std::max(info->lastTick, tick);
      continue;
    }
    if (b == 0xF0 || b == 0xF7) {
      std::uint32_t length;
      if (!track.VarLen(&length) || !track.Skip(length)) return;
      info->lastTick = std::max(info->lastTick, tick);
      continue;
    }
    int dataBytes;
    if (b & 0x80) {
      status = b;
      // Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other channel
      // messages two.
      dataBytes = ((status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0) ? 1 : 2;
    } else {
      if (!status) return;  // data without a status byte
      // Running status: the byte just read is already data, so one fewer remains. After 90 3C 40,
      // a following 3E 40 is another note-on with only 40 left to skip.
      dataBytes = ((status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0) ? 0 : 1;  // b was the first
    }
    if (!track.Skip(std::uint32_t(dataBytes))) return;
    info->lastTick = std::max(info->lastTick, tick);
  }
  info->lastTick = std::max(info->lastTick, tick);
}

}  // namespace

bool ParseMidiFile(const std::string& bytes, MidiFileInfo* info) {
  *info = MidiFileInfo{};
  info->smf = Unwrap(bytes);
  const std::string& smf = info->smf;
  if (smf.size() < 14 || smf.compare(0, 4, "MThd") != 0) return false;
  std::uint32_t headerLength = Be32(smf, 4);
  if (headerLength < 6 || 8 + size_t(headerLength) > smf.size()) return false;
  int tracks = (std::uint8_t(smf[10]) << 8) | std::uint8_t(smf[11]);
  std::uint16_t division = std::uint16_t((std::uint8_t(smf[12]) << 8) | std::uint8_t(smf[13]));
  // SMPTE timing: the high byte is the negated frame rate, the low byte the ticks per frame.
  // 0xE728 is 25 * 40 = 1000 ticks per second.
  if (division & 0x8000) {
    int framesPerSecond = -std::int8_t(division >> 8);
    info->ticksPerSecond = double(framesPerSecond) * (division & 0xFF);
    if (info->ticksPerSecond <= 0) return false;
  } else {
    info->ticksPerQuarter = division;
    if (division == 0) return false;
  }
  // The header's own length is used, so one longer than 6 bytes is stepped over whole.
  size_t at = 8 + headerLength;
  int found = 0;
  while (at + 8 <= smf.size() && found < tracks) {
    std::uint32_t length = Be32(smf, at + 4);
    size_t begin = at + 8;
    // A track that claims more bytes than the file holds is read as far as the file goes.
    size_t end = std::min(smf.size(), begin + size_t(length));
    if (smf.compare(at, 4, "MTrk") == 0) {
      ReadTrack(smf, begin, end, info);
      ++found;
    }
    at = end;
  }
  if (found == 0) return false;
  // Stable, so of several changes on one tick the last one read takes effect.
  std::stable_sort(info->tempos.begin(), info->tempos.end(),
                   [](const MidiTempoChange& a, const MidiTempoChange& b) { return a.tick < b.tick; });
  info->lengthSeconds = MidiTicksToSeconds(*info, info->lastTick);
  return true;
}

// Adds up the stretches between tempo changes. At 480 ticks per quarter with a change to 250000 at
// tick 960, tick 1440 is 1.0 + 0.25 = 1.25 s.
double MidiTicksToSeconds(const MidiFileInfo& info, std::int64_t ticks) {
  if (info.ticksPerQuarter == 0) return double(ticks) / info.ticksPerSecond;
  double seconds = 0;
  std::int64_t tick = 0;
  std::uint32_t tempo = 500000;
  for (const MidiTempoChange& change : info.tempos) {
    if (change.tick >= ticks) break;
    seconds += double(change.tick - tick) * tempo / 1e6 / info.ticksPerQuarter;
    tick = change.tick;
    tempo = change.microsPerQuarter;
  }
  return seconds + double(ticks - tick) * tempo / 1e6 / info.ticksPerQuarter;
}

// The inverse walk: it passes the changes that lie before the given time, then converts the rest
// at the tempo in force. In the same example 1.25 s gives 960 + 480 = 1440.
int MidiSecondsToTicks(const MidiFileInfo& info, double seconds) {
  if (seconds <= 0) return 0;
  double ticks;
  if (info.ticksPerQuarter == 0) {
    ticks = seconds * info.ticksPerSecond;
  } else {
    double elapsed = 0;
    std::int64_t tick = 0;
    std::uint32_t tempo = 500000;
    for (const MidiTempoChange& change : info.tempos) {
      double span = double(change.tick - tick) * tempo / 1e6 / info.ticksPerQuarter;
      if (elapsed + span >= seconds) break;
      elapsed += span;
      tick = change.tick;
      tempo = change.microsPerQuarter;
    }
    ticks = double(tick) + (seconds - elapsed) * 1e6 * info.ticksPerQuarter / tempo;
  }
  // Rounds to the nearest tick and caps while still a double, since the result must fit the int
  // that the player's seek takes.
  return int(std::min<double>(ticks + 0.5, INT_MAX));
}

}  // namespace sonavik::audio
