#pragma once
// Subscription lists exchanged with other podcast programs as OPML files: reading the feeds
// of a file, adding them as subscriptions, and writing all subscriptions to a file.
//
// Threads: ParseOpml, OpmlAttribute, OpmlDocument and WriteOpml are pure or touch only the
// named file (any thread). ResolveOpmlTitles downloads feeds and belongs on a worker thread.
// AddOpmlFeeds uses the database store: GUI thread. Texts are UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/Database.h"

namespace sonavik {

struct OpmlFeed {
  std::string title;  // may be empty
  std::string xmlUrl;
};

// Largest file read by ParseOpml, in bytes.
inline constexpr std::size_t kOpmlFileLimit = 10485760;

// The value of name="..." (or name='...') in an element, entities decoded once each; the
// name is matched case-sensitively. Empty when absent.
std::string OpmlAttribute(std::string_view element, std::string_view name);

// Every <outline> with an xmlUrl (or xmlurl) attribute, in file order; folders and other
// outlines without one are skipped. The title is the text attribute, else title.
std::vector<OpmlFeed> ParseOpmlText(std::string_view text);
// ParseOpmlText of a file; empty for an unreadable, empty or oversized (> kOpmlFileLimit)
// file. The bytes are read as UTF-8 up to a first zero byte.
std::vector<OpmlFeed> ParseOpml(const std::string& path);

// Feeds without a title get the podcast title of their feed (downloaded without
// credentials), or Tr("Unknown Podcast") when that cannot be had. Blocks: worker thread.
void ResolveOpmlTitles(std::vector<OpmlFeed>& feeds);

struct OpmlImportCounts {
  int imported = 0;
  int skipped = 0;  // already subscribed, or the database refused it
};
// Subscribes every feed in order. GUI thread.
OpmlImportCounts AddOpmlFeeds(const std::vector<OpmlFeed>& feeds);
// "Imported %d feeds" or "Imported %d feeds, %d skipped", translated.
std::string ImportAnnouncement(const OpmlImportCounts& counts);

// The export file for `subscriptions`, in their order (UTF-8 with a byte order mark).
std::string OpmlDocument(const std::vector<PodcastSubscription>& subscriptions);

enum class OpmlWriteResult { Written, CreateFailed, WriteFailed };
// Creates or truncates `path` and writes OpmlDocument; the writes and the close are
// checked, so a full disk is a WriteFailed.
OpmlWriteResult WriteOpml(const std::string& path, const std::vector<PodcastSubscription>& subscriptions);
// What the export says, translated: "Exported %d subscriptions", "Failed to create file" or
// "Failed to write file".
std::string ExportAnnouncement(OpmlWriteResult result, std::size_t count);

}  // namespace sonavik
