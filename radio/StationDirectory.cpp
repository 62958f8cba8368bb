#include "radio/StationDirectory.h"

#include <algorithm>
#include <charconv>

#include "radio/Scanners.h"
#include "storage/HttpFetch.h"
#include "storage/Services.h"

namespace sonavik {

namespace {

constexpr const char* kJsonHeader = "Accept: application/json\r\n";
// A playlist may name another playlist; the third one found is played as it is.
constexpr int kPlaylistLevels = 3;

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A playlist line: leading spaces and tabs, trailing spaces, tabs and carriage returns removed.
std::string_view TrimLine(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// Calls `visit` with every line of `text` (split at line feeds), trimmed as TrimLine does;
// stops when it returns false.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (!visit(TrimLine(text.substr(start, end - start)))) return;
    start = end + 1;
  }
}

// The text after `key` in `text` (found in `lower`, its lower-case copy of the same length)
// up to the end of its line, trimmed of spaces and tabs; `found` tells whether the key occurs.
std::string_view ValueAfter(std::string_view text, std::string_view lower, std::string_view key, bool& found) {
  const std::size_t at = lower.find(key);
  found = at != std::string_view::npos;
  if (!found) return {};
  const std::size_t start = at + key.size();
  const std::size_t end = text.find_first_of("\r\n", start);
  return TrimBlanks(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

// The three entities the directory writes in attribute values, decoded in one pass.
std::string DecodeAttributeEntities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      const std::string_view rest = text.substr(i);
      if (StartsWith(rest, "&amp;")) {
        out += '&';
        i += 4;
        continue;
      }
      if (StartsWith(rest, "&apos;")) {
        out += '\'';
        i += 5;
        continue;
      }
      if (StartsWith(rest, "&quot;")) {
        out += '"';
        i += 5;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Decimal value as atoi reads it (0 when there are no digits).
std::int32_t ParseDecimalInt(std::string_view text) {
  text = TrimBlanks(text);
  std::int32_t value = 0;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

void DropPlaylistsAndRepeats(std::vector<StreamChoice>& choices) {
  std::vector<StreamChoice> kept;
  for (StreamChoice& choice : choices) {
    if (IsPlaylistUrl(choice.url)) continue;
    const bool seen = std::any_of(kept.begin(), kept.end(), [&](const StreamChoice& k) { return k.url == choice.url; });
    if (!seen) kept.push_back(std::move(choice));
  }
  choices = std::move(kept);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Answers

void ParseRadioBrowserAnswer(std::string_view answer, std::vector<StationResult>& results) {
  std::size_t from = 0;
  while (from < answer.size()) {
    const std::string_view object = NextJsonObject(answer, from);
    if (object.empty()) break;
    StationResult result;
    result.name = JsonString(object, "name");
    result.url = JsonString(object, "url_resolved");
    if (result.url.empty()) result.url = JsonString(object, "url");
    if (result.name.empty() || result.url.empty()) continue;
    result.detail = JsonString(object, "country");
    result.codec = JsonString(object, "codec");
    result.bitrate = JsonInt(object, "bitrate");
    result.kind = StationKind::RadioBrowser;
    results.push_back(std::move(result));
  }
}

void ParseTuneInAnswer(std::string_view answer, std::vector<StationResult>& results) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t start = answer.find("<outline", from);
    if (start == std::string_view::npos) break;
    std::size_t endAt = answer.find("/>", start);
    if (endAt == std::string_view::npos) endAt = answer.find("</outline>", start);
    if (endAt == std::string_view::npos) break;
    const std::string_view element = answer.substr(start, endAt + 2 - start);
    from = endAt + 1;
    if (element.find("type=\"audio\"") == std::string_view::npos) continue;
    StationResult result;
    result.name = DecodeAttributeEntities(XmlAttribute(element, "text"));
    // The resolver address carries its query with "&amp;" between the keys.
    result.url = DecodeAttributeEntities(XmlAttribute(element, "URL"));
    if (result.name.empty() || result.url.empty()) continue;
    result.detail = DecodeAttributeEntities(XmlAttribute(element, "subtext"));
    result.bitrate = ParseDecimalInt(XmlAttribute(element, "bitrate"));
    result.kind = StationKind::TuneIn;
    results.push_back(std::move(result));
  }
}

void ParseIHeartRadioAnswer(std::string_view answer, std::vector<StationResult>& results) {
  std::size_t open = std::string_view::npos;
  if (const std::size_t hits = answer.find("\"hits\""); hits != std::string_view::npos) {
    open = answer.find('[', hits);
  } else if (const std::size_t stations = answer.find("\"stations\""); stations != std::string_view::npos) {
    const std::size_t found = answer.find("\"results\"", stations);
    open = answer.find('[', found != std::string_view::npos ? found : stations);
  }
  if (open == std::string_view::npos) return;
  const std::string_view array = JsonArrayAt(answer, open);
  // The stations are the elements of the array; objects nested in a station (its genres,
  // markets, logos) are not stations of their own.
  std::size_t from = 1;
  while (from < array.size()) {
    std::size_t at = from;
    const std::string_view object = NextJsonObject(array, at);
    if (object.empty()) break;
    from = static_cast<std::size_t>(object.data() - array.data()) + object.size();
    StationResult result;
    result.name = JsonString(object, "name");
    if (result.name.empty()) result.name = JsonString(object, "description");
    result.stationId = JsonValue(object, "id");
    const std::string city = JsonString(object, "city");
    const std::string state = JsonString(object, "state");
    result.detail = city.empty() ? state : state.empty() ? city : city + ", " + state;
    const std::string callLetters = JsonString(object, "callLetters");
    if (!callLetters.empty() && result.name.find(callLetters) == std::string::npos) {
      result.name = callLetters + " - " + result.name;
    }
    result.kind = StationKind::IHeartRadio;
    if (result.name.empty() || result.stationId.empty()) continue;
    results.push_back(std::move(result));
  }
}

std::vector<std::string> ParseCountryList(std::string_view answer) {
  std::vector<std::string> countries;
  std::size_t from = 0;
  while (from < answer.size()) {
    const std::string_view object = NextJsonObject(answer, from);
    if (object.empty()) break;
    std::string name = JsonString(object, "name");
    if (!name.empty()) countries.push_back(std::move(name));
  }
  return countries;
}

std::vector<StreamChoice> ParseIHeartRadioStreams(std::string_view answer) {
  static constexpr std::pair<const char*, const char*> kStreams[] = {
      {"shoutcast_stream", "Shoutcast"}, {"secure_shoutcast_stream", "Shoutcast (Secure)"},
      {"pls_stream", "PLS"},             {"hls_stream", "HLS"},
      {"stw_stream", "STW"},             {"flv_stream", "FLV"},
      {"secure_pls_stream", "PLS (Secure)"}, {"secure_hls_stream", "HLS (Secure)"},
  };
  std::vector<StreamChoice> choices;
  const std::size_t streams = answer.find("\"streams\"");
  if (streams == std::string_view::npos) return choices;
  const std::string_view rest = answer.substr(streams);
  for (const auto& [key, label] : kStreams) {
    std::string url = JsonString(rest, key);
    if (url.empty()) continue;
    const bool seen = std::any_of(choices.begin(), choices.end(), [&](const StreamChoice& c) { return c.url == url; });
    if (!seen) choices.push_back({std::move(url), label});
  }
  return choices;
}

// ---------------------------------------------------------------------------------------------
// Searches

bool SearchRadioBrowser(const std::string& query, const std::string& country, std::vector<StationResult>& results) {
  results.clear();
  std::string url = ServiceBase(Service::RadioBrowser) + "/json/stations/search?limit=100&hidebroken=true";
  if (!query.empty()) url += "&name=" + UrlEncode(query);
  if (!country.empty()) url += "&country=" + UrlEncode(country);
  if (!country.empty() && query.empty()) url += "&order=clickcount&reverse=true";
  ParseRadioBrowserAnswer(HttpGetText(url), results);
  return !results.empty();
}

bool SearchTuneIn(const std::string& query, std::vector<StationResult>& results) {
  results.clear();
  ParseTuneInAnswer(HttpGetText(ServiceBase(Service::TuneIn) + "/Search.ashx?query=" + UrlEncode(query)), results);
  return !results.empty();
}

bool SearchIHeartRadio(const std::string& query, std::vector<StationResult>& results) {
  results.clear();
  const std::string base = ServiceBase(Service::IHeartRadio);
  std::string answer =
      HttpGetText(base + "/api/v2/content/liveStations?countryCode=US&limit=20&q=" + UrlEncode(query), kJsonHeader);
  if (answer.find("\"hits\"") == std::string::npos) {
    answer = HttpGetText(base + "/api/v3/search/all?keywords=" + UrlEncode(query) + "&startIndex=0&maxRows=20",
                         kJsonHeader);
  }
  ParseIHeartRadioAnswer(answer, results);
  return !results.empty();
}

std::string StationResultLine(const StationResult& result) {
  std::string line = result.name;
  if (!result.detail.empty()) line += " (" + result.detail + ")";
  if (result.bitrate > 0) line += " [" + std::to_string(result.bitrate) + "k]";
  return line;
}

std::vector<std::string> FetchCountryList() {
  return ParseCountryList(
      HttpGetText(ServiceBase(Service::RadioBrowser) + "/json/countries?hidebroken=true&order=stationcount&reverse=true"));
}

// ---------------------------------------------------------------------------------------------
// Stream resolution

bool IsPlaylistUrl(const std::string& url) {
  std::string lower = LowerAscii(url);
  if (const std::size_t query = lower.find('?'); query != std::string::npos) lower.resize(query);
  return (lower.size() >= 5 && (EndsWith(lower, ".m3u") || EndsWith(lower, ".pls"))) ||
         (lower.size() >= 6 && EndsWith(lower, ".m3u8"));
}

std::string FirstStreamInPlaylist(const std::string& text) {
  const std::string lower = LowerAscii(text);
  if (lower.find("[playlist]") != std::string::npos) {
    bool found = false;
    const std::string_view value = ValueAfter(text, lower, "file1=", found);
    if (!value.empty()) return std::string(value);
  }
  std::string first;
  ForEachLine(text, [&](std::string_view line) {
    if (line.size() > 3 && line.front() != '#' && StartsWith(line, "http")) {
      first = line;
      return false;
    }
    return true;
  });
  if (!first.empty()) return first;
  if (StartsWith(text, "http")) return text.substr(0, text.find_first_of("\r\n \t"));
  return {};
}

std::vector<StreamChoice> AllStreamsInPlaylist(const std::string& text) {
  std::vector<StreamChoice> choices;
  const std::string lower = LowerAscii(text);
  if (lower.find("[playlist]") != std::string::npos) {
    for (int n = 1;; ++n) {
      const std::string number = std::to_string(n);
      bool found = false;
      const std::string_view url = ValueAfter(text, lower, "file" + number + "=", found);
      if (!found) break;
      bool titled = false;
      std::string_view title = ValueAfter(text, lower, "title" + number + "=", titled);
      if (url.empty()) continue;
      choices.push_back({std::string(url), title.empty() ? "Stream " + number : std::string(title)});
    }
    return choices;
  }
  std::string pending;
  ForEachLine(text, [&](std::string_view line) {
    if (StartsWith(line, "#EXTINF:")) {
      const std::size_t comma = line.find(',');
      if (comma != std::string_view::npos && comma + 1 < line.size()) pending = line.substr(comma + 1);
    } else if (line.empty() || line.front() == '#' || line.size() < 4) {
      // comments and scraps
    } else if (StartsWith(line, "http")) {
      choices.push_back(
          {std::string(line), pending.empty() ? "Stream " + std::to_string(choices.size() + 1) : pending});
      pending.clear();
    }
    return true;
  });
  return choices;
}

std::string ResolvePlaylistUrl(const std::string& url) {
  std::string current = url;
  for (int level = 0; level < kPlaylistLevels; ++level) {
    const std::string text = HttpGetText(current);
    if (text.empty()) return {};
    std::string found = FirstStreamInPlaylist(text);
    if (found.empty()) return {};
    if (!IsPlaylistUrl(found)) return found;
    current = std::move(found);
  }
  return current;
}

std::string ResolveStationUrl(const StationResult& result) {
  if (IsPlaylistUrl(result.url)) {
    std::string resolved = ResolvePlaylistUrl(result.url);
    if (!resolved.empty()) return resolved;
  }
  return result.url;
}

std::vector<StreamChoice> ResolveStreamChoices(const StationResult& result) {
  std::vector<StreamChoice> choices;
  if (result.kind == StationKind::TuneIn) {
    if (result.url.empty()) return choices;
    choices = AllStreamsInPlaylist(HttpGetText(result.url));
    if (choices.size() == 1 && IsPlaylistUrl(choices.front().url)) {
      std::vector<StreamChoice> inner = AllStreamsInPlaylist(HttpGetText(choices.front().url));
      if (!inner.empty()) choices = std::move(inner);
    }
    DropPlaylistsAndRepeats(choices);
  } else if (result.kind == StationKind::IHeartRadio) {
    if (result.stationId.empty()) return choices;
    choices = ParseIHeartRadioStreams(HttpGetText(
        ServiceBase(Service::IHeartRadio) + "/api/v2/content/liveStations/" + result.stationId, kJsonHeader));
  }
  for (StreamChoice& choice : choices) {
    if (!IsPlaylistUrl(choice.url)) continue;
    std::string resolved = ResolvePlaylistUrl(choice.url);
    if (!resolved.empty()) choice.url = std::move(resolved);
  }
  return choices;
}

}  // namespace sonavik
