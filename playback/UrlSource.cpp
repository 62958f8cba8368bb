#include "playback/UrlSource.h"

#include <strings.h>

#include <algorithm>
#include <memory>

#include "engine/AudioEngine.h"
#include "platform/net/HttpStreamReader.h"

namespace sonavik {
namespace {

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

std::string HeaderValue(const std::vector<std::string>& headers, const std::string& name) {
  for (const std::string& line : headers) {
    if (line.size() > name.size() && line[name.size()] == ':' && StartsWithNoCase(line, name)) {
      const size_t from = line.find_first_not_of(' ', name.size() + 1);
      return from == std::string::npos ? std::string() : line.substr(from);
    }
  }
  return {};
}

// The URL's path ends in ".m3u8" (query and fragment aside).
bool HasHlsPath(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t pathStart = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (pathStart == std::string::npos) return false;
  const size_t pathEnd = url.find_first_of("?#", pathStart);
  const std::string path = url.substr(pathStart, pathEnd == std::string::npos ? std::string::npos : pathEnd - pathStart);
  return path.size() >= 5 && strcasecmp(path.c_str() + path.size() - 5, ".m3u8") == 0;
}

// An HLS playlist: by its path, its content type, or a body that opens with "#EXTM3U".
bool IsHlsPlaylist(const std::string& url, HttpStreamReader& reader) {
  if (HasHlsPath(url)) return true;
  const std::string type = HeaderValue(reader.Headers(), "Content-Type");
  for (const char* hls : {"application/vnd.apple.mpegurl", "application/x-mpegurl", "audio/mpegurl", "audio/x-mpegurl"}) {
    if (StartsWithNoCase(type, hls)) return true;
  }
  std::string head = reader.Peek(10);
  if (head.compare(0, 3, "\xEF\xBB\xBF") == 0) head.erase(0, 3);
  return head.compare(0, 7, "#EXTM3U") == 0;
}

}  // namespace

std::uint32_t CreateUrlChannel(const std::string& url, std::uint32_t flags, int* error) {
  HttpStreamConfig config;
  config.userAgent = audio::NetAgent().empty() ? config.userAgent : audio::NetAgent();
  config.timeoutMs = audio::GetConfig(audio::Config::NetTimeout);
  config.bufferMs = audio::GetConfig(audio::Config::NetBuffer);
  config.prebufferPercent = audio::GetConfig(audio::Config::NetPrebuf);
  // Our own reader makes the first request in every case: it tells connection, TLS and name
  // failures apart, and its answer says whether FFmpeg has to fetch an HLS playlist itself.
  auto reader = std::make_unique<HttpStreamReader>(url, config);
  if (!reader->Open()) {
    if (error) *error = reader->ErrorCode() ? reader->ErrorCode() : audio::kErrorFileOpen;
    return 0;
  }
  audio::Handle channel;
  if (IsHlsPlaylist(url, *reader)) {
    reader.reset();
    channel = audio::StreamCreateUrl(url, flags);
  } else {
    channel = audio::StreamCreateSource(std::move(reader), flags);
  }
  if (error) *error = channel ? 0 : audio::LastError();
  return channel;
}

}  // namespace sonavik
