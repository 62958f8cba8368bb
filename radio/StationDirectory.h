#pragma once
// Station directories: searches in Radio Browser, TuneIn and iHeartRadio, the country list, and
// the resolution of a result to a stream address (through playlist files, up to three levels).
//
// Threads: every function here may run on any thread. Searches, the country fetch and the
// resolution block their caller on the network (HttpGetText), so the dialog calls them on a
// worker thread and hands the result to the GUI thread. Service addresses come from the
// [Services] section of the settings file (storage/Services.h).
// Texts are UTF-8.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sonavik {

// Where a result came from, and so how its stream address is found.
enum class StationKind : std::int32_t {
  RadioBrowser = 0,  // `url` is played directly (or through a playlist file)
  TuneIn = 1,        // `url` is a resolver address answering with stream addresses
  IHeartRadio = 2,   // the streams come from a station lookup by `stationId`
};

struct StationResult {
  std::string name;
  std::string url;        // stream or playlist address; empty for iHeartRadio
  std::string stationId;  // iHeartRadio station id; empty otherwise
  std::string detail;     // country, TuneIn subtext, or "city, state"
  std::string codec;      // Radio Browser codec (not shown)
  std::int32_t bitrate = 0;  // kbit/s, 0 when not given
  StationKind kind = StationKind::RadioBrowser;
};

struct StreamChoice {
  std::string url;
  std::string label;
};

// Each clears `results` first and returns whether it holds at least one result. An empty
// country means any country. Network failures and unexpected answers give no results.
bool SearchRadioBrowser(const std::string& query, const std::string& country,
                        std::vector<StationResult>& results);
bool SearchTuneIn(const std::string& query, std::vector<StationResult>& results);
bool SearchIHeartRadio(const std::string& query, std::vector<StationResult>& results);

// The results list's line: name, " (detail)" when there is a detail, " [128k]" when the
// bitrate is known.
std::string StationResultLine(const StationResult& result);

// Country names of the Radio Browser directory, most stations first; empty on failure.
std::vector<std::string> FetchCountryList();

// Stream addresses of a TuneIn or iHeartRadio result, playlist addresses resolved.
std::vector<StreamChoice> ResolveStreamChoices(const StationResult& result);
// The stream address of a Radio Browser result (its playlist resolved when it is one).
std::string ResolveStationUrl(const StationResult& result);

// Playlist files met while resolving.
bool IsPlaylistUrl(const std::string& url);
std::string ResolvePlaylistUrl(const std::string& url);
std::string FirstStreamInPlaylist(const std::string& text);
// At most 1000 choices, as the station import reads at most 1000 entries of a list: PLS
// entries 1 to 1000 (up to the first number missing), or the first 1000 addresses of an M3U.
std::vector<StreamChoice> AllStreamsInPlaylist(const std::string& text);

// What each search and lookup makes of an answer, without the network (the functions above
// fetch, then call these). Each appends at most 1000 results to `results`. JSON answers are
// read with storage/JsonReader.h (escapes decoded; an answer that is no JSON gives nothing):
// Radio Browser stations and countries are the objects of the answer with a "name" (and a
// "url_resolved" or "url"); iHeartRadio stations are the elements of "hits", else of
// "stations". TuneIn stations are the outlines of type "audio", each read from its own tag.
void ParseRadioBrowserAnswer(std::string_view answer, std::vector<StationResult>& results);
void ParseTuneInAnswer(std::string_view answer, std::vector<StationResult>& results);
void ParseIHeartRadioAnswer(std::string_view answer, std::vector<StationResult>& results);
std::vector<std::string> ParseCountryList(std::string_view answer);
// The stream addresses of an iHeartRadio station lookup, in the order of preference, each
// once; playlist addresses are not resolved here.
std::vector<StreamChoice> ParseIHeartRadioStreams(std::string_view answer);

}  // namespace sonavik
