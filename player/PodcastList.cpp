/*
 * Builds the lines and announcements for podcast episodes, subscriptions and items in progress,
 * and passes heard marks and new orders on to be stored. An episode line is joined from the title,
 * a date cut from the feed's text, a state text given by the caller and a cleaned description.
 * TimeLeftText words the remaining time both for an episode's state and for the list of items in
 * progress. No state is kept here between calls.
 */
#include "player/PodcastList.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "i18n/Translate.h"
#include "platform/Utf.h"
#include "player/ListOrder.h"

namespace sonavik {

namespace {

// Both limits count UTF-16 units, so an emoji stored as a surrogate pair takes two. 147 units plus
// "..." make exactly the 150 that may be shown uncut.
constexpr size_t kShownDescriptionUnits = 150;
constexpr size_t kCutDescriptionUnits = 147;

// Copies the text once from left to right and does not search inserted text again, so a
// replacement may contain the searched word. `from` must not be empty: it would match at the same
// place without end.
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
  // Entities are decoded after the tags are gone, so "&lt;b&gt;" survives as the visible text
  // "<b>". A non-breaking space becomes a plain one before the trim below, which then removes it
  // at the start of the text.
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

std::string EpisodeLine(const Episode& episode) { return EpisodeLine(episode, {}); }

std::string EpisodeLine(const Episode& episode, const std::string& state) {
  std::string line = episode.title;
  const std::u16string date = Utf8ToUtf16(episode.pubDate);
  const size_t comma = date.find(u',');
  // The size test guarantees that all 11 units exist. In "Tue, 05 Mar 2024 10:00:00 GMT" the comma
  // is at 3, so the cut starts at 5 and gives "05 Mar 2024". A date without a comma is left out.
  if (comma != std::u16string::npos && date.size() > comma + 12) {
    line += " (" + Utf16ToUtf8(date.substr(comma + 2, 11)) + ")";
  }
  if (!state.empty()) line += ", " + state;
  if (!episode.description.empty()) {
    const std::string summary = DescriptionSummary(episode.description);
    // A description of nothing but tags and blanks has an empty summary, and the line then gets no
    // dangling " - ".
    if (!summary.empty()) line += " - " + summary;
  }
  return line;
}

std::string EpisodeKey(const Episode& episode) { return episode.guid.empty() ? episode.enclosureUrl : episode.guid; }

std::vector<FeedEpisode> FeedEpisodesOf(const std::vector<Episode>& episodes) {
  std::vector<FeedEpisode> list;
  list.reserve(episodes.size());
  for (const Episode& episode : episodes) {
    list.push_back({EpisodeKey(episode), episode.enclosureUrl, episode.title, episode.duration});
  }
  return list;
}

std::string TimeLeftText(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0.0) return {};
  // The cap of 1e9 seconds keeps the result near 16.7 million minutes, which fits the int used
  // below. 20 seconds round to 0 and are raised to 1; 90 seconds round to 2.
  const long minutes = std::max(1L, std::lround(std::min(seconds, 1e9) / 60.0));
  if (minutes == 1) return Tr("1 minute left");
  char text[160];
  // The translation serves as the format string, so it must keep its single %d. Text beyond 159
  // bytes is cut.
  std::snprintf(text, sizeof text, Tr("%d minutes left").c_str(), static_cast<int>(minutes));
  return text;
}

std::string EpisodeStateText(const StoredEpisode& episode) {
  switch (episode.state) {
    case EpisodeState::New: return Tr("new");
    case EpisodeState::Heard: return Tr("heard");
    case EpisodeState::InProgress: {
      const double length = episode.length > 0.0 ? episode.length : episode.duration;
      // A position at or past the length leaves no time to name, so the result is "in progress"
      // alone.
      const std::string left = length > episode.position ? TimeLeftText(length - episode.position) : std::string();
      return left.empty() ? Tr("in progress") : Tr("in progress") + ", " + left;
    }
    case EpisodeState::Known: break;
  }
  return {};
}

std::string SubscriptionLine(const std::string& name, int newCount) {
  if (newCount <= 0) return name;
  if (newCount == 1) return name + ", " + Tr("1 new");
  char text[160];
  std::snprintf(text, sizeof text, Tr("%d new").c_str(), newCount);
  return name + ", " + text;
}

std::string ToggleHeard(const std::string& feedUrl, const std::vector<std::string>& keys,
                        const std::vector<EpisodeState>& states) {
  if (keys.empty()) return {};
  // One episode not yet heard is enough to mark the whole selection heard. Calling again with the
  // updated states then marks them all new.
  const bool allHeard =
      std::all_of(states.begin(), states.end(), [](EpisodeState s) { return s == EpisodeState::Heard; });
  const EpisodeState target = allHeard ? EpisodeState::New : EpisodeState::Heard;
  for (const std::string& key : keys) SetEpisodeState(feedUrl, key, target);
  return allHeard ? Tr("Marked as new") : Tr("Marked as heard");
}

std::string InProgressLine(const InProgressItem& item) {
  std::string name = item.title;
  if (name.empty()) {
    std::string_view path = item.path;
    // The query or fragment goes first, so a slash or dot inside it cannot be taken for part of
    // the name: "shows/ep12.mp3?v=1.5" gives "ep12".
    path = path.substr(0, path.find_first_of("?#"));
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.find_last_of('/');
    std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = file.rfind('.');
    // A dot in first place does not start an extension, so ".mp3" stays whole instead of leaving
    // an empty name.
    if (dot != std::string_view::npos && dot > 0) file = file.substr(0, dot);
    name = file.empty() ? item.path : std::string(file);
  }
  const std::string left = item.length > item.position ? TimeLeftText(item.length - item.position) : std::string();
  return left.empty() ? name : name + ", " + left;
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
  // The translated text ends with the opening quote and only the closing one is added here, so a
  // translation must keep it.
  return Tr("Unsubscribe from \"") + name + "\"?";
}

}  // namespace sonavik
