#include "playback/TagLookup.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/Utf.h"
#include "playback/engine/AudioEngine.h"

namespace sonavik {

namespace {

bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::uint32_t Byte(const std::string& s, size_t i) { return static_cast<unsigned char>(s[i]); }

std::uint32_t BigEndian32(const std::string& s, size_t at) {
  return Byte(s, at) << 24 | Byte(s, at + 1) << 16 | Byte(s, at + 2) << 8 | Byte(s, at + 3);
}

std::uint32_t Synchsafe32(const std::string& s, size_t at) {
  return (Byte(s, at) & 0x7F) << 21 | (Byte(s, at + 1) & 0x7F) << 14 | (Byte(s, at + 2) & 0x7F) << 7 |
         (Byte(s, at + 3) & 0x7F);
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-16 code units from `data` until a zero unit; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const std::string& data, bool bigEndian) {
  std::string out;
  const size_t units = data.size() / 2;
  for (size_t i = 0; i < units; ++i) {
    auto unit = [&](size_t k) {
      const std::uint32_t a = Byte(data, 2 * k), b = Byte(data, 2 * k + 1);
      return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    std::uint32_t cp = unit(i);
    if (cp == 0) break;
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

std::string UpToZero(const std::string& data) { return data.substr(0, data.find('\0')); }

// Skips the zero-ended description of a comment frame (one zero byte, or a zero pair in the
// UTF-16 encodings).
size_t SkipDescription(const std::string& body, int encoding) {
  if (encoding == 0 || encoding == 3) {
    const size_t zero = body.find('\0');
    return zero == std::string::npos ? body.size() : zero + 1;
  }
  for (size_t i = 0; i + 1 < body.size(); i += 2) {
    if (body[i] == 0 && body[i + 1] == 0) return i + 2;
  }
  return body.size();
}

std::string DecodeFrameText(const std::string& frame, bool comment) {
  if (frame.size() < 2) return {};
  const int encoding = static_cast<unsigned char>(frame[0]);
  std::string body = frame.substr(1);
  if (comment) {
    body = body.size() > 3 ? body.substr(3) : std::string();
    body = body.substr(std::min(body.size(), SkipDescription(body, encoding)));
  }
  switch (encoding) {
    case 0: {
      std::string out;
      for (char c : UpToZero(body)) AppendUtf8(out, static_cast<unsigned char>(c));
      return out;
    }
    case 1: {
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

std::string ListValue(const std::string& list, const std::string& key) {
  size_t at = 0;
  while (at < list.size()) {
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

std::string Id3v2FrameText(const std::string& tag, const std::string& frameId) {
  if (tag.size() < 10 || tag.compare(0, 3, "ID3") != 0 || frameId.size() != 4) return {};
  const int version = static_cast<unsigned char>(tag[3]);
  const size_t end = std::min<size_t>(tag.size(), 10 + static_cast<size_t>(Synchsafe32(tag, 6)));
  size_t at = 10;
  if (Byte(tag, 5) & 0x40) {
    if (tag.size() < 14) return {};
    at = 14 + static_cast<size_t>(BigEndian32(tag, 10));
  }
  while (at + 10 <= end) {
    if (tag[at] == 0) break;  // padding
    const size_t size = version >= 4 ? Synchsafe32(tag, at + 4) : BigEndian32(tag, at + 4);
    if (size == 0 || size > end - at - 10) break;
    if (tag.compare(at, 4, frameId) == 0) return DecodeFrameText(tag.substr(at + 10, size), frameId == "COMM");
    at += 10 + size;
  }
  return {};
}

Id3v1Names ParseId3v1Names(const std::string& block) {
  if (block.size() < 128 || block.compare(0, 3, "TAG") != 0) return {};
  return {TrimTrailingSpaces(UpToZero(block.substr(3, 30))), TrimTrailingSpaces(UpToZero(block.substr(33, 30)))};
}

std::string LookupTag(std::uint32_t channel, const std::string& name) {
  if (!channel) return {};
  using audio::TagType;
  static const TagType kLists[] = {TagType::Ogg, TagType::Ape,      TagType::Mp4,
                                   TagType::Wma, TagType::RiffInfo, TagType::MediaFoundation};
  for (TagType type : kLists) {
    std::string value = ListValue(audio::ChannelGetTags(channel, type), name);
    if (!value.empty()) return value;
  }
  if (const char* frame = FrameIdFor(name)) return Id3v2FrameText(audio::ChannelGetTags(channel, TagType::Id3v2), frame);
  return {};
}

}  // namespace sonavik
