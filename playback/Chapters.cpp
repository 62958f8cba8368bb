/*
 * Reads chapter marks from a file's tags or takes a list handed over from outside, and moves
 * playback between them. An open calls ChaptersOpening, which empties the list, and then
 * LoadChapters, which prefers a waiting external list made for the same source and otherwise
 * parses the tags. Both parsers turn raw tag bytes into Chapter entries with a start in seconds
 * and a UTF-8 title. NextChapter and PreviousChapter compare that list with the current position,
 * seek and speak the result. The list lives in one unlocked ChapterState, so work arriving from
 * elsewhere is posted to the GUI thread before touching it.
 */
#include "playback/Chapters.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include "engine/AudioEngine.h"
#include "i18n/Translate.h"
#include "platform/GuiDispatch.h"
#include "platform/Utf.h"
#include "playback/Seeking.h"
#include "playback/Transport.h"
#include "speech/Speech.h"

namespace sonavik {

namespace {

// Keeps Next from choosing the chapter just reached when a seek lands slightly early: at 59.8 s a
// chapter starting at 60.0 is skipped, since 60.0 is not past 60.3.
constexpr double kNextChapterMargin = 0.5;     // seconds past the position
// With a chapter starting at 60 s, Previous at 62 s goes to the chapter before it, but at 64 s
// returns to 60 s.
constexpr double kRestartChapterWindow = 3.0;  // seconds into a chapter

std::string DefaultTitle(std::uint64_t number) {
  char text[40];
  std::snprintf(text, sizeof text, "Chapter %llu", static_cast<unsigned long long>(number));
  return text;
}

// Text from a file, made valid UTF-8 (invalid bytes become U+FFFD).
std::string CleanUtf8(std::string_view bytes) { return MakeValidUtf8(bytes); }

// ---- Vorbis comments --------------------------------------------------------------------------

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  // Only `text` is converted to upper case, so `prefix` must already be in capitals or it cannot
  // match.
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// Time and title come in separate comments and in either order, so each stays unset until its own
// comment is met.
struct VorbisEntry {
  std::optional<double> start;
  std::optional<std::string> title;
};

// One comment: CHAPTERn=time or CHAPTERnNAME=title.
void ReadChapterComment(std::string_view comment, std::map<std::uint64_t, VorbisEntry>& entries) {
  if (!StartsWithNoCase(comment, "CHAPTER")) return;
  size_t pos = 7;
  std::uint64_t number = 0;
  const size_t digitsStart = pos;
  while (pos < comment.size() && comment[pos] >= '0' && comment[pos] <= '9') {
    // The cap keeps a long run of digits from overflowing. Leading zeros vanish, so CHAPTER001 and
    // CHAPTER1NAME fill the same entry.
    number = std::min<std::uint64_t>(number * 10 + static_cast<unsigned>(comment[pos] - '0'), 1'000'000'000);
    ++pos;
  }
  if (pos == digitsStart || number == 0) return;
  const std::string_view rest = comment.substr(pos);
  // Any other suffix after the digits is ignored. A repeated comment replaces the earlier value
  // for that number.
  if (StartsWithNoCase(rest, "NAME=")) {
    entries[number].title = std::string(rest.substr(5));
  } else if (!rest.empty() && rest[0] == '=') {
    entries[number].start = ParseChapterTime(rest.substr(1));
  }
}

// ---- ID3v2 ------------------------------------------------------------------------------------

std::uint32_t BigEndian32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
// Each byte carries seven bits: 00 00 02 01 gives 2 * 128 + 1 = 257.
std::uint32_t Synchsafe32(const unsigned char* p) {
  return (std::uint32_t(p[0] & 0x7F) << 21) | (std::uint32_t(p[1] & 0x7F) << 14) | (std::uint32_t(p[2] & 0x7F) << 7) |
         (p[3] & 0x7F);
}

// A version 4 frame size. Some writers put a plain number there; bytes with a high bit set
// cannot be synchsafe, so those are read as the plain number they are.
std::uint32_t FrameSize(const unsigned char* p, int version) {
  // In version 4, 00 00 00 C8 has a high bit set and reads as plain 200, while 00 00 01 48 is
  // synchsafe and reads as 128 + 72 = 200.
  if (version < 4 || ((p[0] | p[1] | p[2] | p[3]) & 0x80)) return BigEndian32(p);
  return Synchsafe32(p);
}

// Both views point into the tag being walked, so a Frame must not outlive those bytes.
struct Frame {
  std::string_view id;
  std::string_view data;
};

// Walks the frames of [pos, end) of `bytes`: a 4-character id, a 4-byte size and 2 flag
// bytes, then the data. Stops at a zero id byte, a zero size, the end, or a frame whose data
// would run past the end. `visit` returns false to stop.
template <typename Visit>
void WalkFrames(std::string_view bytes, size_t pos, size_t end, int version, Visit visit) {
  const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
  // Testing `end >= 10` first keeps the unsigned `end - 10` from wrapping on a short range. `end`
  // must not exceed the size of `bytes`.
  while (end >= 10 && pos <= end - 10) {
    if (raw[pos] == 0) break;
    const std::uint32_t size = FrameSize(raw + pos + 4, version);
    if (size == 0) break;
    const size_t dataStart = pos + 10;
    // The loop condition guarantees dataStart <= end, so this subtraction cannot wrap, whereas
    // adding an untrusted size to the offset might.
    if (size > end - dataStart) break;  // truncated: nothing past the tag is read
    if (!visit(Frame{bytes.substr(pos, 4), bytes.substr(dataStart, size)})) break;
    pos = dataStart + size;
  }
}

void AppendLatin1(std::string& out, unsigned char c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    // Latin-1 values equal the first 256 code points, so two UTF-8 bytes are enough: E9 becomes C3
    // A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A text frame's content: encoding byte, then the text up to its first terminator.
std::string DecodeTextFrame(std::string_view data) {
  // The caller must pass at least one byte; ReadChapFrame skips title frames shorter than two.
  const auto encoding = static_cast<unsigned char>(data[0]);
  const std::string_view text = data.substr(1);
  switch (encoding) {
    case 0: {
      std::string out;
      for (char c : text.substr(0, text.find('\0'))) AppendLatin1(out, static_cast<unsigned char>(c));
      return out;
    }
    case 3: return CleanUtf8(text.substr(0, text.find('\0')));
    case 1:
    case 2: {
      size_t pos = 0;
      // Encoding 2 means big-endian and encoding 1 starts out as little-endian, but a byte order
      // mark overrides either and is skipped. FF FE 41 00 therefore gives the single unit 0041,
      // "A".
      bool bigEndian = encoding == 2;
      if (text.size() >= 2) {
        const auto b0 = static_cast<unsigned char>(text[0]);
        const auto b1 = static_cast<unsigned char>(text[1]);
        if (b0 == 0xFE && b1 == 0xFF) {
          bigEndian = true;
          pos = 2;
        } else if (b0 == 0xFF && b1 == 0xFE) {
          bigEndian = false;
          pos = 2;
        }
      }
      std::u16string units;
      // An odd byte at the end cannot form a unit and is dropped.
      for (; pos + 1 < text.size(); pos += 2) {
        const auto hi = static_cast<unsigned char>(text[bigEndian ? pos : pos + 1]);
        const auto lo = static_cast<unsigned char>(text[bigEndian ? pos + 1 : pos]);
        const auto unit = static_cast<char16_t>((hi << 8) | lo);
        if (unit == 0) break;
        units += unit;
      }
      return Utf16ToUtf8(units);
    }
    // An unknown encoding gives an empty title, which ReadChapFrame replaces with a numbered one.
    default: return {};
  }
}

// One CHAP frame: element id, start/end times and offsets, then embedded frames.
std::optional<Chapter> ReadChapFrame(std::string_view data, int version, size_t chaptersSoFar) {
  const size_t idEnd = data.find('\0');
  // The 16 bytes after the id's terminator are four 32-bit fields: start time, end time, start
  // offset and end offset. A frame too short for them is rejected before any is read.
  if (idEnd == std::string_view::npos || data.size() - (idEnd + 1) < 16) return std::nullopt;
  const auto* times = reinterpret_cast<const unsigned char*>(data.data()) + idEnd + 1;
  Chapter chapter;
  // Times are in milliseconds, so 00 01 5F 90 is 90000 and gives 90.0 s. Of the four fields only
  // this one is used.
  chapter.start = BigEndian32(times) / 1000.0;
  // The embedded frames have the same layout as those of the tag, so the same walker reads them.
  // Returning true moves on to the next frame; the first usable TIT2 ends the walk.
  WalkFrames(data, idEnd + 1 + 16, data.size(), version, [&](const Frame& frame) {
    if (frame.id != "TIT2" || frame.data.size() < 2) return true;
    chapter.title = DecodeTextFrame(frame.data);
    return false;
  });
  if (chapter.title.empty()) chapter.title = DefaultTitle(chaptersSoFar + 1);
  return chapter;
}

// ---- state ------------------------------------------------------------------------------------

struct ChapterState {
  // Chapters of the open item; empty when it has none or while one is being opened.
  std::vector<Chapter> list;
  // A list handed over for one source, used at its next open.
  bool externalWaiting = false;
  std::string externalSource;
  std::vector<Chapter> external;
};

ChapterState& State() {
  static ChapterState state;
  return state;
}

// The first tag type that yields chapters wins and the lists are not merged. MP4 tags go through
// the Vorbis parser because they come as the same kind of zero-separated list.
std::vector<Chapter> ChaptersOfTags(std::uint32_t channel) {
  std::vector<Chapter> found = ParseVorbisChapters(audio::ChannelGetTags(channel, audio::TagType::Ogg));
  if (found.empty()) found = ParseId3v2Chapters(audio::ChannelGetTags(channel, audio::TagType::Id3v2));
  if (found.empty()) found = ParseVorbisChapters(audio::ChannelGetTags(channel, audio::TagType::Mp4));
  return found;
}

// `index` must be valid for the current list. The spoken number is the place in the list, not the
// number the tag gave.
void Announce(size_t index) {
  const Chapter& chapter = State().list[index];
  std::string text = Tr("Chapter ") + std::to_string(index + 1);
  if (!chapter.title.empty()) text += ": " + chapter.title;
  Speak(text);
}

}  // namespace

std::vector<Chapter> ParseVorbisChapters(std::string_view tagList) {
  std::map<std::uint64_t, VorbisEntry> entries;
  size_t pos = 0;
  while (pos < tagList.size()) {
    // Without a terminator after the last entry, find returns npos, and the minimum makes the
    // entry end with the list.
    const size_t end = std::min(tagList.find('\0', pos), tagList.size());
    if (end == pos) break;  // the empty entry ends the list
    ReadChapterComment(tagList.substr(pos, end - pos), entries);
    pos = end + 1;
  }
  std::vector<Chapter> chapters;
  // The map yields chapters in ascending number, whatever order the comments had.
  for (const auto& [number, entry] : entries) {
    const double start = entry.start.value_or(0.0);
    // Only chapter 1 may lack a time or start at zero; a CHAPTER002NAME with no matching time is
    // dropped. The negated test also rejects a NaN.
    if (!(start > 0.0) && number != 1) continue;
    Chapter chapter;
    chapter.start = start;
    chapter.title = entry.title && !entry.title->empty() ? CleanUtf8(*entry.title) : DefaultTitle(number);
    chapters.push_back(std::move(chapter));
  }
  return chapters;
}

std::vector<Chapter> ParseId3v2Chapters(std::string_view tag) {
  std::vector<Chapter> chapters;
  if (tag.size() < 10 || tag.substr(0, 3) != "ID3") return chapters;
  const auto* raw = reinterpret_cast<const unsigned char*>(tag.data());
  const int version = raw[3];
  if (version < 3) return chapters;  // version 2.2 frames have 3-character ids and no CHAP
  // The stored size leaves out the 10-byte header, so a size of 257 ends the tag at 267. The
  // minimum keeps the walk inside the bytes at hand when the tag was cut short.
  const size_t end = std::min<size_t>(tag.size(), size_t(Synchsafe32(raw + 6)) + 10);
  size_t pos = 10;
  // This flag announces an extended header before the first frame. Its own size field takes bytes
  // 10 to 13, hence the check for 14; a version 3 size of 6 makes pos 10 + 6 + 4 = 20.
  if (raw[5] & 0x40) {
    if (end < 14) return chapters;
    // Version 3 counts the bytes after the size field, version 4 the whole header.
    const size_t extended = version >= 4 ? Synchsafe32(raw + 10) : size_t(BigEndian32(raw + 10)) + 4;
    if (extended > end - 10) return chapters;
    pos = 10 + extended;
  }
  WalkFrames(tag, pos, end, version, [&](const Frame& frame) {
    if (frame.id == "CHAP") {
      if (auto chapter = ReadChapFrame(frame.data, version, chapters.size())) chapters.push_back(std::move(*chapter));
    }
    return true;
  });
  // Navigation expects ascending starts, and frames may come in any order. The stable sort leaves
  // chapters with equal starts in tag order.
  std::stable_sort(chapters.begin(), chapters.end(),
                   [](const Chapter& a, const Chapter& b) { return a.start < b.start; });
  return chapters;
}

void SetExternalChapters(const std::string& source, std::vector<Chapter> chapters) {
  ChapterState& s = State();
  // Handing over an empty list withdraws one that was still waiting.
  s.externalWaiting = !chapters.empty();
  s.externalSource = source;
  s.external = std::move(chapters);
}

void ChaptersOpening(const std::string& source) {
  ChapterState& s = State();
  s.list.clear();
  // A list meant for another source is dropped here, so it cannot turn up at some later open; a
  // matching one stays for LoadChapters.
  if (s.externalWaiting && s.externalSource != source) {
    s.externalWaiting = false;
    s.external.clear();
  }
}

void LoadChapters(std::uint32_t tagChannel, const std::string& source) {
  ChapterState& s = State();
  if (s.externalWaiting && s.externalSource == source) {
    s.list = std::move(s.external);
  } else {
    s.list = tagChannel ? ChaptersOfTags(tagChannel) : std::vector<Chapter>{};
  }
  // A waiting list serves one open only, so reopening the same source reads the tags unless a list
  // is handed over again.
  s.externalWaiting = false;
  s.external.clear();
  s.externalSource.clear();
}

void ChapterDownloadSync(std::uint32_t tagChannel) {
  PostGuiTask([tagChannel] {
    // By the time the task runs another item may be open, so the channel is compared again.
    // Chapters already present, including an external list, are left alone.
    if (tagChannel == 0 || Playback().tagChannel != tagChannel || !State().list.empty()) return;
    State().list = ChaptersOfTags(tagChannel);
  });
}

bool HasChapters() { return !State().list.empty(); }

const std::vector<Chapter>& CurrentChapters() { return State().list; }

bool NextChapter() {
  const std::vector<Chapter>& list = State().list;
  if (list.empty() || !Playback().outputChannel) return false;
  const double position = CurrentPositionSeconds();
  for (size_t i = 0; i < list.size(); ++i) {
    // Relies on ascending starts: the first match is then the nearest chapter ahead. Past the last
    // one nothing is sought or spoken and the result is false.
    if (list[i].start > position + kNextChapterMargin) {
      SeekTo(list[i].start);
      Announce(i);
      return true;
    }
  }
  return false;
}

bool PreviousChapter() {
  const std::vector<Chapter>& list = State().list;
  if (list.empty() || !Playback().outputChannel) return false;
  const double position = CurrentPositionSeconds();
  std::optional<size_t> current;
  for (size_t i = 0; i < list.size(); ++i) {
    // There is no break, so the last chapter starting at or before the position remains. Before
    // the first chapter `current` stays unset, and playback returns to zero without speech.
    if (list[i].start <= position) current = i;
  }
  if (!current) {
    SeekTo(0.0);
    return true;
  }
  const size_t i = *current;
  if (position > list[i].start + kRestartChapterWindow) {
    SeekTo(list[i].start);
    Announce(i);
  } else if (i > 0) {
    SeekTo(list[i - 1].start);
    Announce(i - 1);
  } else {
    SeekTo(0.0);
    Speak(Tr("Beginning"));
  }
  return true;
}

}  // namespace sonavik
