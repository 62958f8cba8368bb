#pragma once
// Decoding channels of http:// and https:// URLs: an HTTP download (internet radio with
// ICY metadata, or a file on a web server) decoded by the engine, or an HLS playlist (.m3u8
// path, HLS content type, or a body opening with "#EXTM3U") that FFmpeg fetches itself.
#include <cstdint>
#include <mutex>
#include <string>

namespace sonavik {

class ByteSource;

// Lets another thread give up a CreateUrlChannel under way: Cancel() ends the connection or
// the wait for the first bytes at once, and the call then fails. An HLS playlist, which
// FFmpeg fetches itself, runs to its own time-out and is then freed. Any thread.
class UrlOpenCancel {
 public:
  void Cancel();
  bool Cancelled();

  // For CreateUrlChannel: the source being opened, until it is closed or handed to a
  // channel; nullptr detaches it. A source attached after Cancel() is cancelled at once.
  void Attach(ByteSource* source);

 private:
  std::mutex mutex_;
  // --- guarded by mutex_
  ByteSource* source_ = nullptr;
  bool cancelled_ = false;
};

// Connects, waits for the pre-buffer and creates the decoding channel; 0 on failure with
// the engine error code in *error (2, 10, 32, 40, 41, 44). Blocks the calling thread for at
// most the network time-out, or until `cancel` (optional) is tripped.
std::uint32_t CreateUrlChannel(const std::string& url, std::uint32_t flags, int* error,
                               UrlOpenCancel* cancel = nullptr);

}  // namespace sonavik
