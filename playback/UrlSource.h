#pragma once
// Decoding channels of http:// and https:// URLs: an HTTP download (internet radio with
// ICY metadata, or a file on a web server) decoded by the engine, or an HLS playlist (.m3u8
// path, HLS content type, or a body opening with "#EXTM3U") that FFmpeg fetches itself.
#include <cstdint>
#include <string>

namespace sonavik {

// Connects, waits for the pre-buffer and creates the decoding channel; 0 on failure with
// the engine error code in *error (2, 10, 32, 40, 41, 44). Blocks the calling thread for at
// most the network time-out.
std::uint32_t CreateUrlChannel(const std::string& url, std::uint32_t flags, int* error);

}  // namespace sonavik
