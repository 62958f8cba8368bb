#pragma once
// YouTube search: the result record, the search state the dialog shows, searching through
// the Data API (when an API key is set) or yt-dlp, listing a playlist, recognising links,
// paging, and the text of a result row.
//
// Threads: the search state belongs to the GUI thread. SearchYouTube and ListPlaylist take
// what they need as arguments, so the background Load More runs them on a worker with a
// copy of the state (YouTubePageRequest). The pure helpers run on any thread.
#include <string>
#include <string_view>
#include <vector>

namespace sonavik {

struct YouTubeResult {
  std::string videoId;   // never empty in a stored result
  std::string title;     // never empty in a stored result
  std::string channel;   // may be empty
  std::string duration;  // "3:45"; empty for API results
};

struct YouTubeSearchState {
  std::vector<YouTubeResult> results;  // the dialog's rows, in order
  std::string lastQuery;
  std::string nextPageToken;  // empty: nothing more; the API's token, or "ytdlp"
  bool playlistMode = false;
  std::string playlistId;
  int ytdlpResultCount = 0;   // size of the last yt-dlp result window
};
inline constexpr const char* kYtdlpPageToken = "ytdlp";
inline constexpr int kYtdlpPageSize = 50;

// GUI thread.
YouTubeSearchState& YouTubeSearch();
// Start-up and exit: clears results, paging, lastQuery and playlistId.
void ResetYouTubeSearchState();

// ---- pure helpers (any thread) ----------------------------------------------------------------
// Letters, digits, "-", ".", "_", "~" stay; every other UTF-8 byte becomes %XX.
std::string PercentEncode(std::string_view text);
// "title - channel [duration]" with the empty parts left out.
std::string FormatResultRow(const YouTubeResult& result);
// Seconds as "m:ss" or "h:mm:ss" (yt-dlp's duration when it gives no duration_string).
std::string DurationText(double seconds);

// A pasted link: a playlist (list=), a channel (/channel/ or "/@"), a video (v=) or a short
// link (short-link host + "/"). False when none, or no id was found.
bool ParseYouTubeUrl(std::string_view text, std::string& id, bool& isPlaylist, bool& isChannel);
// The text names the YouTube web or short-link host (compared case-sensitively).
bool IsYouTubeLink(std::string_view text);

// One JSON object per line of yt-dlp output (lines that are not one are skipped): the id
// from "id", "video_id" or "display_id", the title from "title" or "fulltitle", the channel
// from "channel", "uploader", "uploader_id" or "channel_id" (the first non-empty string of
// each), the duration from "duration_string", else "duration" as text or as seconds. Entries
// without id or title are skipped. Escapes are decoded; line breaks and other control
// characters become spaces.
std::vector<YouTubeResult> ParseYtdlpEntries(std::string_view output);
// The items of a Data API search answer (videoId, snippet's title and channelTitle, texts on
// one line as above), and its nextPageToken (empty when absent). False when no item is complete.
bool ParseApiAnswer(std::string_view answer, std::vector<YouTubeResult>& results, std::string& nextToken);

// ---- searching (any thread; blocking) ---------------------------------------------------------
// What a page of results needs to know of the state; taken by value so a worker can own it.
struct YouTubePageRequest {
  std::string query;
  std::string pageToken;         // "" for the first page
  int ytdlpResultCount = 0;      // the window of the previous yt-dlp page
  std::vector<std::string> shownIds;  // ids already listed (de-duplication of yt-dlp pages)
  std::string apiKey;
  bool playlist = false;         // list `playlistId` again instead of searching
  std::string playlistId;
};
struct YouTubePage {
  bool ok = false;
  std::vector<YouTubeResult> results;
  std::string nextToken;
  int ytdlpResultCount = 0;  // the window to remember for the next page
  bool viaApi = false;
};
YouTubePage SearchYouTube(const YouTubePageRequest& request);
bool SearchWithApi(const std::string& query, const std::string& apiKey, const std::string& pageToken,
                   std::vector<YouTubeResult>& results, std::string& nextToken);
bool SearchWithYtdlp(const std::string& query, std::vector<YouTubeResult>& results, int count);
// A playlist comes in one piece: nextToken is always cleared.
bool ListPlaylist(const std::string& listId, std::vector<YouTubeResult>& results, std::string& nextToken);

// ---- the dialog's actions on the state (GUI thread) -------------------------------------------
enum class SubmitOutcome {
  Nothing,         // empty text
  PlaylistLoaded,  // the list holds the playlist's entries (maybe none)
  PlayVideo,       // a single video link: play `videoId`
  Searched,        // a search succeeded; the list holds the results
  SearchFailed,    // nothing found or the search failed
};
struct SubmitResult {
  SubmitOutcome outcome = SubmitOutcome::Nothing;
  std::string videoId;
};
// The first step of a search: records lastQuery, clears the results and paging (and sets
// the playlist mode for a playlist link), and says what is to be done with the text.
struct QueryPlan {
  enum Kind { Nothing, Playlist, Video, Search } kind = Nothing;
  std::string videoId;          // Video
  YouTubePageRequest request;   // Playlist and Search: run it with SearchYouTube (any thread)
};
QueryPlan PlanQuery(const std::string& text);
// The first page (or the playlist) arrived: it becomes the list.
void ApplyFirstPage(const YouTubePage& page);
// PlanQuery, SearchYouTube and ApplyFirstPage in one go on the calling (GUI) thread.
// The caller says "Searching" before and the outcome after.
SubmitResult SubmitQuery(const std::string& text);
// The request of the next page as the state stands (GUI thread).
YouTubePageRequest NextPageRequest();
// Applies a further page: takes its token and appends its results. Returns how many came.
int ApplyNextPage(const YouTubePage& page);
// The Load More button: the next page on the calling thread; -1 when there is none to load.
int LoadMoreNow();

}  // namespace sonavik
