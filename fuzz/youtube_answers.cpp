// The readers of YouTube answers: yt-dlp's JSON lines, the Data API's search answer, links
// pasted by the user, and the update check's release list. Any bytes end without a fault,
// and every result kept has its id and its title.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "update/AppUpdate.h"
#include "youtube/Search.h"

namespace {

void CheckIds(const std::vector<sonavik::YouTubeResult>& results, const char* what) {
  for (const sonavik::YouTubeResult& result : results) {
    if (result.videoId.empty() || result.title.empty()) sonavik::fuzz::Fail(what, result.videoId);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sonavik::fuzz::PrepareFuzzProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [reader, body] = sonavik::fuzz::PickReader(data, size, 4);
  switch (reader) {
    case 0: CheckIds(sonavik::ParseYtdlpEntries(body), "yt-dlp entry"); break;
    case 1: {
      std::vector<sonavik::YouTubeResult> results;
      std::string next;
      (void)sonavik::ParseApiAnswer(body, results, next);
      CheckIds(results, "search answer");
      break;
    }
    case 2: {
      std::string id;
      bool playlist = false;
      bool channel = false;
      (void)sonavik::ParseYouTubeUrl(body, id, playlist, channel);
      (void)sonavik::IsYouTubeLink(body);
      break;
    }
    default:
      (void)sonavik::ParseReleaseList(body, "1.2.0", "abcdef1", "https://127.0.0.1/download");
      break;
  }
  return 0;
}
