#include "engine/TagBlocks.h"

#include <algorithm>
#include <cstdio>

#include "engine/FfmpegLibrary.h"

namespace sonavik::audio {
namespace {

constexpr double kMaxChapterSeconds = 1e12;

}  // namespace

void TagListBuilder::Add(const std::string& key, const std::string& value) {
  std::string entry = key + "=" + value;
  entry = entry.substr(0, entry.find('\0'));
  if (entry.size() <= key.size()) return;  // an empty key or value has no place in the list
  list_ += entry;
  list_ += '\0';
}

void TagListBuilder::AddDictionary(const AVDictionary* dictionary) {
  if (!dictionary) return;  // a dictionary exists only once FFmpeg is loaded
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = Av().av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    if (entry->key && entry->value && *entry->key) Add(entry->key, entry->value);
  }
}

void TagListBuilder::AddChapter(int number, double seconds, const std::string& title) {
  // Start times come from the file: one that is not a number counts as 0, and a huge one is
  // held where the milliseconds still fit.
  if (!(seconds >= 0)) seconds = 0;
  seconds = std::min(seconds, kMaxChapterSeconds);
  auto millis = static_cast<long long>(seconds * 1000.0 + 0.5);
  char key[32];
  char time[48];
  std::snprintf(key, sizeof key, "CHAPTER%03d", number);
  std::snprintf(time, sizeof time, "%02lld:%02lld:%02lld.%03lld", millis / 3600000, millis / 60000 % 60,
                millis / 1000 % 60, millis % 1000);
  Add(key, time);
  if (!title.empty()) Add(std::string(key) + "NAME", title);
}

std::string HeaderList(const std::vector<std::string>& lines) {
  std::string list;
  for (const std::string& line : lines) {
    std::string cut = line.substr(0, line.find('\0'));
    if (cut.empty()) continue;
    list += cut;
    list += '\0';
  }
  if (list.empty()) return {};
  return list + '\0';
}

}  // namespace sonavik::audio
