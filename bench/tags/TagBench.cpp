// The tag lookups the number keys and the window title make, over the tag blocks of 10,000
// files held in memory (the engine hands blocks out as strings):
//   Id3v2Fields     ID3v2.3 tags of 6 text frames and a comment; one in ten also carries a
//                   64 KB picture before its text frames; all seven fields looked up per file
//   Id3v2Utf16      the same with UTF-16 text frames (version 2.4, synchsafe sizes)
//   VorbisFields    key=value lists of 12 entries, the seven fields per file
//   Id3v1Fields     128-byte ID3v1 blocks, parsed whole
//   StreamTitles    metadata blocks in the three stream-title forms
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "playback/TagLookup.h"

namespace {

using namespace std::string_literals;

constexpr int kFiles = 10000;
const char* const kFrames[] = {"TIT2", "TPE1", "TALB", "TYER", "TRCK", "TCON", "COMM"};
// The same seven fields as kFrames, in the same order. The lists in VorbisFields spell title,
// artist and album in lower case, so a lookup has to match names regardless of case, as Vorbis
// comments require.
const char* const kKeys[] = {"TITLE", "ARTIST", "ALBUM", "DATE", "TRACKNUMBER", "GENRE", "COMMENT"};

// Four bytes, highest first. Synchsafe form puts 7 bits in each byte and leaves the top bit clear:
// 300 becomes 00 00 02 2C, since 2 * 128 + 44 = 300. It holds 28 bits; higher ones are dropped.
std::string Size(std::uint32_t n, bool synchsafe) {
  if (synchsafe) n = (n & 0x7F) | (n & 0x3F80) << 1 | (n & 0x1FC000) << 2 | (n & 0xFE00000) << 3;
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

// A text frame's body starts with an encoding byte: 0 for Latin-1, 1 for UTF-16 with a byte order
// mark. The s suffix keeps the zero byte, which a plain literal would lose by ending there.
std::string Text(const std::string& ascii, bool utf16) {
  if (!utf16) return "\0"s + ascii;
  std::string out = "\x01\xFF\xFE"s;
  // Little-endian, to agree with the FF FE mark: A becomes 41 00. The zero high byte is right for
  // ASCII input only. The braces make a string of these two characters.
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

// Builds one whole tag. The frames are put together first because the header in front of them
// states their total size.
std::string Tag(int i, bool utf16) {
  const int version = utf16 ? 4 : 3;
  // A frame is its id, the body's size, two zero flag bytes and the body. Version 2.4 writes this
  // size synchsafe and 2.3 as a plain number; with the wrong form, a reader would miss the start
  // of the next frame after a body of 128 bytes or more.
  auto frame = [&](const std::string& id, const std::string& body) {
    return id + Size(static_cast<std::uint32_t>(body.size()), version == 4) + "\0\0"s + body;
  };
  std::string frames;
  // Encoding, MIME type with its zero, picture type, an empty description, then the data. It
  // stands first, so each lookup in such a file has to get past 64 KB before it reaches a text
  // frame.
  if (i % 10 == 0) frames += frame("APIC", "\0image/jpeg\0\x03\0"s + std::string(64 * 1024, '\x5A'));
  const std::string n = std::to_string(i);
  frames += frame("TIT2", Text("Track title number " + n, utf16));
  frames += frame("TPE1", Text("Artist " + std::to_string(i % 300), utf16));
  frames += frame("TALB", Text("Album " + std::to_string(i % 900), utf16));
  frames += frame("TYER", Text("19" + std::to_string(50 + i % 50), utf16));
  frames += frame("TRCK", Text(std::to_string(1 + i % 12) + "/12", utf16));
  frames += frame("TCON", Text("Genre " + std::to_string(i % 40), utf16));
  // A comment has a language and an empty, terminated description before its text. Text() would
  // add a second encoding byte, so substr(1) drops it; in UTF-16 the byte order mark stays, as
  // description and text each carry one. The literal is split after \x01 because the e of eng
  // would otherwise be read as a hex digit.
  frames += frame("COMM", (utf16 ? "\x01" "eng\xFF\xFE\0\0"s : "\0eng\0"s) + Text("A comment " + n, utf16).substr(1));
  // Zero padding, as taggers leave for later edits; it counts towards the tag's size.
  frames += std::string(256, '\0');
  // The header's size is synchsafe in both versions and does not include the 10 header bytes
  // themselves.
  return "ID3"s + static_cast<char>(version) + "\0\0"s + Size(static_cast<std::uint32_t>(frames.size()), true) + frames;
}

// Each set is built on its first use and then kept, so repeated calls of a benchmark function do
// not build it again, and a filtered run only makes the sets it needs.
const std::vector<std::string>& Tags(bool utf16) {
  static std::vector<std::string> latin, wide;
  std::vector<std::string>& tags = utf16 ? wide : latin;
  if (tags.empty()) {
    for (int i = 0; i < kFiles; ++i) tags.push_back(Tag(i, utf16));
  }
  return tags;
}

void Id3v2Fields(benchmark::State& state, bool utf16) {
  const std::vector<std::string>& tags = Tags(utf16);
  for (auto _ : state) {
    size_t bytes = 0;
    for (const std::string& tag : tags) {
      // Every field is a separate lookup over the whole tag. Adding up the lengths gives a result
      // that depends on all of them, so none can be optimized away.
      for (const char* frame : kFrames) bytes += sonavik::Id3v2FrameText(tag, frame).size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  // A rate counter is divided by the measured time, so the total of files over all iterations
  // comes out as files per second.
  state.counters["files_per_s"] = benchmark::Counter(double(kFiles) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(Id3v2Fields, Id3v2Fields, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Id3v2Fields, Id3v2Utf16, true)->Unit(benchmark::kMillisecond);

void VorbisFields(benchmark::State& state) {
  std::vector<std::string> lists;
  for (int i = 0; i < kFiles; ++i) {
    const std::string n = std::to_string(i);
    // Each entry ends with a zero byte and an empty entry ends the list, hence the two zeros at
    // the end. Every literal holding a zero needs the s suffix, or it would be cut off there.
    lists.push_back("ENCODER=Lavf\0title=Track title number "s + n + "\0artist=Artist "s + n + "\0album=Album\0"s +
                    "DATE=1999\0TRACKNUMBER=3\0GENRE=Jazz\0DESCRIPTION=x\0COMMENT=A comment\0REPLAYGAIN=-3 dB\0"s +
                    "CHAPTER001=00:00:00.000\0CHAPTER001NAME=One\0\0"s);
  }
  for (auto _ : state) {
    size_t bytes = 0;
    for (const std::string& list : lists) {
      for (const char* key : kKeys) bytes += sonavik::ListValue(list, key).size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["files_per_s"] = benchmark::Counter(double(kFiles) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(VorbisFields)->Unit(benchmark::kMillisecond);

void Id3v1Fields(benchmark::State& state) {
  std::vector<std::string> blocks;
  for (int i = 0; i < kFiles; ++i) {
    std::string block(128, ' ');
    block.replace(0, 3, "TAG");
    block.replace(3, 10, "Title " + std::to_string(i % 1000));
    block[125] = 0;
    block[126] = static_cast<char>(1 + i % 20);
    block[127] = static_cast<char>(i % 80);
    blocks.push_back(block);
  }
  for (auto _ : state) {
    size_t bytes = 0;
    for (const std::string& block : blocks) {
      const sonavik::Id3v1Tag tag = sonavik::ParseId3v1(block);
      // Uses the title and the genre's name, so the genre lookup is timed along with the parsing.
      bytes += tag.title.size() + sonavik::Id3v1GenreName(tag.genre).size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["files_per_s"] = benchmark::Counter(double(kFiles) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(Id3v1Fields)->Unit(benchmark::kMillisecond);

void StreamTitles(benchmark::State& state) {
  std::vector<std::string> metas;
  for (int i = 0; i < kFiles; ++i) {
    const std::string n = std::to_string(i);
    // The forms take turns: a plain artist and song, an artist followed by a text="..." attribute,
    // and title and artist both as attributes.
    switch (i % 3) {
      case 0: metas.push_back("StreamTitle='Artist " + n + " - Song " + n + "';StreamUrl='';"); break;
      case 1: metas.push_back("StreamTitle='Artist - text=\"Song " + n + "\" song_spot=\"M\" length=\"00:03:10\"';"); break;
      default: metas.push_back("StreamTitle='title=\"Song " + n + "\" artist=\"Artist\" url=\"x\"';"); break;
    }
  }
  for (auto _ : state) {
    size_t bytes = 0;
    // Parsing and composing the display text are timed together, one after the other for each
    // block.
    for (const std::string& meta : metas) bytes += sonavik::StreamTitleText(sonavik::ParseStreamTitle(meta)).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["titles_per_s"] = benchmark::Counter(double(kFiles) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(StreamTitles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
