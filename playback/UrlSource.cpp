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

// The reader handed to the engine while an open may still be cancelled: it leaves the cancel
// before the reader goes, so a Cancel() never reaches a reader the engine has already freed
// (the engine frees the source when it cannot make a channel of it).
class CancellableSource final : public ByteSource {
 public:
  CancellableSource(std::unique_ptr<HttpStreamReader> reader, UrlOpenCancel* cancel)
      : reader_(std::move(reader)), cancel_(cancel) {
    reader_->SetEventHandler([this](SourceEvent event) { Notify(event); });
  }
  ~CancellableSource() override {
    if (cancel_) cancel_->Attach(nullptr);
  }
  CancellableSource(const CancellableSource&) = delete;
  CancellableSource& operator=(const CancellableSource&) = delete;

  // The open is over (the channel owns this source): the cancel is no longer ours to touch.
  // The thread that opened, before anyone else can free the channel.
  void LeaveCancel() { cancel_ = nullptr; }

  std::int64_t Read(void* buffer, std::size_t size) override { return reader_->Read(buffer, size); }
  bool Seek(std::int64_t offset) override { return reader_->Seek(offset); }
  std::int64_t Size() const override { return reader_->Size(); }
  bool Seekable() const override { return reader_->Seekable(); }
  void Cancel() override { reader_->Cancel(); }
  std::vector<std::string> Headers() const override { return reader_->Headers(); }
  std::string MetaText() const override { return reader_->MetaText(); }
  bool Stalled() const override { return reader_->Stalled(); }
  std::int64_t DownloadedBytes() const override { return reader_->DownloadedBytes(); }
  int ErrorCode() const override { return reader_->ErrorCode(); }
  void SetBitrate(int kbps) override { reader_->SetBitrate(kbps); }

 private:
  std::unique_ptr<HttpStreamReader> reader_;
  UrlOpenCancel* cancel_;
};

}  // namespace

void UrlOpenCancel::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
  if (source_) source_->Cancel();
}

bool UrlOpenCancel::Cancelled() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelled_;
}

void UrlOpenCancel::Attach(ByteSource* source) {
  std::lock_guard<std::mutex> lock(mutex_);
  source_ = source;
  if (source_ && cancelled_) source_->Cancel();
}

std::uint32_t CreateUrlChannel(const std::string& url, std::uint32_t flags, int* error, UrlOpenCancel* cancel) {
  HttpStreamConfig config;
  config.userAgent = audio::NetAgent().empty() ? config.userAgent : audio::NetAgent();
  config.timeoutMs = audio::GetConfig(audio::Config::NetTimeout);
  config.bufferMs = audio::GetConfig(audio::Config::NetBuffer);
  config.prebufferPercent = audio::GetConfig(audio::Config::NetPrebuf);
  // Our own reader makes the first request in every case: it tells connection, TLS and name
  // failures apart, and its answer says whether FFmpeg has to fetch an HLS playlist itself.
  auto reader = std::make_unique<HttpStreamReader>(url, config);
  if (cancel) cancel->Attach(reader.get());
  const bool opened = reader->Open();
  const bool hls = opened && IsHlsPlaylist(url, *reader);
  if (cancel) cancel->Attach(nullptr);
  if (!opened) {
    if (error) *error = reader->ErrorCode() ? reader->ErrorCode() : audio::kErrorFileOpen;
    return 0;
  }
  audio::Handle channel;
  if (hls) {
    reader.reset();
    channel = audio::StreamCreateUrl(url, flags);
  } else if (cancel) {
    auto source = std::make_unique<CancellableSource>(std::move(reader), cancel);
    CancellableSource* watched = source.get();
    cancel->Attach(watched);
    channel = audio::StreamCreateSource(std::move(source), flags);
    if (channel) {  // else the engine freed the source, which left the cancel as it went
      cancel->Attach(nullptr);
      watched->LeaveCancel();
    }
  } else {
    channel = audio::StreamCreateSource(std::move(reader), flags);
  }
  if (error) *error = channel ? 0 : audio::LastError();
  return channel;
}

}  // namespace sonavik
