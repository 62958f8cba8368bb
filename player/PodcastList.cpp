#include "player/PodcastList.h"

#include <utility>

#include "i18n/Translate.h"
#include "platform/Utf.h"
#include "player/ListOrder.h"

namespace sonavik {

namespace {

constexpr size_t kShownDescriptionUnits = 150;
constexpr size_t kCutDescriptionUnits = 147;

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  for (size_t found = text.find(from); found != std::string::npos; found = text.find(from, at)) {
    out.append(text, at, found - at);
    out += to;
    at = found + from.size();
  }
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

// The description with every "<...>" removed (an unclosed "<" stops the removal there).
std::string WithoutMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find('<', at);
    if (open == std::string_view::npos) break;
    const size_t close = text.find('>', open);
    if (close == std::string_view::npos) break;
    out.append(text.substr(at, open - at));
    at = close + 1;
  }
  out.append(text.substr(at));
  return out;
}

std::string DescriptionSummary(std::string_view description) {
  std::string text = WithoutMarkup(description);
  ReplaceAll(text, "&nbsp;", " ");
  static constexpr std::string_view kEntities[][2] = {
      {"&amp;", "&"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}};
  for (const auto& entity : kEntities) ReplaceAll(text, entity[0], entity[1]);
  const size_t start = text.find_first_not_of(" \n\r\t");
  if (start == std::string::npos) return {};
  text.erase(0, start);
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  if (Utf8ToUtf16(text).size() > kShownDescriptionUnits) {
    text = TruncateUtf16Units(text, kCutDescriptionUnits) + "...";
  }
  return text;
}

}  // namespace

std::string EpisodeLine(const Episode& episode) {
  std::string line = episode.title;
  const std::u16string date = Utf8ToUtf16(episode.pubDate);
  const size_t comma = date.find(u',');
  if (comma != std::u16string::npos && date.size() > comma + 12) {
    line += " (" + Utf16ToUtf8(date.substr(comma + 2, 11)) + ")";
  }
  if (!episode.description.empty()) {
    const std::string summary = DescriptionSummary(episode.description);
    if (!summary.empty()) line += " - " + summary;
  }
  return line;
}

std::string SearchResultLine(const PodcastSearchResult& result) {
  if (result.artist.empty()) return result.name;
  return result.name + " - " + result.artist;
}

int MoveSubscription(std::vector<PodcastSubscription>& list, int index, bool up) {
  return MoveListEntry(list, index, up, SavePodcastSubscriptionOrder);
}

std::string SubscriptionMoveAnnouncement(const std::vector<PodcastSubscription>& list, int index) {
  return MovedAnnouncement(list, index);
}

std::string UnsubscribeQuestion(const std::string& name) {
  return Tr("Unsubscribe from \"") + name + "\"?";
}

}  // namespace sonavik
