/*
 * Searches feed text for literal tags and turns what lies between them into a title and a list of
 * episodes. ParseFeed downloads the text and rejects failed answers, then ParseFeedText cuts out
 * each item and ReadItem fills an episode through TagText, EnclosureUrl and ParseDuration. Nearly
 * all extracted text ends in Decode, which resolves character references in one pass. Chapter
 * files take a separate path through the JSON reader, and descriptions are turned into plain text
 * only on request. No state is kept here between calls.
 */
#include "podcasts/Feed.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "platform/Log.h"
#include "platform/Utf.h"
#include "podcasts/Scan.h"
#include "storage/JsonReader.h"

namespace sonavik {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The bounds test comes first because substr throws when its start lies past the end. A tail
// shorter than `what` simply compares unequal.
bool HasAt(std::string_view text, std::size_t at, std::string_view what) {
  return at <= text.size() && text.substr(at, what.size()) == what;
}

// A numeric reference "&#...;" whose "&" is at `amp` (possibly a decoded "&amp;") and whose
// "#" is at `hash`: the ";" must lie at most 7 characters after the "&".
bool MatchNumeric(std::string_view text, std::size_t amp, std::size_t hash, std::string& out,
                  std::size_t& next) {
  // Only the few characters the ";" may be in are looked at: a text full of "&#" without
  // any ";" stays linear.
  const std::size_t window = text.substr(hash + 1, 7 - (hash - amp)).find(';');
  // Decode passes the character just before "#" as `amp`, so the window is six characters: five
  // digits and the ";", as in "&#65535;".
  if (window == npos) return false;
  const std::size_t semi = hash + 1 + window;
  std::string_view digits = text.substr(hash + 1, semi - hash - 1);
  int base = 10;
  // The "x" uses up one of the five places, which leaves four hex digits: "&#x2019;" is read as
  // 0x2019, or 8217.
  if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
    base = 16;
    digits.remove_prefix(1);
  }
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // The whole run must be digits of the base. "&#;", "&#x;" and "&#12a;" fail here, and the caller
  // then keeps them as plain text.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return false;
  if (value < 1 || value > 0xFFFF) return false;
  // Surrogate values have no valid UTF-8 form, so they become the replacement character instead of
  // being dropped.
  AppendUtf8(out, value >= 0xD800 && value <= 0xDFFF ? U'\uFFFD' : static_cast<char32_t>(value));
  next = semi + 1;
  return true;
}

// A reference starting right after an "&" (real at `amp`, or decoded from "&amp;" ending
// at `at`).
bool MatchReference(std::string_view text, std::size_t amp, std::size_t at, std::string& out,
                    std::size_t& next) {
  // The names include their ";", so "&lt" without one does not match. "amp;" is missing because
  // Decode handles it before calling here.
  static constexpr struct {
    std::string_view name;
    char value;
  } kNamed[] = {{"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}, {"nbsp;", ' '}};
  for (const auto& entity : kNamed) {
    if (HasAt(text, at, entity.name)) {
      out += entity.value;
      next = at + entity.name.size();
      return true;
    }
  }
  return HasAt(text, at, "#") && MatchNumeric(text, amp, at, out, next);
}

// Reads an integer the way "%d" does (white space, optional sign, digits), saturating.
bool ReadInt(std::string_view text, std::size_t& at, std::int64_t& value) {
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  const std::size_t first = at;
  value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    // The cap is applied after each digit, so value * 10 cannot overflow however long the number
    // is. It also leaves room for ParseDuration to multiply hours by 3600 in 64 bits.
    value = std::min<std::int64_t>(value * 10 + (text[at] - '0'), std::int64_t{1} << 40);
    ++at;
  }
  if (negative) value = -value;
  // False means no digit was found, although `at` may already have moved past white space and a
  // sign. A caller that wants to try another reading must reset it.
  return at > first;
}

std::int32_t ClampSeconds(std::int64_t seconds) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(seconds, 0, std::numeric_limits<std::int32_t>::max()));
}

std::string ChaptersUrl(std::string_view item) {
  // "<podcast:chapters" has 17 characters, so a shorter item cannot contain it.
  if (item.size() <= 16) return {};
  const std::size_t at = item.find("<podcast:chapters");
  if (at == npos) return {};
  return DecodeEntities(scan::QuotedAttribute(scan::ElementAt(item, at), "url", '"'));
}

// A missing element leaves its field empty or zero. Whether the episode is usable is decided by
// ParseFeedText, not here.
Episode ReadItem(std::string_view item) {
  Episode episode;
  episode.title = TagText(item, "title");
  episode.description = TagText(item, "description");
  episode.pubDate = TagText(item, "pubDate");
  episode.guid = TagText(item, "guid");
  episode.enclosureUrl = EnclosureUrl(item);
  episode.duration = ParseDuration(TagText(item, "itunes:duration"));
  episode.chaptersUrl = ChaptersUrl(item);
  return episode;
}

// Every occurrence of `from` replaced by `to`, scanning once from the start.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  // The search resumes after the match in the source, so inserted text is never scanned again.
  // `from` must not be empty, or `at` would stop advancing.
  for (std::size_t hit; (hit = text.find(from, at)) != npos; at = hit + from.size()) {
    out.append(text.substr(at, hit - at));
    out.append(to);
  }
  out.append(text.substr(at));
  return out;
}

// "<br" ... ">" become a line feed; stops at a "<br" with no ">" after it.
std::string BreaksToLineFeeds(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit; (hit = text.find("<br", at)) != npos;) {
    // Searching for the ">" accepts every spelling of the tag: "a<br />b" becomes "a", a line feed
    // and "b".
    const std::size_t close = text.find('>', hit);
    if (close == npos) break;
    out.append(text.substr(at, hit - at));
    out += '\n';
    at = close + 1;
  }
  out.append(text.substr(at));
  return out;
}

// Removes every "<" ... ">"; a "<" without a ">" after it ends the removal.
std::string StripMarkup(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t open; (open = text.find('<', at)) != npos;) {
    const std::size_t close = text.find('>', open);
    if (close == npos) break;
    out.append(text.substr(at, open - at));
    at = close + 1;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace

namespace {

// The flag decides what follows an escaped ampersand. For "&amp;lt;", true moves `after` from 1 to
// 5, matches "lt;" there and gives "<". False writes "&", resumes at 5 and copies "lt;" unchanged.
std::string Decode(std::string_view text, bool followEscapedAmpersand) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t amp = text.find('&', at);
    if (amp == npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, amp - at));
    std::size_t after = amp + 1;
    if (followEscapedAmpersand) {
      // "&amp;" decodes to an ampersand that may begin the next reference.
      while (HasAt(text, after, "amp;")) after += 4;
    } else if (HasAt(text, after, "amp;")) {
      out += '&';
      at = after + 4;
      continue;
    }
    std::size_t next = 0;
    if (MatchReference(text, after - 1, after, out, next)) {
      at = next;
    } else {
      // An unknown reference keeps its ampersand and the text goes on at `after`, which is always
      // past `amp`, so the loop advances. When escaped ampersands are followed, a run such as
      // "&amp;amp;x" shrinks to "&x".
      out += '&';
      at = after;
    }
  }
  return out;
}

}  // namespace

std::string DecodeEntities(std::string_view text) { return Decode(text, true); }
std::string DecodeXmlEntities(std::string_view text) { return Decode(text, false); }

std::string TagText(std::string_view text, std::string_view tag) {
  // The opening pattern has no ">", so a tag with attributes matches too. The "<" directly before
  // the name keeps "<itunes:title>" from being taken for "title".
  std::string open = "<";
  open += tag;
  const std::size_t at = text.find(open);
  if (at == npos) return {};
  const std::size_t gt = text.find('>', at + open.size());
  if (gt == npos) return {};
  std::string close = "</";
  close += tag;
  close += '>';
  const std::size_t end = text.find(close, gt + 1);
  if (end == npos) return {};
  std::string_view content = text.substr(gt + 1, end - gt - 1);
  if (content.size() > 8) {
    const std::size_t cdata = content.find("<![CDATA[");
    if (cdata != npos) {
      // The last "]]>" is used, and it must lie behind the nine characters of "<![CDATA[", or the
      // length below would wrap around. Text outside the CDATA section is dropped.
      const std::size_t cdataEnd = content.rfind("]]>");
      if (cdataEnd != npos && cdataEnd >= cdata + 9) {
        content = content.substr(cdata + 9, cdataEnd - cdata - 9);
      }
    }
  }
  return DecodeEntities(content);
}

std::string EnclosureUrl(std::string_view item) {
  const std::size_t at = item.find("<enclosure");
  if (at == npos) return {};
  // Only the enclosure's own attributes: a url="..." of a later element (a chapters link)
  // is not the audio.
  const std::string_view element = scan::ElementAt(item, at);
  std::string_view url = scan::QuotedAttribute(element, "url", '"');
  if (url.empty()) url = scan::QuotedAttribute(element, "url", '\'');
  return DecodeEntities(url);
}

std::int32_t ParseDuration(std::string_view text) {
  std::size_t at = 0;
  std::int64_t h = 0, m = 0, s = 0;
  // Without a colon the text is a plain count of seconds.
  if (text.find(':') == npos) return ReadInt(text, at, s) ? ClampSeconds(s) : 0;
  const auto colon = [&](std::size_t& i) { return i < text.size() && text[i++] == ':'; };
  // "1:02:03" gives 3600 + 120 + 3 = 3723. "45:30" fails at the missing second colon and is read
  // again from the start as minutes and seconds, giving 2730.
  if (ReadInt(text, at, h) && colon(at) && ReadInt(text, at, m) && colon(at) && ReadInt(text, at, s)) {
    return ClampSeconds(h * 3600 + m * 60 + s);
  }
  at = 0;
  if (ReadInt(text, at, m) && colon(at) && ReadInt(text, at, s)) return ClampSeconds(m * 60 + s);
  return 0;
}

bool ParseFeedText(std::string_view text, Feed& feed, FetchReport* report) {
  feed.episodes.clear();
  const std::size_t channel = text.find("<channel");
  if (channel != npos) {
    const std::size_t channelEnd = text.find("</channel>", channel);
    if (channelEnd != npos) {
      const std::string_view inside = text.substr(channel, channelEnd - channel);
      const std::size_t firstItem = inside.find("<item");
      // Only the part before the first item is searched, so an episode's title cannot be taken for
      // the podcast's.
      if (firstItem != npos) feed.title = TagText(inside.substr(0, firstItem), "title");
    }
  }
  std::int32_t itemTags = 0;
  for (std::size_t at = 0; (at = text.find("<item", at)) != npos;) {
    // Counted before the closing tag is looked for, so an item cut off at the end still shows in
    // the report although it yields no episode.
    ++itemTags;
    const std::size_t end = text.find("</item>", at);
    if (end == npos) break;
    Episode episode = ReadItem(text.substr(at, end + 7 - at));
    if (!episode.enclosureUrl.empty() && !episode.title.empty()) {
      feed.episodes.push_back(std::move(episode));
    }
    // Resuming on "</item>" is enough: its "/" keeps it from matching "<item" again.
    at = end;
  }
  if (report) {
    report->itemTags = itemTags;
    report->episodesExtracted = static_cast<std::int32_t>(feed.episodes.size());
  }
  return !feed.episodes.empty();
}

bool ParseFeed(const std::string& feedUrl, const std::string& userName, const std::string& password,
               FetchReport* report, Feed& feed) {
  // Cleared before the request, so a failed download leaves no episodes of an earlier call behind.
  feed.episodes.clear();
  FetchReport local;
  // The checks below need the status and error code even when the caller wants no report.
  FetchReport& used = report ? *report : local;
  const std::string text = HttpGetWithCredentials(feedUrl, userName, password, &used);
  // An error page is no feed, whatever it holds; a feed cut off (at the size limit, or by a
  // transfer that broke partway) would lose its later episodes without a word.
  if (text.empty() || used.status >= 400 || used.errorCode != CURLE_OK) return false;
  return ParseFeedText(text, feed, &used);
}

std::vector<Chapter> ParseChapters(std::string_view json) {
  std::vector<Chapter> chapters;
  JsonValue root;
  if (json.size() > kMaxChapterFileBytes || !ReadJson(json, root)) return chapters;
  const JsonValue* list = FindJsonMember(root, "chapters");
  if (!list || !list->is_array()) return chapters;
  for (const JsonValue& object : *list) {
    // The limit counts chapters kept, so entries skipped for not being objects do not use it up.
    if (chapters.size() >= kMaxChapters) break;
    if (!object.is_object()) continue;
    Chapter chapter;
    JsonNumber(object, "startTime", chapter.start);
    chapter.title = JsonString(object, "title");
    chapters.push_back(std::move(chapter));
  }
  return chapters;
}

bool LoadChapters(const std::string& chaptersUrl, std::vector<Chapter>& chapters) {
  chapters.clear();
  if (chaptersUrl.empty()) return false;
  // A JSON answer like any other: the fetch stops at its limit, ParseChapters at its own.
  chapters = ParseChapters(HttpGetText(chaptersUrl));
  return !chapters.empty();
}

void UseEpisodeChapters(const Episode& episode, std::vector<Chapter> chapters) {
  SetExternalChapters(episode.enclosureUrl, std::move(chapters));
}

std::string DescriptionToPlainText(std::string_view text) {
  std::string s = BreaksToLineFeeds(text);
  s = ReplaceAll(s, "</p>", "\n\n");
  s = ReplaceAll(s, "</div>", "\n");
  // Breaks and paragraph ends must be converted before this step, which would remove them.
  // Entities are decoded after it, so an escaped "&lt;b&gt;" survives as visible text.
  s = StripMarkup(s);
  static constexpr std::string_view kEntities[][2] = {
      {"&nbsp;", " "}, {"&amp;", "&"}, {"&quot;", "\""}, {"&apos;", "'"},
      {"&lt;", "<"},   {"&gt;", ">"},  {"&#39;", "'"}};
  // The table order matters: "&amp;" comes before "&lt;", so "&amp;lt;" ends as "<", but after
  // "&nbsp;", so "&amp;nbsp;" ends as "&nbsp;".
  for (const auto& entity : kEntities) s = ReplaceAll(s, entity[0], entity[1]);

  std::string out;
  out.reserve(s.size() + s.size() / 8);
  int lineFeeds = 0;
  for (const char c : s) {
    if (c == '\n') {
      if (++lineFeeds > 2) continue;  // at most two in a row
      // A line feed that already has its CR gets no second one. "a", three line feeds and "b" come
      // out as "a", two CR LF pairs and "b".
      if (out.empty() || out.back() != '\r') out += '\r';
    } else {
      lineFeeds = 0;
    }
    out += c;
  }
  return out;
}

std::string FeedDiagnostics(const std::string& feedUrl, const FetchReport& report) {
  std::string text = "Feed URL:\r\n" + MaskUrlPasswords(feedUrl) + "\r\n\r\n";
  text += "HTTP status: ";
  text += report.status == 0 ? std::string("(not reached)") : std::to_string(report.status);
  text += "\r\n";
  // An error text without a code is still shown, under a different label, so failures that are not
  // network errors stay visible.
  if (report.errorCode != 0) {
    text += "Network error: " + std::to_string(static_cast<std::uint32_t>(report.errorCode));
    if (!report.errorText.empty()) text += " - " + report.errorText;
    text += "\r\n";
  } else if (!report.errorText.empty()) {
    text += "Error: " + report.errorText + "\r\n";
  }
  text += "Bytes received: " + std::to_string(report.bytesReceived) + "\r\n";
  text += "<item> tags in XML: " + std::to_string(report.itemTags) + "\r\n";
  text += "Episodes extracted (had audio URL + title): " + std::to_string(report.episodesExtracted) +
          "\r\n";
  if (!report.preview.empty()) {
    text += "\r\nResponse preview (first 400 chars):\r\n" + report.preview + "\r\n";
  }
  return text;
}

}  // namespace sonavik
