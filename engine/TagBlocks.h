#pragma once
// Building the key=value tag lists that ChannelGetTags returns: zero-terminated strings,
// the list ended by an empty string.
#include <string>
#include <vector>

struct AVDictionary;

namespace sonavik::audio {

class TagListBuilder {
 public:
  void Add(const std::string& key, const std::string& value);
  // Every entry of an FFmpeg dictionary, keys as the file stores them.
  void AddDictionary(const AVDictionary* dictionary);
  // CHAPTERnnn=HH:MM:SS.mmm and CHAPTERnnnNAME=title (Vorbis chapter comments).
  void AddChapter(int number, double seconds, const std::string& title);
  bool Empty() const { return list_.empty(); }
  std::string Finish() const { return list_ + '\0'; }

 private:
  std::string list_;
};

// "Name: value" lines as a list (header blocks of byte sources). Lines holding zero bytes
// are cut there.
std::string HeaderList(const std::vector<std::string>& lines);

}  // namespace sonavik::audio
