#pragma once
// The rules behind the Podcasts dialog that need no window: the line an episode shows in the
// episodes list (with what the listener has heard of it), the line of a subscription and of a
// directory result, marking episodes heard or new, moving a subscription and what is said
// about it, the question asked before unsubscribing, and the lines of the list of items in
// progress. The move and the marking call the database store, so they run on the GUI
// thread; the rest is pure. Texts are UTF-8.
#include <string>
#include <string_view>
#include <vector>

#include "podcasts/DirectorySearch.h"
#include "podcasts/Feed.h"
#include "storage/Database.h"

namespace sonavik {

// The title; then " (05 Mar 2024)" cut from an RFC 822 publication date (the 11 characters
// that start two after its comma, when the date runs more than 12 past the comma); then,
// when the description has any text once its markup is stripped, " - " and that text, cut to
// 147 characters and "..." when longer than 150. Line breaks and tabs inside the text show as
// spaces, so every line stays one row.
std::string EpisodeLine(const Episode& episode);
// The same line with `state` (when not empty) right after the date, so a screen reader says
// it with the title: "Title (05 Mar 2024), new - description".
std::string EpisodeLine(const Episode& episode, const std::string& state);

// The key an episode is stored under: its guid, or its enclosure URL when it has none.
std::string EpisodeKey(const Episode& episode);
// The episodes of a feed as the database records them, in feed order.
std::vector<FeedEpisode> FeedEpisodesOf(const std::vector<Episode>& episodes);

// Translated "12 minutes left" for `seconds` still to play, rounded to whole minutes and at
// least one; empty for 0 or less.
std::string TimeLeftText(double seconds);
// What an episode line says of the episode: "new", "heard", "in progress, 12 minutes left"
// (the time left from the stored length, else the feed's duration; without either only "in
// progress"); empty for an episode of the back catalogue never played. Translated.
std::string EpisodeStateText(const StoredEpisode& episode);

// A subscription's line: its name, and ", 3 new" when it has new episodes.
std::string SubscriptionLine(const std::string& name, int newCount);

// Ctrl+Space in the episodes list: marks `keys` of the feed heard, or new when every one of
// them is heard already (`states` holds their states, in the same order). Returns what is
// said ("Marked as heard" / "Marked as new", translated), or empty when `keys` is empty.
std::string ToggleHeard(const std::string& feedUrl, const std::vector<std::string>& keys,
                        const std::vector<EpisodeState>& states);

// A line of the list of items in progress: the episode's title, else the file name without
// its extension (the last part of an address), then ", 42 minutes left" when the length is
// known.
std::string InProgressLine(const InProgressItem& item);

// A directory result's line: the name, and " - " and the artist when there is one.
std::string SearchResultLine(const PodcastSearchResult& result);

// Moves subscription `index` one place up or down and stores the whole order. Returns its new
// index, or -1 when there is no such place or the order could not be stored (the list is
// then unchanged).
int MoveSubscription(std::vector<PodcastSubscription>& list, int index, bool up);

// What is said after a move put subscription `index` where it is: its name and " moved to
// top" when it is first, else its name, " moved below " and the name of the one above it.
std::string SubscriptionMoveAnnouncement(const std::vector<PodcastSubscription>& list, int index);

// The question before unsubscribing: translated "Unsubscribe from " and the name in quotes.
std::string UnsubscribeQuestion(const std::string& name);

}  // namespace sonavik
