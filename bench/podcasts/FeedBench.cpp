// Scanning a feed of 2,000 items, about 5 MB, as a large real feed looks: CDATA
// descriptions with markup and entities, chapters links, every duration form.
#include <benchmark/benchmark.h>

#include <string>

#include "podcasts/Feed.h"

namespace {

// Builds the feed text by plain concatenation. One description paragraph is made up front and
// shared by all items, so items differ only in their number and in the duration form picked by the
// index.
std::string MakeFeed(int items) {
  std::string feed =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
      "xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\">\n<channel>\n"
      "<title>Bench &amp; Co</title>\n<description>A long-running show</description>\n";
  std::string paragraph;
  while (paragraph.size() < 2200) {
    paragraph += "<p>In this episode we talk about &quot;things&quot; &amp; other things; it&#8217;s "
                 "long.<br/>See <a href=\"https://example.org/?a=1&amp;b=2\">notes</a>.</p>\n";
  }
  for (int i = 0; i < items; ++i) {
    const std::string n = std::to_string(i);
    // Inside CDATA, XML leaves entities alone, so the parser receives the title as the literal
    // text Q&amp;A, while the channel title above is ordinary XML text whose &amp; is decoded as
    // XML.
    feed += "<item>\n<title><![CDATA[Episode " + n + ": Q&amp;A]]></title>\n";
    feed += "<description><![CDATA[" + paragraph + "]]></description>\n";
    feed += "<pubDate>Tue, 05 Mar 2024 10:00:00 GMT</pubDate>\n<guid isPermaLink=\"false\">guid-" + n +
            "</guid>\n";
    // The index modulo 3 picks the form: item 0 gets 1:02:03 (3723 seconds), item 1 gets 45:30
    // (2730 seconds), item 2 gets a bare 3600, item 3 starts again.
    feed += i % 3 == 0 ? "<itunes:duration>1:02:03</itunes:duration>\n"
                       : i % 3 == 1 ? "<itunes:duration>45:30</itunes:duration>\n"
                                    : "<itunes:duration>3600</itunes:duration>\n";
    feed += "<enclosure url=\"https://media.example.org/ep" + n +
            ".mp3?src=feed&amp;x=1\" length=\"12345678\" type=\"audio/mpeg\"/>\n";
    feed += "<podcast:chapters url=\"https://media.example.org/ep" + n +
            ".json\" type=\"application/json+chapters\"/>\n</item>\n";
  }
  feed += "</channel>\n</rss>\n";
  return feed;
}

void BM_ParseFeed2000Items(benchmark::State& state) {
  // The feed is made before the loop, so building it is not timed.
  const std::string feed = MakeFeed(2000);
  for (auto _ : state) {
    // A new Feed in each iteration keeps episodes of the last parse out of the count below; its
    // construction and destruction are part of the measured time.
    sonavik::Feed parsed;
    benchmark::DoNotOptimize(sonavik::ParseFeedText(feed, parsed));
    if (parsed.episodes.size() != 2000) state.SkipWithError("wrong episode count");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(feed.size()));
  state.counters["feed_MB"] = static_cast<double>(feed.size()) / 1e6;
}
BENCHMARK(BM_ParseFeed2000Items)->Unit(benchmark::kMillisecond);

void BM_DescriptionToPlainText(benchmark::State& state) {
  std::string description;
  // Whole fragments are appended, so the text ends on a closed tag a little past 20,000 bytes.
  while (description.size() < 20000) {
    description += "<p>Para &amp; more<br/>line &nbsp; text</p><div>x</div>";
  }
  for (auto _ : state) benchmark::DoNotOptimize(sonavik::DescriptionToPlainText(description));
}
BENCHMARK(BM_DescriptionToPlainText)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
