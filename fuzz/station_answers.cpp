// The readers of station directory answers and of playlists fetched while resolving a
// station: the JSON answers (Radio Browser, iHeartRadio, the country list) through the JSON
// reader, TuneIn's XML outlines, and the streams of a playlist. Any bytes end without a fault
// or a hang, every result kept is complete, and no answer gives more than the caps allow.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "radio/Scanners.h"
#include "radio/StationDirectory.h"

namespace {

// The most results of one answer and stream choices of one playlist (radio/StationDirectory.cpp).
constexpr std::size_t kCap = 1000;

void CheckResults(const std::vector<sonavik::StationResult>& results, const char* what) {
  if (results.size() > kCap) sonavik::fuzz::Fail(what, "more results than the cap");
  for (const sonavik::StationResult& result : results) {
    if (result.name.empty() || (result.url.empty() && result.stationId.empty())) {
      sonavik::fuzz::Fail(what, "a result without a name or an address");
    }
  }
}

void CheckChoices(const std::vector<sonavik::StreamChoice>& choices, const char* what) {
  if (choices.size() > kCap) sonavik::fuzz::Fail(what, "more choices than the cap");
  for (const sonavik::StreamChoice& choice : choices) {
    if (choice.url.empty() || choice.label.empty()) sonavik::fuzz::Fail(what, "a choice without address or label");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sonavik::fuzz::PrepareFuzzProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [reader, body] = sonavik::fuzz::PickReader(data, size, 3);
  switch (reader) {
    case 0: {
      std::vector<sonavik::StationResult> results;
      sonavik::ParseRadioBrowserAnswer(body, results);
      CheckResults(results, "radio browser");
      results.clear();
      sonavik::ParseIHeartRadioAnswer(body, results);
      CheckResults(results, "iheartradio");
      if (sonavik::ParseCountryList(body).size() > kCap) sonavik::fuzz::Fail("countries", "more than the cap");
      CheckChoices(sonavik::ParseIHeartRadioStreams(body), "iheartradio streams");
      break;
    }
    case 1: {
      std::vector<sonavik::StationResult> results;
      sonavik::ParseTuneInAnswer(body, results);
      CheckResults(results, "tunein");
      (void)sonavik::UrlEncode(body);
      break;
    }
    default:
      (void)sonavik::FirstStreamInPlaylist(body);
      CheckChoices(sonavik::AllStreamsInPlaylist(body), "playlist");
      break;
  }
  return 0;
}
