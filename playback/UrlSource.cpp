#include "playback/UrlSource.h"

#include <memory>

#include "platform/net/HttpStreamReader.h"
#include "playback/engine/AudioEngine.h"

namespace sonavik {

std::uint32_t CreateUrlChannel(const std::string& url, std::uint32_t flags, int* error) {
  HttpStreamConfig config;
  config.userAgent = audio::NetAgent().empty() ? config.userAgent : audio::NetAgent();
  config.timeoutMs = audio::GetConfig(audio::Config::NetTimeout);
  config.bufferMs = audio::GetConfig(audio::Config::NetBuffer);
  config.prebufferPercent = audio::GetConfig(audio::Config::NetPrebuf);
  auto reader = std::make_unique<HttpStreamReader>(url, config);
  if (!reader->Open()) {
    if (error) *error = reader->ErrorCode() ? reader->ErrorCode() : audio::kErrorFileOpen;
    return 0;
  }
  const audio::Handle channel = audio::StreamCreateSource(std::move(reader), flags);
  if (error) *error = channel ? 0 : audio::LastError();
  return channel;
}

}  // namespace sonavik
