#pragma once
// The podcast directory search: a query sent to the directory's search service (its base
// address is the ITunesSearch key of [Services]) and the podcasts found in its JSON answer,
// read by literal key scanning.
//
// Threads: SearchPodcasts blocks for the whole request (worker thread);
// ParsePodcastSearch is pure. Texts are UTF-8.
#include <string>
#include <string_view>
#include <vector>

namespace sonavik {

struct PodcastSearchResult {
  std::string name;
  std::string feedUrl;
  std::string imageUrl;  // left empty by the search
  std::string artist;
};

// Up to 25 podcasts for `query`; false when none were found or the request failed.
bool SearchPodcasts(const std::string& query, std::vector<PodcastSearchResult>& results);

// The results of an answer: for each "collectionName", the feed URL and artist found in the
// text from 500 characters before it to 1000 characters after its start. A result needs a
// name and a feed URL. Escapes are not decoded.
std::vector<PodcastSearchResult> ParsePodcastSearch(std::string_view answer);

}  // namespace sonavik
