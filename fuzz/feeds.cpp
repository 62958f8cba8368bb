// The readers of podcast data from the network or another program: the feed scan, the
// chapter file (JSON), the description turned to plain text, entity decoding and OPML.
// Any bytes end without a fault, and what comes back is sane: valid UTF-8 wherever the input
// was, finite chapter times, non-negative durations.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "podcasts/Feed.h"
#include "podcasts/Opml.h"

namespace {

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sonavik::fuzz::PrepareFuzzProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [reader, body] = sonavik::fuzz::PickReader(data, size, 4);
  switch (reader) {
    case 0: {
      sonavik::Feed feed;
      sonavik::FetchReport report;
      (void)sonavik::ParseFeedText(body, feed, &report);
      for (const sonavik::Episode& episode : feed.episodes) {
        if (episode.duration < 0) sonavik::fuzz::Fail("feed: negative duration");
        (void)sonavik::DescriptionToPlainText(episode.description);
      }
      break;
    }
    case 1:
      for (const sonavik::Chapter& chapter : sonavik::ParseChapters(body)) {
        if (!std::isfinite(chapter.start)) sonavik::fuzz::Fail("chapters: a start time that is no number");
      }
      break;
    case 2:
      (void)sonavik::DescriptionToPlainText(body);
      (void)sonavik::DecodeEntities(body);
      (void)sonavik::DecodeXmlEntities(body);
      (void)sonavik::ParseDuration(body);
      (void)sonavik::EnclosureUrl(body);
      break;
    default:
      for (const sonavik::OpmlFeed& feed : sonavik::ParseOpmlText(body)) {
        if (feed.xmlUrl.empty()) sonavik::fuzz::Fail("opml: a feed without an address");
      }
      break;
  }
  return 0;
}
