#include "TrackerFixtures.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <fstream>

#include "Fixtures.h"

namespace sonavik::test {
namespace {

constexpr int kCyclePoints = 32;                    // sample points per cycle of the sine
constexpr int kSamplePoints = 8 * kCyclePoints;     // the whole looped sample
constexpr double kC5Rate = 440.0 * kCyclePoints;    // base rate that makes middle C sound at 440 Hz
// XM and MTM store no base rate: their C-4 (XM) or C-2 (MTM) plays a sample at 8363 Hz, and the
// fixtures play the A above it, nine semitones higher: about 439.5 Hz.
const double kAHz = 8363.0 * std::pow(2.0, 9.0 / 12.0) / kCyclePoints;

// Little-endian integers, appended or written over a placeholder.
void Le(std::string& s, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) s += char((value >> (8 * i)) & 0xFF);
}
void SetLe(std::string& s, size_t at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) s[at + size_t(i)] = char((value >> (8 * i)) & 0xFF);
}

// `text` in a zero-filled field of `size` bytes.
std::string Field(const std::string& text, size_t size) {
  std::string field = text.substr(0, size);
  field.resize(size, '\0');
  return field;
}

void AlignTo16(std::string& s) { s.resize((s.size() + 15) / 16 * 16, '\0'); }

double Sine(int i) { return std::sin(2.0 * M_PI * i / kCyclePoints); }

// The sample as signed 8-bit points, 3/4 of full scale.
std::string Signed8() {
  std::string data;
  for (int i = 0; i < kSamplePoints; ++i) data += char(std::lround(96 * Sine(i)));
  return data;
}

// The same as unsigned 8-bit points (S3M with its "unsigned" flag, MTM).
std::string Unsigned8() {
  std::string data;
  for (int i = 0; i < kSamplePoints; ++i) data += char(128 + std::lround(96 * Sine(i)));
  return data;
}

// Scream Tracker 3: a 96-byte header, the order list, paragraph pointers (offset / 16) to the
// instrument and pattern, the channel pans, an 80-byte sample header, a packed 64-row pattern,
// the sample.
std::string BuildS3m(const std::string& title) {
  std::string s = Field(title, 28);
  s += '\x1A';
  s += char(16);  // type: module
  Le(s, 0, 2);
  Le(s, 2, 2);       // orders (kept even)
  Le(s, 1, 2);       // instruments
  Le(s, 1, 2);       // patterns
  Le(s, 0, 2);       // flags
  Le(s, 0x1320, 2);  // made with version 3.20
  Le(s, 2, 2);       // samples are unsigned
  s += "SCRM";
  s += char(64);     // global volume
  s += char(3);      // initial speed (ticks per row)
  s += char(240);    // initial tempo: a tick lasts 2.5 / 240 s
  s += char(0xB0);   // master volume 48, stereo
  s += char(16);     // click removal
  s += char(252);    // a pan table follows the pointers
  s += std::string(8, '\0');
  Le(s, 0, 2);       // no special data
  s += char(0);      // channel 1: left 1
  s += std::string(31, char(255));  // the rest unused
  s += char(0);      // order 0: pattern 0
  s += char(255);    // end of song
  size_t instrumentPointer = s.size();
  Le(s, 0, 2);
  size_t patternPointer = s.size();
  Le(s, 0, 2);
  s += char(0x20 | 7);  // channel 1: centre
  s += std::string(31, char(0x20 | 7));

  AlignTo16(s);
  SetLe(s, instrumentPointer, s.size() / 16, 2);
  s += char(1);  // a sample
  s += Field("SINE.RAW", 12);
  size_t memSeg = s.size();
  s += std::string(3, '\0');
  Le(s, kSamplePoints, 4);
  Le(s, 0, 4);              // loop start
  Le(s, kSamplePoints, 4);  // loop end
  s += char(64);            // volume
  s += char(0);
  s += char(0);             // not packed
  s += char(1);             // looped, mono, 8-bit
  Le(s, std::uint32_t(kC5Rate), 4);
  s += std::string(12, '\0');
  s += Field("sine", 28);
  s += "SCRS";

  AlignTo16(s);
  SetLe(s, patternPointer, s.size() / 16, 2);
  std::string rows;
  rows += char(0x20);  // channel 1: note and instrument follow
  rows += char(0x40);  // C-4, which plays the sample at its base rate
  rows += char(1);
  rows += char(0);     // end of row 0
  rows += std::string(63, '\0');
  Le(s, rows.size() + 2, 2);
  s += rows;

  AlignTo16(s);
  std::size_t dataSeg = s.size() / 16;
  s[memSeg] = char((dataSeg >> 16) & 0xFF);
  SetLe(s, memSeg + 1, dataSeg & 0xFFFF, 2);
  s += Unsigned8();
  return s;
}

// Unreal packages count with compact indices: a sign bit, six bits and a continuation bit in
// the first byte, then seven bits and a continuation bit per byte.
std::string Compact(std::int32_t value) {
  std::uint32_t rest = value < 0 ? std::uint32_t(-std::int64_t(value)) : std::uint32_t(value);
  std::string out;
  std::uint8_t first = (value < 0 ? 0x80 : 0) | (rest & 0x3F);
  rest >>= 6;
  if (rest) first |= 0x40;
  out += char(first);
  while (rest) {
    std::uint8_t next = rest & 0x7F;
    rest >>= 7;
    if (rest) next |= 0x80;
    out += char(next);
  }
  return out;
}

}  // namespace

std::string S3mModule() { return BuildS3m("Sine S3M"); }

// FastTracker 2: a 60-byte lead-in, a 276-byte header with the order table, a packed pattern,
// an instrument with one 40-byte sample header, then the sample as deltas of 16-bit points.
std::string XmModule() {
  std::string s = "Extended Module: ";
  s += Field("Sine XM", 20);
  s += '\x1A';
  s += Field("FastTracker v2.00", 20);
  Le(s, 0x0104, 2);  // format version
  Le(s, 276, 4);     // header size, counted from here
  Le(s, 1, 2);       // song length in orders
  Le(s, 0, 2);       // restart position
  Le(s, 2, 2);       // channels
  Le(s, 1, 2);       // patterns
  Le(s, 1, 2);       // instruments
  Le(s, 1, 2);       // linear frequency table
  Le(s, 3, 2);       // speed: ticks per row
  Le(s, 240, 2);     // tempo in BPM: a tick lasts 2.5 / 240 s
  s += std::string(256, '\0');  // order table: pattern 0

  std::string rows;
  rows += char(0x83);  // channel 1: note and instrument follow
  rows += char(58);    // A-4 (C-4 is 49 and plays the sample at 8363 Hz)
  rows += char(1);
  rows += char(0x80);  // channel 2: empty
  for (int row = 1; row < 64; ++row) rows += std::string(2, char(0x80));
  Le(s, 9, 4);  // pattern header size
  s += char(0);  // packing type
  Le(s, 64, 2);
  Le(s, rows.size(), 2);
  s += rows;

  Le(s, 263, 4);  // instrument header size
  s += Field("sine", 22);
  s += char(0);
  Le(s, 1, 2);     // samples
  Le(s, 40, 4);    // sample header size
  s += std::string(96, '\0');       // every note plays sample 1
  s += std::string(48 + 48, '\0');  // volume and panning envelope points
  s += std::string(14, '\0');       // envelopes off, no vibrato
  Le(s, 0, 2);                      // no fade-out
  s += std::string(22, '\0');

  const int bytes = kSamplePoints * 2;
  Le(s, bytes, 4);  // length, loop start and loop length in bytes
  Le(s, 0, 4);
  Le(s, bytes, 4);
  s += char(64);    // volume
  s += char(0);     // finetune
  s += char(0x11);  // forward loop, 16-bit
  s += char(128);   // panning: centre
  s += char(0);     // relative note
  s += char(0);     // delta coding
  s += Field("sine", 22);
  std::int16_t previous = 0;
  for (int i = 0; i < kSamplePoints; ++i) {
    auto point = std::int16_t(std::lround(24000 * Sine(i)));
    Le(s, std::uint16_t(point - previous), 2);
    previous = point;
  }
  return s;
}

// Impulse Tracker: a 192-byte header with channel pans and volumes, the order list, 32-bit
// file offsets of the sample header and pattern, an 80-byte sample header, a packed pattern
// with its 8-byte header, the sample.
std::string ItModule() {
  std::string s = "IMPM";
  s += Field("Sine IT", 26);
  s += char(4);
  s += char(16);     // row highlights
  Le(s, 2, 2);       // orders, the end marker included
  Le(s, 0, 2);       // instruments: none, samples play directly
  Le(s, 1, 2);       // samples
  Le(s, 1, 2);       // patterns
  Le(s, 0x0214, 2);  // made with version 2.14
  Le(s, 0x0200, 2);  // compatible with 2.00
  Le(s, 0x09, 2);    // stereo, linear slides
  Le(s, 0, 2);
  s += char(128);    // global volume
  s += char(48);     // mix volume
  s += char(3);      // initial speed
  s += char(240);    // initial tempo
  s += char(128);    // pan separation
  s += char(0);
  Le(s, 0, 2);       // no message
  Le(s, 0, 4);
  Le(s, 0, 4);
  s += std::string(64, char(32));  // channel pans: centre
  s += std::string(64, char(64));  // channel volumes
  s += char(0);
  s += char(255);
  size_t samplePointer = s.size();
  Le(s, 0, 4);
  size_t patternPointer = s.size();
  Le(s, 0, 4);

  SetLe(s, samplePointer, s.size(), 4);
  s += "IMPS";
  s += Field("SINE.RAW", 12);
  s += char(0);
  s += char(64);    // global volume
  s += char(0x11);  // has data, 8-bit, looped
  s += char(64);    // volume
  s += Field("sine", 26);
  s += char(1);     // signed points
  s += char(32);    // default pan (not used)
  Le(s, kSamplePoints, 4);
  Le(s, 0, 4);
  Le(s, kSamplePoints, 4);
  Le(s, std::uint32_t(kC5Rate), 4);  // the rate of C-5
  Le(s, 0, 4);      // no sustain loop
  Le(s, 0, 4);
  size_t dataPointer = s.size();
  Le(s, 0, 4);
  s += std::string(4, '\0');  // no vibrato

  SetLe(s, patternPointer, s.size(), 4);
  std::string rows;
  rows += char(0x81);  // channel 1, a mask follows
  rows += char(0x03);  // note and instrument
  rows += char(60);    // C-5
  rows += char(1);
  rows += char(0);     // end of row 0
  rows += std::string(63, '\0');
  Le(s, rows.size(), 2);
  Le(s, 64, 2);
  Le(s, 0, 4);
  s += rows;

  SetLe(s, dataPointer, s.size(), 4);
  s += Signed8();
  return s;
}

// MultiTracker: a 66-byte header, 37-byte sample records, the order list, 64-row tracks of
// 3-byte cells, the pattern table of track numbers, the unsigned sample. Speed and tempo have
// no header fields: speed 3 is set on row 0, a pattern break ends the song after row 31, and
// the default tempo 125 makes a tick 2.5 / 125 s.
std::string MtmModule() {
  std::string s = "MTM";
  s += char(0x10);  // version 1.0
  s += Field("Sine MTM", 20);
  Le(s, 1, 2);      // tracks stored
  s += char(0);     // last pattern
  s += char(0);     // last order
  Le(s, 0, 2);      // comment length
  s += char(1);     // samples
  s += char(0);
  s += char(64);    // rows per track
  s += char(1);     // channels
  s += std::string(32, char(8));  // pans: centre

  s += Field("sine", 22);
  Le(s, kSamplePoints, 4);
  Le(s, 0, 4);
  Le(s, kSamplePoints, 4);
  s += char(0);   // finetune
  s += char(64);  // volume
  s += char(0);   // 8-bit

  s += std::string(128, '\0');  // orders: pattern 0

  std::string track(64 * 3, '\0');
  const int note = 33;      // A-2 in ProTracker's octaves, which play C-2 at 8363 Hz
  const int instrument = 1;
  track[0] = char((note << 2) | (instrument >> 4));
  track[1] = char(((instrument & 0x0F) << 4) | 0x0F);  // effect F: speed
  track[2] = char(3);
  track[31 * 3 + 1] = char(0x0D);  // effect D: pattern break
  s += track;

  Le(s, 1, 2);  // pattern 0: channel 1 plays track 1
  for (int channel = 1; channel < 32; ++channel) Le(s, 0, 2);
  s += Unsigned8();
  return s;
}

// An Unreal package (version 69) whose one export is a Music object holding an S3M. The
// header gives the places of the name, import and export tables; the export's class is the
// import "Music" of class Core.Class; its serial data holds no properties ("None"), the
// format's name, the end offset of the lazy array, and the module with its compact length.
std::string UmxPackage() {
  const std::vector<std::string> names = {"None", "Core", "Class", "Music", "s3m", "SineSong"};
  const std::int32_t kNone = 0, kCore = 1, kClass = 2, kMusic = 3, kS3m = 4, kSong = 5;

  std::string s = "\xC1\x83\x2A\x9E";
  Le(s, 69, 2);   // package version
  Le(s, 0, 2);    // licensee
  Le(s, 1, 4);    // package flags: may be downloaded
  Le(s, names.size(), 4);
  size_t nameOffset = s.size();
  Le(s, 0, 4);
  Le(s, 1, 4);    // exports
  size_t exportOffset = s.size();
  Le(s, 0, 4);
  Le(s, 1, 4);    // imports
  size_t importOffset = s.size();
  Le(s, 0, 4);
  s += std::string(16, '\0');  // GUID
  Le(s, 1, 4);    // one generation: its export and name counts
  Le(s, 1, 4);
  Le(s, names.size(), 4);

  SetLe(s, nameOffset, s.size(), 4);
  for (const std::string& name : names) {
    s += Compact(std::int32_t(name.size() + 1));
    s += name;
    s += '\0';
    Le(s, 0x00070010, 4);  // object flags
  }

  std::string module = BuildS3m("Sine UMX");
  size_t serialOffset = s.size();
  s += Compact(kNone);  // end of the property list
  s += Compact(kS3m);
  std::string length = Compact(std::int32_t(module.size()));
  Le(s, s.size() + 4 + length.size() + module.size(), 4);
  s += length;
  s += module;
  size_t serialSize = s.size() - serialOffset;

  SetLe(s, importOffset, s.size(), 4);
  s += Compact(kCore);
  s += Compact(kClass);
  Le(s, 0, 4);  // outer package: none
  s += Compact(kMusic);

  SetLe(s, exportOffset, s.size(), 4);
  s += Compact(-1);  // class: import 1
  s += Compact(0);   // no super class
  Le(s, 0, 4);       // group: none
  s += Compact(kSong);
  Le(s, 0x00070004, 4);
  s += Compact(std::int32_t(serialSize));
  s += Compact(std::int32_t(serialOffset));
  return s;
}

const std::vector<TrackerFixture>& TrackerFixtures() {
  // Length: rows x speed x 2.5 s / tempo.
  static const std::vector<TrackerFixture> fixtures = {
      {"S3M", "sine.s3m", &S3mModule, 64 * 3 * 2.5 / 240, 440.0, "Sine S3M"},
      {"XM", "sine.xm", &XmModule, 64 * 3 * 2.5 / 240, kAHz, "Sine XM"},
      {"IT", "sine.it", &ItModule, 64 * 3 * 2.5 / 240, 440.0, "Sine IT"},
      {"MTM", "sine.mtm", &MtmModule, 32 * 3 * 2.5 / 125, kAHz, "Sine MTM"},
      {"UMX", "sine.umx", &UmxPackage, 64 * 3 * 2.5 / 240, 440.0, "Sine UMX"},
  };
  return fixtures;
}

std::string WriteTrackerFile(const TrackerFixture& fixture) {
  std::string path = FixtureDir() + "/" + fixture.fileName;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || info.st_size == 0) {
    std::ofstream(path, std::ios::binary) << fixture.build();
  }
  return path;
}

}  // namespace sonavik::test
