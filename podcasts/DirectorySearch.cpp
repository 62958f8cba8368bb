/*
 * Asks the podcast directory for a query and picks the results out of the answer by plain text
 * search, without building a JSON tree. The parser steps from one "collectionName" key to the
 * next, reads the name after it and looks for feed address and artist in a window of text around
 * that key. An answer without the key gives an empty list, which the search reports as false.
 */
#include "podcasts/DirectorySearch.h"

#include "radio/Scanners.h"
#include "storage/HttpFetch.h"
#include "storage/Services.h"

namespace sonavik {

namespace {

constexpr std::size_t kWindowBefore = 500;
constexpr std::size_t kWindowAfter = 1000;

// The text between the first two double quotes after the first ":" that follows `at`.
std::string QuotedAfterColon(std::string_view text, std::size_t at) {
  const std::size_t colon = text.find(':', at);
  if (colon == std::string_view::npos) return {};
  const std::size_t open = text.find('"', colon + 1);
  if (open == std::string_view::npos) return {};
  const std::size_t close = text.find('"', open + 1);
  if (close == std::string_view::npos) return {};
  return std::string(text.substr(open + 1, close - open - 1));
}

std::string ValueInWindow(std::string_view window, std::string_view key) {
  const std::size_t at = window.find(key);
  return at == std::string_view::npos ? std::string() : QuotedAfterColon(window, at + key.size());
}

}  // namespace

std::vector<PodcastSearchResult> ParsePodcastSearch(std::string_view answer) {
  static constexpr std::string_view kName = "\"collectionName\"";
  std::vector<PodcastSearchResult> results;
  for (std::size_t at = answer.find(kName); at != std::string_view::npos; at = answer.find(kName, at + 1)) {
    PodcastSearchResult result;
    result.name = QuotedAfterColon(answer, at + kName.size());
    // The subtraction is unsigned, so a key near the start is clamped to 0 instead of wrapping. A
    // key at 120 gives the window 0 to 1120, one at 800 gives 300 to 1800; substr shortens a
    // window that runs past the end.
    const std::size_t from = at < kWindowBefore ? 0 : at - kWindowBefore;
    const std::string_view window = answer.substr(from, at + kWindowAfter - from);
    result.feedUrl = ValueInWindow(window, "\"feedUrl\"");
    result.artist = ValueInWindow(window, "\"artistName\"");
    if (!result.name.empty() && !result.feedUrl.empty()) results.push_back(std::move(result));
  }
  return results;
}

bool SearchPodcasts(const std::string& query, std::vector<PodcastSearchResult>& results) {
  const std::string url = ServiceBase(Service::ITunesSearch) + "/search?term=" + UrlEncode(query) +
                          "&media=podcast&limit=25";
  results = ParsePodcastSearch(HttpGetWithReport(url));
  return !results.empty();
}

}  // namespace sonavik
