#include "radio/StationDirectory.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "radio/Scanners.h"
#include "storage/HttpFetch.h"
#include "storage/JsonReader.h"
#include "storage/Services.h"

namespace sonavik {

namespace {

constexpr const char* kJsonHeader = "Accept: application/json\r\n";
// A playlist may name another playlist; the third one found is played as it is.
constexpr int kPlaylistLevels = 3;
// The most results one answer gives and the most stream choices one playlist gives, as the
// station import reads at most this many entries of a station list.
constexpr std::size_t kMaxResults = 1000;
constexpr std::size_t kMaxStreamChoices = 1000;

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

// The value starting at `start` up to the end of its line, trimmed of spaces and tabs.
std::string_view LineValue(std::string_view text, std::size_t start) {
  const std::size_t end = text.find_first_of("\r\n", start);
  return TrimBlanks(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

// The text after `key` in `text` (found in `lower`, its lower-case copy of the same length)
// up to the end of its line, trimmed of spaces and tabs; `found` tells whether the key occurs.
std::string_view ValueAfter(std::string_view text, std::string_view lower, std::string_view key, bool& found) {
  const std::size_t at = lower.find(key);
  found = at != std::string_view::npos;
  return found ? LineValue(text, at + key.size()) : std::string_view();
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
  std::unordered_set<std::string> seen;
  for (StreamChoice& choice : choices) {
    if (IsPlaylistUrl(choice.url) || !seen.insert(choice.url).second) continue;
    kept.push_back(std::move(choice));
  }
  choices = std::move(kept);
}

// Where the values of the "file<n>=" and "title<n>=" keys of a PLS text begin, indexed by n
// (1 to kMaxStreamChoices; npos when the key does not occur): the first occurrence of each,
// anywhere in `lower` (the lower-case text), found in one pass.
struct PlsKeys {
  std::vector<std::size_t> file;
  std::vector<std::size_t> title;
};

PlsKeys FindPlsKeys(std::string_view lower) {
  PlsKeys keys{std::vector<std::size_t>(kMaxStreamChoices + 1, std::string_view::npos),
               std::vector<std::size_t>(kMaxStreamChoices + 1, std::string_view::npos)};
  for (std::size_t at = 0; at < lower.size(); ++at) {
    std::vector<std::size_t>* slot = nullptr;
    std::size_t digits = 0;
    if (lower.compare(at, 4, "file") == 0) {
      slot = &keys.file;
      digits = at + 4;
    } else if (lower.compare(at, 5, "title") == 0) {
      slot = &keys.title;
      digits = at + 5;
    } else {
      continue;
    }
    // The number as std::to_string writes it: no leading zero; five digits are already too many.
    std::size_t end = digits;
    std::size_t n = 0;
    while (end < lower.size() && end - digits < 5 && lower[end] >= '0' && lower[end] <= '9') {
      n = n * 10 + static_cast<std::size_t>(lower[end++] - '0');
    }
    if (end == digits || lower[digits] == '0' || end >= lower.size() || lower[end] != '=' ||
        n > kMaxStreamChoices) {
      continue;
    }
    if ((*slot)[n] == std::string_view::npos) (*slot)[n] = end + 1;
  }
  return keys;
}

// The stations of an iHeartRadio answer: the "hits" of the live-station listing, else the
// "stations" of the keyword search (or their "results").
void ReadIHeartRadioStations(const JsonValue& root, std::vector<StationResult>& results) {
  const JsonValue* stations = FindJsonMember(root, "hits");
  if (!stations) {
    stations = FindJsonMember(root, "stations");
    if (stations && stations->is_object()) stations = JsonMember(*stations, "results");
  }
  if (!stations || !stations->is_array()) return;
  // The stations are the elements of the array; objects nested in a station (its genres,
  // markets, logos) are not stations of their own.
  std::size_t added = 0;
  for (const JsonValue& object : *stations) {
    if (added >= kMaxResults) break;
    StationResult result;
    result.name = JsonString(object, "name");
    if (result.name.empty()) result.name = JsonString(object, "description");
    result.stationId = JsonText(object, "id");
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
    ++added;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Answers

void ParseRadioBrowserAnswer(std::string_view answer, std::vector<StationResult>& results) {
  JsonValue root;
  if (!ReadJson(answer, root)) return;
  std::size_t added = 0;
  // Every object with a name and an address is a station, wherever it stands in the answer.
  ForEachJsonObject(root, [&](const JsonValue& object) {
    if (added >= kMaxResults) return;
    StationResult result;
    result.name = JsonString(object, "name");
    result.url = JsonString(object, "url_resolved");
    if (result.url.empty()) result.url = JsonString(object, "url");
    if (result.name.empty() || result.url.empty()) return;
    result.detail = JsonString(object, "country");
    result.codec = JsonString(object, "codec");
    result.bitrate = JsonInt(object, "bitrate");
    result.kind = StationKind::RadioBrowser;
    results.push_back(std::move(result));
    ++added;
  });
}

void ParseTuneInAnswer(std::string_view answer, std::vector<StationResult>& results) {
  std::size_t added = 0;
  for (std::size_t from = 0; added < kMaxResults;) {
    const std::size_t start = answer.find("<outline", from);
    if (start == std::string_view::npos) break;
    // Only the outline's own start tag: the attributes of an outline nested in it or written
    // after it belong to another station.
    const std::string_view element = XmlStartTag(answer, start);
    if (element.empty()) break;
    from = start + element.size();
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
    ++added;
  }
}

void ParseIHeartRadioAnswer(std::string_view answer, std::vector<StationResult>& results) {
  JsonValue root;
  if (ReadJson(answer, root)) ReadIHeartRadioStations(root, results);
}

std::vector<std::string> ParseCountryList(std::string_view answer) {
  std::vector<std::string> countries;
  JsonValue root;
  if (!ReadJson(answer, root)) return countries;
  ForEachJsonObject(root, [&](const JsonValue& object) {
    std::string name = JsonString(object, "name");
    if (!name.empty() && countries.size() < kMaxResults) countries.push_back(std::move(name));
  });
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
  JsonValue root;
  if (!ReadJson(answer, root)) return choices;
  const JsonValue* streams = FindJsonMember(root, "streams");
  if (!streams) return choices;
  for (const auto& [key, label] : kStreams) {
    std::string url = JsonString(*streams, key);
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
  JsonValue root;
  const bool listed =
      ReadJson(HttpGetText(base + "/api/v2/content/liveStations?countryCode=US&limit=20&q=" + UrlEncode(query),
                           kJsonHeader),
               root) &&
      FindJsonMember(root, "hits");
  if (!listed) {
    // An answer without a "hits" list: the keyword search instead.
    const std::string answer = HttpGetText(
        base + "/api/v3/search/all?keywords=" + UrlEncode(query) + "&startIndex=0&maxRows=20", kJsonHeader);
    if (!ReadJson(answer, root)) return false;
  }
  ReadIHeartRadioStations(root, results);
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
    const PlsKeys keys = FindPlsKeys(lower);
    for (std::size_t n = 1; n <= kMaxStreamChoices && keys.file[n] != std::string_view::npos; ++n) {
      const std::string_view url = LineValue(text, keys.file[n]);
      if (url.empty()) continue;
      const std::string_view title =
          keys.title[n] == std::string_view::npos ? std::string_view() : LineValue(text, keys.title[n]);
      choices.push_back({std::string(url), title.empty() ? "Stream " + std::to_string(n) : std::string(title)});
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
    return choices.size() < kMaxStreamChoices;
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
