#pragma once
// Podcast feeds: downloading an RSS feed and scanning it into the podcast's title and its
// episodes, reading an episode's chapter file (JSON), turning an HTML description into plain
// text, and the diagnostic report shown when a feed cannot be read.
//
// The feed is read by literal pattern scanning, not by an XML parser; the patterns decide
// which feeds work (see Feed.cpp). Every scan is linear in the size of the text: each item is
// looked at once and every look-up stays inside its item.
//
// Threads: the fetching functions (ParseFeed, LoadChapters) block the calling thread for the
// whole request and are meant for worker threads; everything else is pure and may run on
// any thread. Texts are UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "playback/Chapters.h"
#include "storage/HttpFetch.h"

namespace sonavik {

struct Episode {
  std::string title;
  std::string description;   // CDATA unwrapped and entities decoded; may hold HTML markup
  std::string enclosureUrl;  // the audio URL, entities decoded
  std::string pubDate;       // as written in the feed, not parsed
  std::int32_t duration = 0;  // seconds; 0 when absent or unreadable
  std::string guid;
  std::string chaptersUrl;  // the item's chapter file; empty when there is none
};

struct Feed {
  std::string title;  // the podcast's title; left as it was when the feed names none
  std::vector<Episode> episodes;
};

// Downloads `feedUrl` (user name and password answer an authentication challenge of that
// request only) and scans it. True when at least one episode was found. With a report, it
// receives the request's diagnostics and the item counts. An empty answer, an HTTP status of
// 400 or more, or an answer cut off at the feed size limit is a failure with no episodes.
bool ParseFeed(const std::string& feedUrl, const std::string& userName, const std::string& password,
               FetchReport* report, Feed& feed);

// The scan of ParseFeed on a text already downloaded. `feed.episodes` is replaced; with a
// report, its itemTags and episodesExtracted are set.
bool ParseFeedText(std::string_view text, Feed& feed, FetchReport* report = nullptr);

// The content of the first element of `text` whose name begins with `tag`, CDATA unwrapped
// and entities decoded. Empty when the element or its closing tag is missing.
std::string TagText(std::string_view text, std::string_view tag);

// The url attribute of the first <enclosure> element of an item (double or single quotes),
// entities decoded. Empty when there is none.
std::string EnclosureUrl(std::string_view item);

// The duration text of an item as seconds: "3600", "1:02:03", "45:30"; 0 when unreadable.
std::int32_t ParseDuration(std::string_view text);

// Decodes the character references of feed text in one left-to-right pass: the five XML
// entities, "&nbsp;" (a space) and numeric references of up to five digits whose value is
// 1-65535 (a value that is no character, such as a lone surrogate, gives U+FFFD). An
// escaped ampersand directly followed by another reference decodes that reference too, so
// "&amp;lt;" gives "<" as feeds written by double-escaping tools intend.
std::string DecodeEntities(std::string_view text);
// The same references, each decoded exactly once ("&amp;lt;" gives "&lt;"): for attribute
// values that must come back as they were written, such as OPML files.
std::string DecodeXmlEntities(std::string_view text);

// Chapter files: the most chapters kept from one file, and the largest file read (a real one
// holds a few hundred chapters in a few dozen KiB).
inline constexpr std::size_t kMaxChapters = 5000;
inline constexpr std::size_t kMaxChapterFileBytes = 4u << 20;

// Downloads a chapter file and reads it (ParseChapters). False, with no chapters, for an
// empty URL, a failed download or a file without chapters. The caller hands a successful
// list to the player with SetExternalChapters(episode.enclosureUrl, ...) on the GUI thread,
// so it applies to that episode only.
bool LoadChapters(const std::string& chaptersUrl, std::vector<Chapter>& chapters);

// GUI thread: hands `chapters` to the player as the chapter list of `episode`'s audio URL;
// they apply when exactly that URL opens next, and any other open drops them.
void UseEpisodeChapters(const Episode& episode, std::vector<Chapter> chapters);

// The objects of the "chapters" array of a JSON chapter file, in file order, at most
// kMaxChapters: startTime in seconds (0 when missing or not a number) and title (escapes
// decoded; empty when missing). None for a text that is not JSON, has no "chapters" array or
// is longer than kMaxChapterFileBytes.
std::vector<Chapter> ParseChapters(std::string_view json);

// An episode description for the description box: line breaks for <br>, </p> and </div>,
// other markup removed, common entities decoded, at most two line feeds in a row, and every
// line ended by CR LF.
std::string DescriptionToPlainText(std::string_view text);

// The report shown when a feed cannot be read: URL (with any password in it masked), HTTP
// status, network error, bytes received, item counts and the start of the answer. Lines end
// with CR LF.
std::string FeedDiagnostics(const std::string& feedUrl, const FetchReport& report);

}  // namespace sonavik
