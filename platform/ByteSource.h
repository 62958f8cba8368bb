#pragma once
// A source of encoded bytes for a decoding channel: a local file or an HTTP download.
// The decoder pulls from it on its own thread; network sources fill a buffer on a download
// thread of their own, so the playback thread never waits on the network.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sonavik {

enum class SourceEvent {
  MetadataChanged,   // MetaText() has a new value
  DownloadComplete,  // every byte of a sized file has arrived (once)
  Ended,             // the server closed the connection or the data ended
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Reads up to `size` bytes into `buffer`. Blocks until at least one byte is there, the
  // data ends, an error occurs, the source's time-out passes or Cancel() is called.
  // Returns the number of bytes read, 0 at the end of the data, -1 on error or cancel.
  virtual std::int64_t Read(void* buffer, std::size_t size) = 0;
  // Moves to an absolute byte offset; false when the source cannot seek there.
  virtual bool Seek(std::int64_t offset) = 0;
  // Total size in bytes, -1 when unknown (a live stream).
  virtual std::int64_t Size() const = 0;
  virtual bool Seekable() const = 0;
  // Wakes a blocked Read and makes every later Read fail. Any thread.
  virtual void Cancel() = 0;

  // For network sources. The response headers as "Name: value" lines (ICY headers
  // included), the latest metadata block ("StreamTitle='...';"), whether the reader is
  // waiting for data, how many bytes have arrived, and the engine error code of a failure
  // (2 could not connect, 10 TLS, 32 name not resolved, 40 time-out, 41 not audio).
  virtual std::vector<std::string> Headers() const { return {}; }
  virtual std::string MetaText() const { return {}; }
  virtual bool Stalled() const { return false; }
  virtual std::int64_t DownloadedBytes() const { return -1; }
  virtual int ErrorCode() const { return 0; }
  // The decoder found the stream's bitrate (kilobits per second); a network source may size
  // its buffer by it. Any thread.
  virtual void SetBitrate(int /*kbps*/) {}

  // Called on the source's own thread when an event happens; must only post or set flags.
  // Set before the first Read.
  void SetEventHandler(std::function<void(SourceEvent)> handler) { onEvent_ = std::move(handler); }

 protected:
  void Notify(SourceEvent event) {
    if (onEvent_) onEvent_(event);
  }

 private:
  std::function<void(SourceEvent)> onEvent_;
};

}  // namespace sonavik
