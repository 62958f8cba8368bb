#pragma once
// Tag values of an open channel, read on demand from the engine's raw tag blocks (nothing is
// cached). GUI thread; pure text functions below may run anywhere.
//
// LookupTag tries, in order, the key=value lists (Ogg, APE, MP4, WMA, RIFF INFO, then the
// generic container list; the key compared without regard to case), then the ID3v2 frame the
// name maps to (TITLE TIT2, ARTIST TPE1, ALBUM TALB, YEAR TYER, DATE TDRC, TRACK and
// TRACKNUMBER TRCK, GENRE TCON, COMMENT COMM). Every read of an ID3v2 block is bounded by
// the block, the tag size and the frame size.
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

// The value of `key` in a list of zero-terminated "key=value" strings ended by an empty one.
std::string ListValue(const std::string& list, const std::string& key);
// The decoded text of the first frame `frameId` (4 characters) of an ID3v2 tag block.
std::string Id3v2FrameText(const std::string& tag, const std::string& frameId);

}  // namespace sonavik
