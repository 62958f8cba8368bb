/*
 * Turns typed text into YouTube results and keeps the list that later pages are added to.
 * PlanQuery resets the shared state and decides whether the text is a video, a playlist or a
 * search; SearchYouTube does the blocking work from its request alone; ApplyFirstPage or
 * ApplyNextPage then writes the page into the state. The page token steers paging: empty ends it,
 * the yt-dlp marker asks for a larger window, and another value goes back to the Data API. A
 * request must be applied to the state it was made from, because the page itself does not say
 * which query it answers.
 */
#include "youtube/Search.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <unordered_set>

#include "platform/Log.h"
#include "storage/HttpFetch.h"
#include "storage/JsonReader.h"
#include "storage/Services.h"
#include "storage/Settings.h"
#include "youtube/Ytdlp.h"

namespace sonavik {

namespace {

constexpr int kApiPageSize = 25;

// Has no lock of its own: the functions that read or write it rely on being called from one
// thread.
YouTubeSearchState searchState;

// The domain part of a service host that links are recognised by: "www.youtube.com" is
// recognised as "youtube.com", so "m." and "music." links count too.
std::string LinkDomain(Service service) {
  std::string host = ServiceHost(service);
  if (host.rfind("www.", 0) == 0) host.erase(0, 4);
  return host;
}

// The text from `from` up to the first of `stops` (or the end).
std::string_view TakeUntil(std::string_view text, size_t from, std::string_view stops) {
  // substr throws when the start lies past the end, so that case is answered here; a start exactly
  // at the end gives an empty text.
  if (from > text.size()) return {};
  const size_t end = text.find_first_of(stops, from);
  // TakeUntil("v=abc&t=5", 2, "&# ") finds "&" at 5 and returns the 3 characters "abc".
  return text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
}

// A text shown on one row: line breaks and other control characters become spaces.
std::string OneLine(std::string text) {
  for (char& c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative; without the cast they would
    // count as control characters and be blanked.
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return text;
}

// The first of the string members `keys` of `object` that is not empty, on one line.
std::string FirstString(const JsonValue& object, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    std::string value = OneLine(JsonString(object, key));
    if (!value.empty()) return value;
  }
  return {};
}

// Both parsers store through here, which keeps the rule that a listed result has an id and a
// title; de-duplication and rows depend on it.
bool AppendIfComplete(std::vector<YouTubeResult>& results, YouTubeResult result) {
  if (result.videoId.empty() || result.title.empty()) return false;
  results.push_back(std::move(result));
  return true;
}

}  // namespace

YouTubeSearchState& YouTubeSearch() { return searchState; }

void ResetYouTubeSearchState() {
  // The old temporary-folder cleanup is left out: a fixed name in the shared temporary
  // folder could be anyone's.
  searchState.results.clear();
  searchState.nextPageToken.clear();
  searchState.lastQuery.clear();
  searchState.playlistId.clear();
  searchState.playlistMode = false;
  searchState.ytdlpResultCount = 0;
}

// ---- pure helpers -----------------------------------------------------------------------------

std::string PercentEncode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Worst case: each byte grows to the three characters of %XX.
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // isalnum needs a non-negative value and follows the locale; the test against 128 makes
    // non-ASCII bytes go to the escape branch even if the locale calls them letters.
    if (std::isalnum(byte) && byte < 128) {
      out.push_back(c);
    } else if (c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      // The high four bits come first: a space (0x20) gives "%20", and the two UTF-8 bytes of "é"
      // give "%C3%A9".
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 15]);
    }
  }
  return out;
}

std::string FormatResultRow(const YouTubeResult& result) {
  std::string row = result.title;
  if (!result.channel.empty()) row += " - " + result.channel;
  if (!result.duration.empty()) row += " [" + result.duration + "]";
  return row;
}

std::string DurationText(double seconds) {
  // Written as a negation so that NaN is refused too. The upper bound keeps the value within a
  // 32-bit long.
  if (!(seconds >= 0) || seconds > 1e7) return {};
  // Rounded down first, so 59.9 seconds shows as 0:59 and not 1:00.
  const long total = std::lround(std::floor(seconds));
  char text[32];
  if (total >= 3600) {
    // 3725 seconds: 3725 / 3600 = 1, 62 % 60 = 2 and 3725 % 60 = 5, giving "1:02:05".
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  }
  return text;
}

bool IsYouTubeLink(std::string_view text) {
  return text.find(LinkDomain(Service::YouTubeWeb)) != std::string_view::npos ||
         text.find(LinkDomain(Service::YouTubeShortLink)) != std::string_view::npos;
}

// The forms are tried in a fixed order and the first one present decides, even if its id turns out
// empty. A link with both "v=" and "list=" is therefore a playlist. The flags may be set when the
// result is false, so callers test the result first.
bool ParseYouTubeUrl(std::string_view text, std::string& id, bool& isPlaylist, bool& isChannel) {
  id.clear();
  isPlaylist = isChannel = false;
  if (text.size() >= 5) {
    if (const size_t at = text.find("list="); at != std::string_view::npos) {
      id = TakeUntil(text, at + 5, "&# ");
      isPlaylist = true;
      return !id.empty();
    }
  }
  const size_t channel = text.find("/channel/");
  const size_t handle = text.find("/@");
  if (channel != std::string_view::npos || handle != std::string_view::npos) {
    isChannel = true;
    // 9 and 2 are the lengths of "/channel/" and "/@"; "/@name/videos" gives "name". When both
    // forms occur, "/channel/" wins.
    id = channel != std::string_view::npos ? TakeUntil(text, channel + 9, "/?# ") : TakeUntil(text, handle + 2, "/?# ");
    return !id.empty();
  }
  if (const size_t at = text.find("v="); at != std::string_view::npos) {
    id = TakeUntil(text, at + 2, "&# ");
    return !id.empty();
  }
  const std::string shortPrefix = LinkDomain(Service::YouTubeShortLink) + "/";
  if (const size_t at = text.find(shortPrefix); at != std::string_view::npos) {
    // Stopping at "?" drops parameters such as a start time after the id.
    id = TakeUntil(text, at + shortPrefix.size(), "?# ");
    return !id.empty();
  }
  return false;
}

std::vector<YouTubeResult> ParseYtdlpEntries(std::string_view output) {
  std::vector<YouTubeResult> results;
  while (!output.empty()) {
    const size_t newline = output.find('\n');
    std::string_view line = output.substr(0, newline);
    // The rest moves past the newline before any `continue`, so a skipped line cannot stall the
    // loop; a last line without a newline leaves the rest empty.
    output = newline == std::string_view::npos ? std::string_view{} : output.substr(newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    JsonValue entry;
    // Messages of the tool share the pipe with the JSON, so the first character sorts them out
    // before the parser is tried.
    if (line.empty() || line[0] != '{' || !ReadJson(line, entry)) continue;
    YouTubeResult result;
    result.videoId = FirstString(entry, {"id", "video_id", "display_id"});
    result.title = FirstString(entry, {"title", "fulltitle"});
    result.channel = FirstString(entry, {"channel", "uploader", "uploader_id", "channel_id"});
    result.duration = FirstString(entry, {"duration_string", "duration"});
    double seconds = 0;
    // Reached when the duration gave no text: the number 225 becomes "3:45".
    if (result.duration.empty() && JsonNumber(entry, "duration", seconds)) result.duration = DurationText(seconds);
    AppendIfComplete(results, std::move(result));
  }
  return results;
}

// Appends to `results` without clearing them; SearchWithApi does that beforehand. The token is
// taken before the items are checked, so it can be set even when the answer is false.
bool ParseApiAnswer(std::string_view answer, std::vector<YouTubeResult>& results, std::string& nextToken) {
  nextToken.clear();
  JsonValue root;
  if (!ReadJson(answer, root)) return false;
  nextToken = JsonString(root, "nextPageToken");
  const JsonValue* items = JsonMember(root, "items");
  if (!items || !items->is_array()) return false;
  for (const JsonValue& item : *items) {
    YouTubeResult result;
    // {"id": {"kind": "youtube#video", "videoId": ...}}; found wherever the item holds it.
    const JsonValue* videoId = FindJsonMember(item, "videoId");
    if (videoId && videoId->is_string()) result.videoId = OneLine(videoId->get<std::string>());
    const JsonValue* snippet = JsonMember(item, "snippet");
    // Without a snippet object the texts are looked for in the item itself.
    const JsonValue& texts = snippet && snippet->is_object() ? *snippet : item;
    result.title = OneLine(JsonString(texts, "title"));
    result.channel = OneLine(JsonString(texts, "channelTitle"));
    AppendIfComplete(results, std::move(result));
  }
  // An answer without a usable item counts as a failure, which lets SearchYouTube turn to yt-dlp
  // for a first page.
  return !results.empty();
}

// ---- searching --------------------------------------------------------------------------------

bool SearchWithApi(const std::string& query, const std::string& apiKey, const std::string& pageToken,
                   std::vector<YouTubeResult>& results, std::string& nextToken) {
  // Cleared before the early returns, so a failed call leaves nothing of an earlier one behind.
  results.clear();
  nextToken.clear();
  if (apiKey.empty()) return false;
  // The key and the token are encoded like the query: a token comes from the server, and
  // neither may add parameters of its own to the request.
  std::string url = ServiceBase(Service::YouTubeDataApi) + "/youtube/v3/search?part=snippet&type=video&maxResults=" +
                    std::to_string(kApiPageSize) + "&q=" + PercentEncode(query) + "&key=" + PercentEncode(apiKey);
  if (!pageToken.empty()) url += "&pageToken=" + PercentEncode(pageToken);
  const std::string answer = HttpGetSecureText(url);
  if (answer.empty()) return false;
  return ParseApiAnswer(answer, results, nextToken);
}

// `count` is a total from the top of the results, not an offset, so a larger count repeats the
// earlier entries. The exit code is not seen here: success means that at least one entry could be
// parsed.
bool SearchWithYtdlp(const std::string& query, std::vector<YouTubeResult>& results, int count) {
  results.clear();
  const std::vector<std::string> args = SearchArgs(count, query);
  const std::string output = RunYtdlp(args, YtdlpJob::Search);
  LogFormat("YT", "yt-dlp search for %d results: %zu bytes of output", count, output.size());
  if (output.empty()) return false;
  // Short output is logged whole, so that an error message printed in place of results can be read
  // in the log.
  if (output.size() < 500) LogText("YT", "yt-dlp said: " + output);
  results = ParseYtdlpEntries(output);
  return !results.empty();
}

bool ListPlaylist(const std::string& listId, std::vector<YouTubeResult>& results, std::string& nextToken) {
  results.clear();
  nextToken.clear();
  const std::string id = SanitizeArgument(listId);
  // The id becomes part of a URL, so whatever is left after sanitizing must consist of id
  // characters only.
  if (!IsValidYouTubeId(id) || !IsYtdlpAvailable()) return false;
  const std::string output = RunYtdlp(PlaylistArgs(id), YtdlpJob::Search);
  if (output.empty()) return false;
  results = ParseYtdlpEntries(output);
  return !results.empty();
}

YouTubePage SearchYouTube(const YouTubePageRequest& request) {
  YouTubePage page;
  if (request.playlist) {
    page.ok = ListPlaylist(request.playlistId, page.results, page.nextToken);
    return page;
  }
  LogFormat("YT", "search: API key %s, yt-dlp %s", request.apiKey.empty() ? "no" : "yes",
            IsYtdlpAvailable() ? "yes" : "no");
  const bool firstPage = request.pageToken.empty();
  // The yt-dlp marker is no token of the API, so a list begun with yt-dlp goes on with yt-dlp even
  // if a key has been set since.
  if (!request.apiKey.empty() && (firstPage || request.pageToken != kYtdlpPageToken) &&
      SearchWithApi(request.query, request.apiKey, request.pageToken, page.results, page.nextToken)) {
    page.ok = page.viaApi = true;
    return page;
  }
  // A failed API answer may still have delivered a token; kept, it would send the next page of a
  // yt-dlp list to the API.
  page.results.clear();
  page.nextToken.clear();
  if (!IsYtdlpAvailable()) return page;
  if (firstPage) {
    if (!SearchWithYtdlp(request.query, page.results, kYtdlpPageSize)) return page;
    page.ytdlpResultCount = static_cast<int>(page.results.size());
    // A full window suggests that more exists; 49 entries or fewer mean the results are used up,
    // and the token stays empty.
    if (page.ytdlpResultCount >= kYtdlpPageSize) page.nextToken = kYtdlpPageToken;
    page.ok = !page.results.empty();
    return page;
  }
  if (request.pageToken != kYtdlpPageToken) return page;  // a further API page is not retried
  // yt-dlp is given no page position, so the search is repeated with a larger window and the known
  // entries are dropped: after 50 results it asks for 100.
  const int window = request.ytdlpResultCount + kYtdlpPageSize;
  std::vector<YouTubeResult> all;
  if (!SearchWithYtdlp(request.query, all, window)) return page;
  std::unordered_set<std::string> seen(request.shownIds.begin(), request.shownIds.end());
  for (YouTubeResult& result : all) {
    // insert reports true just for an id not met before, which also removes repeats within the new
    // window.
    if (seen.insert(result.videoId).second) page.results.push_back(std::move(result));
  }
  // The window asked for is remembered, not the number received: if 100 brought only 80, the next
  // request still asks for 150.
  page.ytdlpResultCount = window;
  if (!page.results.empty()) page.nextToken = kYtdlpPageToken;
  // Finding nothing new is the end of the list, not a failure; the empty token then stops the
  // paging.
  page.ok = true;
  return page;
}

// ---- the dialog's actions ---------------------------------------------------------------------

QueryPlan PlanQuery(const std::string& text) {
  QueryPlan plan;
  // Empty text returns before the state is touched, so the present list stays.
  if (text.empty()) return plan;
  YouTubeSearchState& s = searchState;
  s.lastQuery = text;
  s.results.clear();
  s.nextPageToken.clear();
  // playlistId may keep an old value; it is used only while the playlist mode is on.
  s.playlistMode = false;
  if (IsYouTubeLink(text)) {
    std::string id;
    bool isPlaylist = false;
    bool isChannel = false;
    const bool found = ParseYouTubeUrl(text, id, isPlaylist, isChannel);
    if (found && isPlaylist) {
      s.playlistMode = true;
      s.playlistId = id;
      plan.kind = QueryPlan::Playlist;
      plan.request.playlist = true;
      plan.request.playlistId = id;
      return plan;
    }
    // A channel link, or a link without an id, falls through and is searched for as ordinary text.
    if (found && !isChannel) {
      plan.kind = QueryPlan::Video;
      plan.videoId = id;
      return plan;
    }
  }
  plan.kind = QueryPlan::Search;
  plan.request.query = text;
  // The key is copied here, so SearchYouTube need not read the settings from a worker.
  plan.request.apiKey = Settings().apiKey;
  return plan;
}

void ApplyFirstPage(const YouTubePage& page) {
  YouTubeSearchState& s = searchState;
  // Taken over even when the page failed; its results are empty then, and so is the list.
  s.results = page.results;
  s.nextPageToken = page.nextToken;
  // The window matters to yt-dlp searches only, so playlists and API pages leave it alone.
  if (!s.playlistMode && !page.viaApi) s.ytdlpResultCount = page.ytdlpResultCount;
}

SubmitResult SubmitQuery(const std::string& text) {
  SubmitResult outcome;
  const QueryPlan plan = PlanQuery(text);
  switch (plan.kind) {
    case QueryPlan::Nothing: return outcome;
    case QueryPlan::Video:
      outcome.outcome = SubmitOutcome::PlayVideo;
      outcome.videoId = plan.videoId;
      return outcome;
    case QueryPlan::Playlist:
    case QueryPlan::Search: break;
  }
  const YouTubePage page = SearchYouTube(plan.request);
  ApplyFirstPage(page);
  if (plan.kind == QueryPlan::Playlist) {
    outcome.outcome = SubmitOutcome::PlaylistLoaded;
  } else {
    outcome.outcome = page.ok ? SubmitOutcome::Searched : SubmitOutcome::SearchFailed;
  }
  return outcome;
}

YouTubePageRequest NextPageRequest() {
  const YouTubeSearchState& s = searchState;
  YouTubePageRequest request;
  request.query = s.lastQuery;
  request.pageToken = s.nextPageToken;
  request.ytdlpResultCount = s.ytdlpResultCount;
  request.apiKey = Settings().apiKey;
  request.playlist = s.playlistMode;
  request.playlistId = s.playlistId;
  request.shownIds.reserve(s.results.size());
  for (const YouTubeResult& result : s.results) request.shownIds.push_back(result.videoId);
  return request;
}

int ApplyNextPage(const YouTubePage& page) {
  YouTubeSearchState& s = searchState;
  // A failed page carries an empty token, so taking it ends the paging until the next query.
  s.nextPageToken = page.nextToken;
  // A failed page reports a window of 0, which must not replace the size reached so far.
  if (page.ok && !page.viaApi && !s.playlistMode) s.ytdlpResultCount = page.ytdlpResultCount;
  s.results.insert(s.results.end(), page.results.begin(), page.results.end());
  return static_cast<int>(page.results.size());
}

int LoadMoreNow() {
  // -1 means nothing was requested, while 0 means a page was requested but added no rows.
  if (searchState.nextPageToken.empty()) return -1;
  return ApplyNextPage(SearchYouTube(NextPageRequest()));
}

}  // namespace sonavik
