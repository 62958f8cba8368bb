// Time to turn a directory answer of 100 stations into results, for each directory, with
// answers shaped and sized like the real ones (about 1.3 KB per Radio Browser station).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "radio/StationDirectory.h"

namespace sonavik {
namespace {

// Number of stations in each answer and the count ParseAnswer demands. The "total":100 in the
// iHeartRadio answer and the 100 in the benchmark names are written out by hand, so they have to
// change together with this.
constexpr int kStations = 100;

// Makes a JSON array of station objects that differ only in the index, which is put into the ids,
// the name and the stream addresses. The raw strings keep backslashes as they are, so the quotes
// in the name reach the parser as JSON escapes it has to decode.
std::string RadioBrowserAnswer() {
  std::string answer = "[";
  for (int i = 0; i < kStations; ++i) {
    const std::string n = std::to_string(i);
    // The comma goes before every object but the first, because JSON allows no trailing comma.
    if (i > 0) answer += ",";
    answer += R"({"changeuuid":"a1b2c3d4-0000-4000-8000-)" + n + R"(","stationuuid":"e5f6a7b8-0000-4000-8000-)" + n +
              R"(","serveruuid":"0f0e0d0c-0000-4000-8000-)" + n + R"(","name":"Station \"Number\" )" + n +
              R"( - Jazz, Blues & Soul around the clock","url":"http://stream.example.org:8000/listen.pls?sid=)" + n +
              R"(","url_resolved":"http://stream.example.org:8000/stream/)" + n +
              R"(","homepage":"https://www.example.org/radio/)" + n +
              R"(/","favicon":"https://www.example.org/radio/favicon-192x192.png","tags":"jazz,blues,soul,lounge,smooth jazz,chillout",)"
              R"("country":"France","countrycode":"FR","iso_3166_2":null,"state":"Île-de-France","language":"french,english",)"
              R"("languagecodes":"fr,en","votes":1234,"lastchangetime":"2024-05-01 10:00:00","lastchangetime_iso8601":"2024-05-01T10:00:00Z",)"
              R"("codec":"MP3","bitrate":128,"hls":0,"lastcheckok":1,"lastchecktime":"2024-06-01 12:00:00",)"
              R"("lastchecktime_iso8601":"2024-06-01T12:00:00Z","lastcheckoktime":"2024-06-01 12:00:00",)"
              R"("lastcheckoktime_iso8601":"2024-06-01T12:00:00Z","lastlocalchecktime":"2024-06-01 11:00:00",)"
              R"("lastlocalchecktime_iso8601":"2024-06-01T11:00:00Z","clicktimestamp":"2024-06-01 12:30:00",)"
              R"("clicktimestamp_iso8601":"2024-06-01T12:30:00Z","clickcount":567,"clicktrend":3,"ssl_error":0,)"
              R"("geo_lat":48.8566,"geo_long":2.3522,"has_extended_info":false})";
  }
  return answer + "]";
}

// Makes an OPML answer with one flat outline element per station, all data held in attributes. The
// &amp; in the text, URL and subtext attributes makes the parser decode entities: the address
// holds &amp;partnerId=abc, which stands for &partnerId=abc.
std::string TuneInAnswer() {
  std::string answer = R"(<?xml version="1.0" encoding="UTF-8"?><opml version="1"><head><title>Search Results</title>)"
                       R"(<status>200</status></head><body>)";
  for (int i = 0; i < kStations; ++i) {
    const std::string n = std::to_string(i);
    answer += R"(<outline type="audio" text="Jazz &amp; Blues )" + n +
              R"( (Paris)" + R"()" + R"(" URL="http://opml.example.org/Tune.ashx?id=s)" + n +
              R"(&amp;partnerId=abc&amp;formats=mp3,aac" bitrate="128" reliability="99" guide_id="s)" + n +
              R"(" subtext="Smooth &amp; easy all day" genre_id="g)" + n +
              R"(" formats="mp3" playing="Artist - Title" item="station" image="http://cdn.example.org/s)" + n +
              R"(q.png" now_playing_id="s)" + n + R"(" preset_id="s)" + n + R"("/>)";
  }
  return answer + "</body></opml>";
}

// Makes a JSON object whose stations sit in the "hits" array, so a parser has to go one level down
// to reach them.
std::string IHeartRadioAnswer() {
  std::string answer = R"({"duration":12,"total":100,"hits":[)";
  for (int i = 0; i < kStations; ++i) {
    const std::string n = std::to_string(i);
    if (i > 0) answer += ",";
    // The id is a bare number, not a string. The nested genre object has its own "id" and "name",
    // and the market object its own "city", so a parser that ignored nesting could take those for
    // the station's: 17 instead of the index, say.
    answer += R"({"id":)" + n + R"(,"score":9.5,"name":"Hits )" + n +
              R"(","description":"The city's number one hit music station","band":"FM","callLetters":"WABC-FM",)"
              R"("freq":"100.3","city":"New York","state":"NY","countries":"US","logo":"https://i.example.org/)" + n +
              R"(.png","genres":[{"id":17,"name":"Top 40 & Pop","sortIndex":1,"primary":true}],)"
              R"("markets":[{"city":"NEW YORK","stateAbbreviation":"NY","marketId":159,"origin":true,"primary":true}],)"
              R"("website":"https://www.example.org/","isActive":true,"modified":1700000000000})";
  }
  return answer + "]}";
}

// The shared loop of the three benchmarks. The parser comes in as a template parameter, so any
// callable that takes the answer and a vector of StationResult fits. The answer is already built
// when the loop starts, so only clearing and parsing are timed.
template <typename Parse>
void ParseAnswer(benchmark::State& state, const std::string& answer, Parse parse) {
  std::vector<StationResult> results;
  for (auto _ : state) {
    // Without this, results of earlier iterations could pile up and the count check after the loop
    // would fail. clear() destroys the elements but keeps the vector's capacity, so storage can be
    // reused from one iteration to the next.
    results.clear();
    parse(answer, results);
    benchmark::DoNotOptimize(results.data());
  }
  // Checked once after the loop: the vector was cleared at the start of each iteration, so it
  // holds the stations of the last parse alone.
  if (results.size() != kStations) state.SkipWithError("not every station was read");
  // Total bytes parsed, from which the library reports a throughput that can be compared between
  // answers of different sizes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(answer.size()));
  state.counters["answer_bytes"] = static_cast<double>(answer.size());
}

void BM_RadioBrowser100(benchmark::State& state) {
  // The answer is a temporary bound to a const reference; it lives until ParseAnswer returns,
  // which covers the whole loop.
  ParseAnswer(state, RadioBrowserAnswer(), ParseRadioBrowserAnswer);
}
void BM_TuneIn100(benchmark::State& state) { ParseAnswer(state, TuneInAnswer(), ParseTuneInAnswer); }
void BM_IHeartRadio100(benchmark::State& state) { ParseAnswer(state, IHeartRadioAnswer(), ParseIHeartRadioAnswer); }

BENCHMARK(BM_RadioBrowser100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TuneIn100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IHeartRadio100)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sonavik

BENCHMARK_MAIN();
