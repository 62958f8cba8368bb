// Readers of what files bring along: the MIDI reader (plain and inside a RIFF wrapper) and the
// tag lists. Sizes and times come from the file and may be anything.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "../TestUtil.h"
#include "playback/engine/AudioEngine.h"
#include "playback/engine/MidiFile.h"
#include "playback/engine/TagBlocks.h"

namespace sonavik {
namespace {

using namespace audio;

void PutBe(std::string& out, std::uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += char((value >> (8 * i)) & 0xFF);
}
void PutLe32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += char((value >> (8 * i)) & 0xFF);
}

// A type-0 file with the given track bytes (which should end with an end-of-track event).
std::string Smf(const std::string& track, int ticksPerQuarter = 480) {
  std::string smf = "MThd";
  PutBe(smf, 6, 4);
  PutBe(smf, 0, 2);
  PutBe(smf, 1, 2);
  PutBe(smf, std::uint32_t(ticksPerQuarter), 2);
  smf += "MTrk";
  PutBe(smf, std::uint32_t(track.size()), 4);
  return smf + track;
}

const std::string kOneNote = std::string("\x00\x90\x45\x64\x83\x60\x80\x45\x40\x00\xFF\x2F\x00", 13);  // one beat

struct Chunk {
  std::string id;
  std::uint32_t size;  // as written, whatever the bytes that follow
  std::string bytes;
};
std::string Rmid(const std::vector<Chunk>& chunks) {
  std::string body = "RMID";
  for (const Chunk& chunk : chunks) {
    body += chunk.id;
    PutLe32(body, chunk.size);
    body += chunk.bytes;
  }
  std::string file = "RIFF";
  PutLe32(file, std::uint32_t(body.size()));
  return file + body;
}

// Chunk sizes near 4 GiB wrapped the reader's position back onto itself, and it walked the
// same chunk for ever. Every case must end, with the result below.
TEST(MidiReader, RiffChunkSizesNeverWrap) {
  const std::string smf = Smf(kOneNote);
  struct Case {
    const char* name;
    std::string bytes;
    bool parses;
  };
  const std::vector<Case> cases = {
      {"the 20-byte file", std::string("RIFF\0\0\0\0RMIDjunk\370\377\377\377", 20), false},
      {"a chunk reaching past the end", Rmid({{"junk", 0xFFFFFFF8u, "abcd"}, {"data", std::uint32_t(smf.size()), smf}}), false},
      {"a size of 4 GiB - 1", Rmid({{"junk", 0xFFFFFFFFu, ""}, {"data", std::uint32_t(smf.size()), smf}}), false},
      {"an odd chunk and its pad byte", Rmid({{"junk", 3, std::string("abc\0", 4)}, {"data", std::uint32_t(smf.size()), smf}}), true},
      {"a data chunk longer than the file", Rmid({{"data", 0xFFFFFFF0u, smf}}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test::FinishesInChild([&] {
      MidiFileInfo info;
      return ParseMidiFile(c.bytes, &info) == c.parses;
    }, std::chrono::seconds(60)));
  }
  MidiFileInfo info;
  ASSERT_TRUE(ParseMidiFile(cases[3].bytes, &info));
  EXPECT_NEAR(info.lengthSeconds, 0.5, 1e-9);
}

// Delta times of up to 2^28 ticks at the slowest tempo and one tick per quarter add up to
// more frames than a 64-bit count holds: the channel's length stays a positive number.
TEST(MidiReader, AgesLongFileHasALength) {
  std::string track = std::string("\x00\xFF\x51\x03\xFF\xFF\xFF\x00\xC0\x00", 10);
  for (int i = 0; i < 50000; ++i) track += std::string("\xFF\xFF\xFF\x7F\x00", 5);  // running status
  track += std::string("\x00\xFF\x2F\x00", 4);
  const std::string smf = Smf(track, 1);
  MidiFileInfo info;
  ASSERT_TRUE(ParseMidiFile(smf, &info));
  EXPECT_TRUE(std::isfinite(info.lengthSeconds));
  EXPECT_GT(info.lengthSeconds, 1e14);

  test::TempDir dir;
  test::WriteFile(dir / "ages.mid", smf);
  const Handle h = StreamCreateFile(dir / "ages.mid", kStreamDecode | kSampleFloat);
  ASSERT_NE(h, 0u) << LastError();
  const std::int64_t length = ChannelGetLength(h);
  EXPECT_GT(length, 0);
  EXPECT_GT(ChannelBytes2Seconds(h, length), 1e10);
  StreamFree(h);
}

// Chapter start times from a file can be negative, not a number or far too large; each
// gives a well-formed time.
TEST(TagLists, ChapterTimesAreAlwaysWellFormed) {
  struct Case {
    double seconds;
    const char* time;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {3723.5, "01:02:03.500"},
      {-5, "00:00:00.000"},
      {std::nan(""), "00:00:00.000"},
      {-inf, "00:00:00.000"},
      {inf, "277777777:46:40.000"},
      {1e300, "277777777:46:40.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    TagListBuilder list;
    list.AddChapter(7, c.seconds, "Intro");
    EXPECT_EQ(list.Finish(), std::string("CHAPTER007=") + c.time + '\0' + "CHAPTER007NAME=Intro" + '\0' + '\0');
  }
}

}  // namespace
}  // namespace sonavik
