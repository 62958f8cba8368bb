// Readers of what files bring along: the MIDI reader (plain and inside a RIFF wrapper) and the
// tag lists. Sizes and times come from the file and may be anything.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "../TestUtil.h"
#include "Fixtures.h"
#include "engine/AudioEngine.h"
#include "engine/MidiFile.h"
#include "engine/TagBlocks.h"

#if defined(__SANITIZE_ADDRESS__)
#define SONAVIK_WATCH_ALLOCATIONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SONAVIK_WATCH_ALLOCATIONS 1
#endif
#endif
#ifdef SONAVIK_WATCH_ALLOCATIONS
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
#endif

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

// The largest single allocation of the process while a Watch is alive (sanitizer builds; the
// sanitizer's allocator reports every block, those of the FFmpeg libraries too).
class LargestAllocation {
 public:
  static bool Available() {
#ifdef SONAVIK_WATCH_ALLOCATIONS
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
    return installed;
#else
    return false;
#endif
  }
  LargestAllocation() {
    largest_ = 0;
    watching_ = true;
  }
  ~LargestAllocation() { watching_ = false; }
  size_t Bytes() const { return largest_; }

 private:
  static void OnMalloc(const volatile void*, size_t size) {
    if (!watching_.load(std::memory_order_relaxed)) return;
    size_t seen = largest_.load(std::memory_order_relaxed);
    while (size > seen && !largest_.compare_exchange_weak(seen, size)) {
    }
  }
  static void OnFree(const volatile void*) {}  // the sanitizer takes both hooks or none
  static inline std::atomic<bool> watching_{false};
  static inline std::atomic<size_t> largest_{0};
};

struct ApeItem {
  std::uint32_t flags;  // 2: binary
  std::string key;
  std::string value;
  std::uint32_t declared;  // the value size written, whatever the value holds
};

// An APE tag (items, then the footer; with the header before the items when `header`).
std::string ApeTag(const std::vector<ApeItem>& items, std::uint32_t itemCount, std::uint32_t version = 2000,
                   bool header = false) {
  std::string body;
  for (const ApeItem& item : items) {
    PutLe32(body, item.declared);
    PutLe32(body, item.flags);
    body += item.key + '\0' + item.value;
  }
  auto frame = [&](std::uint32_t flags) {
    std::string out = "APETAGEX";
    PutLe32(out, version);
    PutLe32(out, std::uint32_t(body.size() + 32));
    PutLe32(out, itemCount);
    PutLe32(out, flags);
    return out + std::string(8, '\0');
  };
  const std::uint32_t hasHeader = header ? 1u << 31 : 0;
  return (header ? frame(hasHeader | 1u << 29) : "") + body + frame(hasHeader);
}

std::string ListValue(const std::string& list, const std::string& key) {
  for (size_t at = 0; at < list.size() && list[at] != '\0'; at = list.find('\0', at) + 1) {
    const std::string entry = list.c_str() + at;
    if (entry.compare(0, key.size() + 1, key + "=") == 0) return entry.substr(key.size() + 1);
  }
  return {};
}

// An item of an APE tag, or a whole ID3v2 tag, declares its own size. The demuxer reserved what
// an item declared before reading it: a few bytes at the end of a small file made it reserve
// gigabytes (seconds of work and hundreds of megabytes under the sanitizers). Each file below
// still plays, nothing reserves more than a few megabytes, and a sound tag is still read.
// A damaged WAV: its INFO list claims 0x4D000038 bytes and an item inside it 0x30E9E9E9.
const std::string kHugeInfoListWav(
    "\x52\x49\x46\x46\x84\x03\x00\x00\x57\x41\x56\x45\x66\x6d\x74\x20\x10\x00\x00\x00"
    "\x01\x00\x01\x00\x40\x1f\x00\x00\x40\x1f\x00\x00\x01\x00\x3f\x00\x4c\x49\x53\x54"
    "\x38\x00\x00\x4d\x49\x4e\x46\x4f\x49\x41\x52\x54\x08\x00\x00\x00\x53\x6f\x6e\x61"
    "\x76\x69\x6b\x00\x49\x4e\x41\x4d\x05\x00\x00\x00\x53\x65\x65\x64\x00\x00\x49\x53"
    "\x46\x54\x0e\x00\x00\x00\x4c\x61\x76\x66\x35\x39\x2e\x32\x37\x2e\x31\x30\xe9\xe9"
    "\xe9\xe9\xe9\xe9\xe9\xe9\xe9\x30\x00\x64\x61\x74\x61\x20\x03\x00\x00\xc1\xc9\x0d"
    "\x00\x20\x61\x00\x00\x80\x85\x8a\x8d\x8f\x8f\x8e\x8a\x85\x80\x7b\x76\x72\x00\x00"
    "\x00\x00\x00\x00\x00\x01\x7f\x7a\x75\x71\x70\x70\x72\x75\x7a",
    155);

TEST(TagReaders, DeclaredSizesClaimNoMemory) {
  if (!LargestAllocation::Available()) GTEST_SKIP() << "needs the sanitizer's allocation hooks";
  const std::string wv = test::ReadFile(test::ToneFile("short.wv", "-c:a wavpack", 440, 8000, 1, 0.1));
  const std::string mp3 = test::ReadFile(test::ToneFile("short.mp3", "-c:a libmp3lame", 440, 8000, 1, 0.1));
  ASSERT_FALSE(wv.empty());
  ASSERT_FALSE(mp3.empty());
  const ApeItem title{0, "Title", "Tone", 4};
  const ApeItem cover{2, "Cover Art (Front)", std::string("front\0", 6) + "data", 0x7FFFFF00u};
  const ApeItem text{0, "Comment", "short", 0x60000000u};
  std::string id3 = std::string("ID3\x03\x00\x00\x1F\x7F\x7F\x7F", 10);  // 64 MiB less one byte
  struct Case {
    const char* name;
    std::string bytes;
    bool opens;
    const char* title;  // of the APE list, "" for none
  };
  const std::vector<Case> cases = {
      {"a.wv", wv + ApeTag({title, cover}, 2), true, ""},
      {"b.wv", wv + ApeTag({title, text}, 2), true, ""},
      // More items than the tag holds: the footer is read as an item of 1.4 GB.
      {"c.wv", wv + ApeTag({title}, 2, 65), true, ""},
      {"d.wv", wv + ApeTag({title, {0, "Artist", "Someone", 7}}, 2, 2000, true), true, "Tone"},
      {"e.mp3", id3 + "TIT2" + mp3, false, ""},
      // An INFO list declaring 1.3 GB whose last item declares 820 MB.
      {"f.wav", kHugeInfoListWav, false, ""},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFile(dir / c.name, c.bytes);
    LargestAllocation watch;
    const Handle h = StreamCreateFile(dir / c.name, kStreamDecode | kSampleFloat);
    EXPECT_LT(watch.Bytes(), size_t(8) << 20);
    ASSERT_EQ(h != 0, c.opens) << LastError();
    if (!h) continue;
    EXPECT_NEAR(ChannelBytes2Seconds(h, ChannelGetLength(h)), 0.1, 0.06);
    if (std::string(c.name).find(".wv") != std::string::npos) {
      EXPECT_EQ(ListValue(ChannelGetTags(h, TagType::Ape), "Title"), c.title);
    }
    StreamFree(h);
  }
}

}  // namespace
}  // namespace sonavik
