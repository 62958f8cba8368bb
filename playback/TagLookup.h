#pragma once
// Tag values of an open channel, read on demand from the engine's raw tag blocks (nothing is
// cached). GUI thread; pure text functions below may run anywhere.
//
// LookupTag tries, in order, the key=value lists (Ogg, APE, MP4, WMA, RIFF INFO, then the
// generic container list; the key compared without regard to case), then the ID3v2 frame the
// name maps to (TITLE TIT2, ARTIST TPE1, ALBUM TALB, YEAR TYER, DATE TDRC, TRACK and
// TRACKNUMBER TRCK, GENRE TCON, COMMENT COMM), then for a station its stream title (TITLE,
// ARTIST) and its icy-name (TITLE) and icy-genre (GENRE) headers. Every read of an ID3v2
// block is bounded by the block, the tag size and the frame size.
#include <cstdint>
#include <string>

namespace sonavik {

// The first non-empty value of `name` on `channel`, UTF-8; empty when absent.
std::string LookupTag(std::uint32_t channel, const std::string& name);

// The text fields of an ID3v1 block (128 bytes starting with "TAG"); empty when the block is
// not one. Title and artist end at their first zero byte; trailing spaces are removed.
struct Id3v1Names {
  std::string title;
  std::string artist;
};
Id3v1Names ParseId3v1Names(const std::string& block);

// Every field of an ID3v1 block (128 bytes starting with "TAG"). Text fields end at their
// first zero byte or their full length; title, artist and year also lose trailing spaces.
// The comment is 28 bytes when byte 125 is zero and byte 126 is not: byte 126 is then the
// track number.
struct Id3v1Tag {
  bool present = false;
  std::string title;
  std::string artist;
  std::string album;
  std::string year;
  std::string comment;
  int track = 0;   // 0 when the block holds none
  int genre = -1;  // the genre byte (0-255); -1 without a block
};
Id3v1Tag ParseId3v1(const std::string& block);
// The standard name of ID3v1 genre 0 ("Blues") to 79 ("Hard Rock"); empty for any other.
std::string Id3v1GenreName(int index);

// The value of header `name` in a header list (zero-terminated strings, each of one or more
// lines): the first line starting with the name (any case) and ":" gives the text after the
// colon, leading spaces removed, up to a line break or the end. Empty when absent.
std::string HeaderValue(const std::string& headers, const std::string& name);

// A station's song title. `meta` is the metadata block ("StreamTitle='...';", or the
// StreamTitle="..." form); the value is split into artist and title (the " - text=\"...\"",
// title="..." / artist="..." and "artist - title" forms).
struct StreamTitleParts {
  std::string value;   // the raw StreamTitle value; empty when the block holds none
  std::string artist;
  std::string title;
};
StreamTitleParts ParseStreamTitle(const std::string& meta);
// "artist - title" when both are known, the title alone, else the raw value.
std::string StreamTitleText(const StreamTitleParts& parts);
// The stream title of `channel`'s current metadata; empty when it sends none.
std::string ChannelStreamTitle(std::uint32_t channel);
// A header of `channel`'s ICY header list, else of its HTTP header list; empty when absent.
std::string ChannelHeader(std::uint32_t channel, const std::string& name);
// The "icy-br" header as kbps; 0 when absent or not a number.
int StreamBitrateHeader(std::uint32_t channel);

// The value of `key` in a list of zero-terminated "key=value" strings ended by an empty one.
std::string ListValue(const std::string& list, const std::string& key);
// The decoded text of the first frame `frameId` (4 characters) of an ID3v2 tag block.
std::string Id3v2FrameText(const std::string& tag, const std::string& frameId);
// The value of the first TXXX frame whose description is `description` (any case).
std::string Id3v2UserText(const std::string& tag, const std::string& description);

}  // namespace sonavik
