/*
 * Moves podcast subscriptions in and out of OPML files. On import, ParseOpml loads a size-limited
 * regular file and passes its cleaned text to ParseOpmlText, which gathers title and URL pairs.
 * ResolveOpmlTitles can then fill empty titles over the network; it has to run before
 * AddOpmlFeeds, which hands titles to the store as they stand and counts the outcome. On export,
 * WriteOpml saves the text built by OpmlDocument, and its result selects the message of
 * ExportAnnouncement.
 */
#include "podcasts/Opml.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "i18n/Translate.h"
#include "platform/Utf.h"
#include "podcasts/Feed.h"
#include "podcasts/Scan.h"

namespace sonavik {

namespace {

// Closes the descriptor on every return path of ParseOpml; a negative value means the open failed
// and there is nothing to close.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Drops the result of fclose, so WriteOpml takes the file back and closes it itself where that
// result matters.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// In names every markup character is escaped; in URLs the apostrophe stays as it is.
std::string Escape(std::string_view text, bool escapeApostrophe) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'':
        if (escapeApostrophe) {
          out += "&apos;";
          break;
        }
        // An apostrophe cannot end the value, since OpmlDocument puts its attributes in double
        // quotes.
        [[fallthrough]];
      default: out += c;
    }
  }
  return out;
}

// The pattern may hold at most two %d; with only one, `b` is ignored. Text beyond 511 bytes is cut
// off.
std::string Format(const std::string& pattern, int a, int b = 0) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, pattern.c_str(), a, b);
  return buffer;
}

}  // namespace

std::string OpmlAttribute(std::string_view element, std::string_view name) {
  std::string_view value = scan::QuotedAttribute(element, name, '"');
  if (value.empty()) value = scan::QuotedAttribute(element, name, '\'');
  // Other programs write "&amp;" in query strings; each reference is decoded once so that a
  // file written by OpmlDocument gives back exactly what was exported.
  return DecodeXmlEntities(value);
}

std::vector<OpmlFeed> ParseOpmlText(std::string_view text) {
  std::vector<OpmlFeed> feeds;
  for (std::size_t at = 0; (at = text.find("<outline", at)) != std::string_view::npos;) {
    const std::string_view element = scan::ElementAt(text, at);
    // ElementAt gives the rest of the text for an unclosed tag, so reading ends here with the
    // feeds found so far.
    if (element.back() != '>') break;
    // Skips the start tag only, so outlines nested in a folder are found by the next search.
    at += element.size();
    std::string url = OpmlAttribute(element, "xmlUrl");
    if (url.empty()) url = OpmlAttribute(element, "xmlurl");
    if (url.empty()) continue;
    std::string title = OpmlAttribute(element, "text");
    if (title.empty()) title = OpmlAttribute(element, "title");
    feeds.push_back({std::move(title), std::move(url)});
  }
  return feeds;
}

std::vector<OpmlFeed> ParseOpml(const std::string& path) {
  const FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat info {};
  // Directories, pipes and devices are refused: st_size gives a content length only for a regular
  // file.
  if (file.fd < 0 || fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return {};
  if (info.st_size <= 0 || static_cast<std::uint64_t>(info.st_size) > kOpmlFileLimit) return {};
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t got = 0;
  // One read may return less than asked, so it repeats until the size seen by fstat is reached. An
  // error or an early end of file keeps the bytes read so far.
  while (got < bytes.size()) {
    const ssize_t n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  // Without a zero byte find returns npos, the largest value, and min keeps the full size; for
  // "abc", a zero byte and "d" it gives 3.
  bytes.resize(std::min(bytes.size(), bytes.find('\0')));
  return ParseOpmlText(MakeValidUtf8(bytes));
}

void ResolveOpmlTitles(std::vector<OpmlFeed>& feeds) {
  for (OpmlFeed& feed : feeds) {
    if (!feed.title.empty()) continue;
    Feed parsed;
    // Success is judged by the title alone: a failed download that leaves it empty leads to the
    // fallback name.
    ParseFeed(feed.xmlUrl, {}, {}, nullptr, parsed);
    feed.title = parsed.title.empty() ? TrUtf8("Unknown Podcast") : parsed.title;
  }
}

OpmlImportCounts AddOpmlFeeds(const std::vector<OpmlFeed>& feeds) {
  OpmlImportCounts counts;
  for (const OpmlFeed& feed : feeds) {
    if (AddPodcastSubscription(feed.title, feed.xmlUrl, {}) < 1) {
      ++counts.skipped;
    } else {
      ++counts.imported;
    }
  }
  return counts;
}

std::string ImportAnnouncement(const OpmlImportCounts& counts) {
  if (counts.skipped == 0) return Format(TrUtf8("Imported %d feeds"), counts.imported);
  return Format(TrUtf8("Imported %d feeds, %d skipped"), counts.imported, counts.skipped);
}

std::string OpmlDocument(const std::vector<PodcastSubscription>& subscriptions) {
  std::string text =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<opml version=\"2.0\">\n"
      "  <head>\n"
      "    <title>Sonavik Podcast Subscriptions</title>\n"
      "  </head>\n"
      "  <body>\n";
  for (const PodcastSubscription& subscription : subscriptions) {
    text += "    <outline type=\"rss\" text=\"" + Escape(subscription.name, true) + "\" xmlUrl=\"" +
            Escape(subscription.feed_url, false) + "\"/>\n";
  }
  text += "  </body>\n</opml>\n";
  return text;
}

OpmlWriteResult WriteOpml(const std::string& path, const std::vector<PodcastSubscription>& subscriptions) {
  // "w" empties an existing file at once, so its old content is lost even if writing fails later;
  // "e" keeps the descriptor from being inherited by executed programs.
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wbe"));
  if (!file) return OpmlWriteResult::CreateFailed;
  const std::string text = OpmlDocument(subscriptions);
  const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size() &&
                       std::fflush(file.get()) == 0;
  // release() stops the deleter from closing the file a second time; the close happens even after
  // a failed write.
  const bool closed = std::fclose(file.release()) == 0;
  return written && closed ? OpmlWriteResult::Written : OpmlWriteResult::WriteFailed;
}

std::string ExportAnnouncement(OpmlWriteResult result, std::size_t count) {
  switch (result) {
    case OpmlWriteResult::Written: return Format(TrUtf8("Exported %d subscriptions"), static_cast<int>(count));
    case OpmlWriteResult::CreateFailed: return TrUtf8("Failed to create file");
    case OpmlWriteResult::WriteFailed: break;
  }
  return TrUtf8("Failed to write file");
}

}  // namespace sonavik
