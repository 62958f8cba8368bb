#pragma once
// The rules behind the Podcasts dialog that need no window: the line an episode shows in the
// episodes list, the line of a directory result, moving a subscription and what is said
// about it, and the question asked before unsubscribing. The move calls the database store,
// so it runs on the GUI thread; the rest is pure. Texts are UTF-8.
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
