#include "playlist/StreamAddress.h"

#include <strings.h>

#include <utility>

#include "i18n/Translate.h"
#include "platform/Log.h"
#include "playback/BackgroundOpen.h"
#include "playlist/Playlist.h"
#include "playlist/PlaylistFiles.h"
#include "storage/HttpFetch.h"

namespace sonavik {

namespace {

bool EndsWithNoCase(const std::string& text, const char* suffix) {
  const size_t n = std::char_traits<char>::length(suffix);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

void PlayAddresses(std::vector<std::string> items) {
  ReplacePlaylist(std::move(items));
  PlayIndex(0, true);
}

}  // namespace

bool IsPlaylistAddress(const std::string& url) {
  if (strncasecmp(url.c_str(), "http://", 7) != 0 && strncasecmp(url.c_str(), "https://", 8) != 0) return false;
  const std::string path = url.substr(0, url.find_first_of("?#"));
  return EndsWithNoCase(path, ".m3u") || EndsWithNoCase(path, ".pls");
}

std::vector<std::string> StreamsOfFetchedPlaylist(const std::string& url, const std::string& body) {
  // Some servers name HLS playlists ".m3u": those are played by the engine itself.
  if (body.find("#EXT-X-") != std::string::npos) return {url};
  const std::string path = url.substr(0, url.find_first_of("?#"));
  std::vector<std::string> streams = StreamUrlsInPlaylistText(body, EndsWithNoCase(path, ".pls"));
  if (streams.empty()) return {url};
  return streams;
}

void OpenStreamAddress(const std::string& url) {
  if (!IsPlaylistAddress(url)) {
    PlayAddresses({url});
    return;
  }
  LogText("PLAYLIST", "Fetching a playlist address");  // never the address: it may carry a key
  // Fetched as the open under way: Stop or another open drop it, and a slow server is told.
  StartBackgroundOpen(
      [url](UrlOpenCancel&) -> BackgroundOpenResult {
        FetchReport report;
        const std::string body = HttpGetWithReport(url, &report);
        // A failed fetch or an error page lists nothing: the address itself is opened, and
        // opening it says why it cannot play.
        std::vector<std::string> streams = report.errorCode == 0 && report.status < 400
                                               ? StreamsOfFetchedPlaylist(url, body)
                                               : std::vector<std::string>{url};
        return [streams = std::move(streams)](bool current) mutable {
          if (current) PlayAddresses(std::move(streams));
        };
      },
      Tr("Connecting"));
}

}  // namespace sonavik
