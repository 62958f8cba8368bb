/*
 * Turns the engine's raw tag blocks and header lists into readable text. The parsing functions
 * work on plain strings and give an empty result when a block is malformed or lacks the item. The
 * functions that take a channel fetch the block anew on each call and pass it to those parsers.
 * ListValue, HeaderValue and ParseStreamTitle return the bytes as they stand, so the channel
 * functions make them valid UTF-8 on the way out, while ID3v2 text is converted by the encoding
 * its frame states.
 */
#include "playback/TagLookup.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/AudioEngine.h"
#include "platform/Utf.h"

namespace sonavik {

namespace {

// The sizes are compared first because this form of std::equal reads b for as long as a runs. The
// casts keep bytes above 127 from reaching tolower as negative numbers.
bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Without the cast a byte such as 0xFE could extend its sign and fill the upper bits of the
// numbers put together below. The index must lie inside the string.
std::uint32_t Byte(const std::string& s, size_t i) { return static_cast<unsigned char>(s[i]); }

// Needs four bytes from `at`, which the callers check. The bytes 00 00 01 02 give 258.
std::uint32_t BigEndian32(const std::string& s, size_t at) {
  return Byte(s, at) << 24 | Byte(s, at + 1) << 16 | Byte(s, at + 2) << 8 | Byte(s, at + 3);
}

// Each byte carries seven bits, so the bytes 00 00 02 01 give 2 * 128 + 1 = 257. The result stays
// below 2^28.
std::uint32_t Synchsafe32(const std::string& s, size_t at) {
  return (Byte(s, at) & 0x7F) << 21 | (Byte(s, at + 1) & 0x7F) << 14 | (Byte(s, at + 2) & 0x7F) << 7 |
         (Byte(s, at + 3) & 0x7F);
}

// UTF-16 code units from `data` until a zero unit; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const std::string& data, bool bigEndian) {
  std::string out;
  // An odd byte at the end belongs to no unit and is ignored.
  const size_t units = data.size() / 2;
  for (size_t i = 0; i < units; ++i) {
    auto unit = [&](size_t k) {
      const std::uint32_t a = Byte(data, 2 * k), b = Byte(data, 2 * k + 1);
      return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    std::uint32_t cp = unit(i);
    if (cp == 0) break;
    // A high and a low surrogate join into one code point: D83D DE00 gives 0x10000 + 0xF400 +
    // 0x200 = 0x1F600. The second unit is then stepped over, or it would be read again as an
    // unpaired one.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

// Without a zero byte, find gives npos and substr keeps the whole string.
std::string UpToZero(const std::string& data) { return data.substr(0, data.find('\0')); }

// Skips the zero-ended description of a comment frame (one zero byte, or a zero pair in the
// UTF-16 encodings).
size_t SkipDescription(const std::string& body, int encoding) {
  if (encoding == 0 || encoding == 3) {
    const size_t zero = body.find('\0');
    return zero == std::string::npos ? body.size() : zero + 1;
  }
  // Steps by whole units, so the zero bytes in 41 00 00 42 do not count as an end: they belong to
  // two different characters. With no zero pair the whole body is description and no text is left.
  for (size_t i = 0; i + 1 < body.size(); i += 2) {
    if (body[i] == 0 && body[i + 1] == 0) return i + 2;
  }
  return body.size();
}

// The first byte of the frame names the encoding and the rest is the text. A comment frame holds a
// language code and a description before its text, and both are removed here. A frame without at
// least one byte after the encoding, or with an unknown encoding, gives an empty string.
std::string DecodeFrameText(const std::string& frame, bool comment) {
  if (frame.size() < 2) return {};
  const int encoding = static_cast<unsigned char>(frame[0]);
  std::string body = frame.substr(1);
  if (comment) {
    // Three bytes of language code come before the description.
    body = body.size() > 3 ? body.substr(3) : std::string();
    body = body.substr(std::min(body.size(), SkipDescription(body, encoding)));
  }
  switch (encoding) {
    case 0: {
      std::string out;
      // In this encoding a byte is its own code point, so 0xE9 becomes the two UTF-8 bytes of
      // U+00E9.
      for (char c : UpToZero(body)) AppendUtf8(out, static_cast<unsigned char>(c));
      return out;
    }
    case 1: {
      // The byte order mark FE FF selects big-endian, and FF FE leaves the little-endian default.
      // The mark is taken off so that it does not show up as a character.
      bool bigEndian = false;
      if (body.size() >= 2) {
        bigEndian = Byte(body, 0) == 0xFE && Byte(body, 1) == 0xFF;
        body = body.substr(2);
      }
      return Utf16ToUtf8(body, bigEndian);
    }
    case 2: return Utf16ToUtf8(body, true);
    case 3: return MakeValidUtf8(UpToZero(body));
    default: return {};
  }
}

// Null means the name has no ID3v2 frame, and LookupTag then passes over that block.
const char* FrameIdFor(const std::string& name) {
  static const std::pair<const char*, const char*> kMap[] = {
      {"TITLE", "TIT2"}, {"ARTIST", "TPE1"},      {"ALBUM", "TALB"}, {"YEAR", "TYER"},   {"DATE", "TDRC"},
      {"TRACK", "TRCK"}, {"TRACKNUMBER", "TRCK"}, {"GENRE", "TCON"}, {"COMMENT", "COMM"}};
  for (const auto& [key, id] : kMap) {
    if (EqualNoCase(name, key)) return id;
  }
  return nullptr;
}

std::string TrimTrailingSpaces(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

// The first entry with the key wins, even if its value is empty. For the key TITLE,
// "Title=So=What" gives "So=What", since only the equals sign right after the key divides the
// entry.
std::string ListValue(const std::string& list, const std::string& key) {
  size_t at = 0;
  while (at < list.size()) {
    // A last entry without its closing zero byte is still read, up to the end of the list.
    const size_t end = std::min(list.find('\0', at), list.size());
    if (end == at) break;  // the empty string ends the list
    const std::string entry = list.substr(at, end - at);
    if (entry.size() > key.size() && entry[key.size()] == '=' && EqualNoCase(entry.substr(0, key.size()), key)) {
      return entry.substr(key.size() + 1);
    }
    at = end + 1;
  }
  return {};
}

namespace {

// Calls `visit(at, size)` for each frame body of an ID3v2 tag block, in order, until it
// returns true; every frame lies inside the block and the tag's declared size.
template <typename Visit>
void ForEachId3v2Frame(const std::string& tag, Visit visit) {
  if (tag.size() < 10 || tag.compare(0, 3, "ID3") != 0) return;
  const int version = static_cast<unsigned char>(tag[3]);
  // The declared size leaves out the ten header bytes, hence the addition. A block cut short ends
  // the walk earlier: with 2000 bytes declared and 1500 present, `end` is 1500.
  const size_t end = std::min<size_t>(tag.size(), 10 + static_cast<size_t>(Synchsafe32(tag, 6)));
  size_t at = 10;
  if (Byte(tag, 5) & 0x40) {
    if (tag.size() < 14) return;
    // The frames follow the extended header. Its size leaves out its own four bytes in
    // version 3; in version 4 it is synchsafe and counts the whole header.
    at = version >= 4 ? 10 + static_cast<size_t>(Synchsafe32(tag, 10)) : 14 + static_cast<size_t>(BigEndian32(tag, 10));
  }
  while (at + 10 <= end) {
    if (tag[at] == 0) break;  // padding
    // Version 4 stores frame sizes with seven bits to a byte, earlier versions with eight: 00 00
    // 02 01 is 257 in the first and 513 in the second.
    const size_t size = version >= 4 ? Synchsafe32(tag, at + 4) : BigEndian32(tag, at + 4);
    // The loop condition guarantees at + 10 <= end, so the subtraction cannot wrap. With `end` at
    // 100 and a frame at 60, a body of up to 30 bytes is accepted; a larger one ends the walk.
    if (size == 0 || size > end - at - 10) break;
    // `at` is the start of the frame's ten-byte header, where its ID stands. Visitors add 10 to
    // reach the body.
    if (visit(at, size)) return;
    at += 10 + size;
  }
}

}  // namespace

// The search ends at the first frame with this ID, even when its text decodes to nothing. An ID of
// another length is turned down, since four characters are compared.
std::string Id3v2FrameText(const std::string& tag, const std::string& frameId) {
  if (frameId.size() != 4) return {};
  std::string text;
  ForEachId3v2Frame(tag, [&](size_t at, size_t size) {
    if (tag.compare(at, 4, frameId) != 0) return false;
    text = DecodeFrameText(tag.substr(at + 10, size), frameId == "COMM");
    return true;
  });
  return text;
}

std::string Id3v2UserText(const std::string& tag, const std::string& description) {
  std::string text;
  ForEachId3v2Frame(tag, [&](size_t at, size_t size) {
    if (tag.compare(at, 4, "TXXX") != 0 || size < 2) return false;
    // The description and the value are two zero-ended texts of the frame's encoding:
    // decoding the frame gives the description, decoding it after the description the value.
    const std::string frame = tag.substr(at + 10, size);
    if (!EqualNoCase(DecodeFrameText(frame, false), description)) return false;
    const int encoding = static_cast<unsigned char>(frame[0]);
    std::string body = frame.substr(1);
    const size_t skip = SkipDescription(body, encoding);
    // The encoding byte goes back in front because DecodeFrameText reads it from there. In
    // encoding 1 the value's own byte order mark then follows it, as the decoder expects.
    text = DecodeFrameText(frame.substr(0, 1) + body.substr(std::min(body.size(), skip)), false);
    return true;
  });
  return text;
}

Id3v1Names ParseId3v1Names(const std::string& block) {
  const Id3v1Tag tag = ParseId3v1(block);
  return {tag.title, tag.artist};
}

Id3v1Tag ParseId3v1(const std::string& block) {
  Id3v1Tag tag;
  // A block that fails this test gives the default tag: not present, no track, genre -1.
  if (block.size() < 128 || block.compare(0, 3, "TAG") != 0) return tag;
  tag.present = true;
  tag.title = TrimTrailingSpaces(UpToZero(block.substr(3, 30)));
  tag.artist = TrimTrailingSpaces(UpToZero(block.substr(33, 30)));
  tag.album = UpToZero(block.substr(63, 30));
  tag.year = TrimTrailingSpaces(UpToZero(block.substr(93, 4)));
  // Bytes 125 and 126 are the last two of the 30 comment bytes. A comment that fills them has text
  // in byte 125, so its last letter is not taken for a track number.
  const bool hasTrack = block[125] == 0 && block[126] != 0;
  tag.comment = UpToZero(block.substr(97, hasTrack ? 28 : 30));
  if (hasTrack) tag.track = static_cast<int>(Byte(block, 126));
  tag.genre = static_cast<int>(Byte(block, 127));
  // The fields are 8-bit text of no stated encoding: keep them readable as UTF-8.
  for (std::string* field : {&tag.title, &tag.artist, &tag.album, &tag.year, &tag.comment}) {
    *field = MakeValidUtf8(*field);
  }
  return tag;
}

std::string Id3v1GenreName(int index) {
  static const char* const kGenres[80] = {
      "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
      "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
      "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal",
      "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip",
      "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop",
      "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk",
      "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk",
      "Jungle", "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi",
      "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock"};
  // The bounds also cover -1, which stands for no block, and genre bytes from 80 to 255.
  return index >= 0 && index < 80 ? kGenres[index] : std::string();
}

std::string HeaderValue(const std::string& headers, const std::string& name) {
  size_t at = 0;
  while (at < headers.size()) {
    const size_t end = std::min(headers.find('\0', at), headers.size());
    if (end == at) break;  // the empty string ends the list
    for (size_t line = at; line < end;) {
      size_t lineEnd = headers.find('\n', line);
      // A line never reaches past its own string, even when the next line break lies in a later
      // one.
      if (lineEnd == std::string::npos || lineEnd > end) lineEnd = end;
      // For "icy-br: 128" and the name icy-br the colon is at offset 6; the space after it is
      // skipped and "128" remains. The length test keeps the colon lookup inside the line.
      if (lineEnd - line > name.size() && headers[line + name.size()] == ':' &&
          EqualNoCase(headers.substr(line, name.size()), name)) {
        size_t from = line + name.size() + 1;
        while (from < lineEnd && headers[from] == ' ') ++from;
        size_t to = from;
        while (to < lineEnd && headers[to] != '\r') ++to;
        return headers.substr(from, to - from);
      }
      line = lineEnd + 1;
    }
    at = end + 1;
  }
  return {};
}

// Takes the raw value out of its quotes first, then divides it into artist and title. Without a
// StreamTitle all three parts stay empty.
StreamTitleParts ParseStreamTitle(const std::string& meta) {
  StreamTitleParts parts;
  const std::string quoted = "StreamTitle='";
  const std::string doubled = "StreamTitle=\"";
  if (const size_t start = meta.find(quoted); start != std::string::npos) {
    const size_t from = start + quoted.size();
    // The end is a quote followed by a semicolon, so the apostrophe in "Don't Stop" does not cut
    // the title. If that pair is missing, the value runs to the end of the block, less one closing
    // quote.
    size_t end = meta.find("';", from);
    if (end == std::string::npos) {
      end = meta.size();
      if (end > from && meta[end - 1] == '\'') --end;
    }
    parts.value = meta.substr(from, end - from);
  } else if (const size_t at = meta.find(doubled); at != std::string::npos) {
    const size_t from = at + doubled.size();
    const size_t end = std::min(meta.find('"', from), meta.size());
    parts.value = meta.substr(from, end - from);
  } else {
    return parts;
  }
  const std::string& value = parts.value;
  // The text between `marker` (which ends with a double quote) and the next double quote.
  auto quotedAfter = [&value](size_t markerEnd) {
    const size_t end = std::min(value.find('"', markerEnd), value.size());
    return value.substr(markerEnd, end - markerEnd);
  };
  // The value Artist - text="Song" gives the artist "Artist" and the title "Song". The offsets 9,
  // 7 and 8 used below are the lengths of the markers.
  if (const size_t text = value.find(" - text=\""); text != std::string::npos) {
    parts.artist = value.substr(0, text);
    parts.title = quotedAfter(text + 9);
  } else if (const size_t title = value.find("title=\""); title != std::string::npos) {
    parts.title = quotedAfter(title + 7);
    if (const size_t artist = value.find("artist=\""); artist != std::string::npos) {
      parts.artist = quotedAfter(artist + 8);
    }
  }
  // Also reached when the attributes were there but empty. The first dash divides, so "A - B - C"
  // gives the artist "A" and the title "B - C"; without a dash the whole value is the title.
  if (parts.artist.empty() && parts.title.empty()) {
    if (const size_t dash = value.find(" - "); dash != std::string::npos) {
      parts.artist = value.substr(0, dash);
      parts.title = value.substr(dash + 3);
    } else {
      parts.title = value;
    }
  }
  return parts;
}

std::string StreamTitleText(const StreamTitleParts& parts) {
  if (!parts.artist.empty() && !parts.title.empty()) return parts.artist + " - " + parts.title;
  if (!parts.title.empty()) return parts.title;
  return parts.value;
}

std::string ChannelStreamTitle(std::uint32_t channel) {
  if (!channel) return {};
  return MakeValidUtf8(StreamTitleText(ParseStreamTitle(audio::ChannelGetTags(channel, audio::TagType::Meta))));
}

std::string ChannelHeader(std::uint32_t channel, const std::string& name) {
  if (!channel) return {};
  std::string value = HeaderValue(audio::ChannelGetTags(channel, audio::TagType::Icy), name);
  if (value.empty()) value = HeaderValue(audio::ChannelGetTags(channel, audio::TagType::Http), name);
  return MakeValidUtf8(value);
}

int StreamBitrateHeader(std::uint32_t channel) {
  const std::string value = ChannelHeader(channel, "icy-br");
  int kbps = 0;
  for (char c : value) {
    // Reading stops at the first character that is not a digit, so "128, 64" gives 128. The limit
    // is tested before multiplying, which keeps the result at 1000009 or less and clear of
    // overflow.
    if (c < '0' || c > '9' || kbps > 100000) break;
    kbps = kbps * 10 + (c - '0');
  }
  return kbps;
}

std::string LookupTag(std::uint32_t channel, const std::string& name) {
  if (!channel) return {};
  using audio::TagType;
  static const TagType kLists[] = {TagType::Ogg, TagType::Ape,      TagType::Mp4,
                                   TagType::Wma, TagType::RiffInfo, TagType::MediaFoundation};
  for (TagType type : kLists) {
    std::string value = ListValue(audio::ChannelGetTags(channel, type), name);
    // Lists are UTF-8 by their formats, but files written by careless taggers hold other
    // 8-bit text: keep it readable rather than have the whole value dropped later.
    if (!value.empty()) return MakeValidUtf8(value);
  }
  if (const char* frame = FrameIdFor(name)) {
    std::string value = Id3v2FrameText(audio::ChannelGetTags(channel, TagType::Id3v2), frame);
    if (!value.empty()) return value;
  }
  const bool title = EqualNoCase(name, "TITLE");
  const bool genre = EqualNoCase(name, "GENRE");
  // A list of ICY headers marks the channel as a station, and only then is its stream title
  // consulted.
  const std::string icy = audio::ChannelGetTags(channel, TagType::Icy);
  if (!icy.empty()) {
    if (title || EqualNoCase(name, "ARTIST")) {
      const StreamTitleParts parts = ParseStreamTitle(audio::ChannelGetTags(channel, TagType::Meta));
      const std::string& part = title ? parts.title : parts.artist;
      if (!part.empty()) return MakeValidUtf8(part);
    }
    if (title || genre) {
      // The station's name serves as title only after the stream title gave none.
      std::string value = HeaderValue(icy, title ? "icy-name" : "icy-genre");
      if (!value.empty()) return MakeValidUtf8(value);
    }
  }
  // Some servers send the same headers in the plain HTTP list, so that is the last place tried.
  if (title || genre) {
    return MakeValidUtf8(HeaderValue(audio::ChannelGetTags(channel, TagType::Http), title ? "icy-name" : "icy-genre"));
  }
  return {};
}

}  // namespace sonavik
