// The stream reader's side of an HTTP or ICY response: the status and header lines (length,
// ranges, metadata interval, bitrate), and a body with ICY metadata blocks cut into pieces at
// any place. The first byte chooses the piece size (0: the whole body at once); the rest is the
// response as the server sends it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/TagBlocks.h"
#include "fuzz/FuzzSupport.h"
#include "platform/net/HttpStreamReader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sonavik::fuzz::PrepareFuzzProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  sonavik::HttpStreamConfig config;
  config.bufferMs = 100;  // the smallest ring (64 KiB), so that long bodies wrap around it
  config.assumedKbps = 8;
  config.prebufferPercent = data[0] % 101;
  sonavik::HttpStreamReader reader("http://127.0.0.1:9/fuzz", config);
  const std::size_t piece = data[0] < 16 ? 0 : data[0] - 15u;
  const bool taken =
      reader.FeedResponseForTesting(std::string(reinterpret_cast<const char*>(data + 1), size - 1), piece);

  const std::vector<std::string> headers = reader.Headers();
  const std::string meta = reader.MetaText();
  if (headers.size() > 200 || meta.find('\0') != std::string::npos || meta.size() > 255 * 16) {
    std::fprintf(stderr, "http: %zu header lines kept, metadata of %zu bytes\n", headers.size(), meta.size());
    std::abort();
  }
  (void)sonavik::audio::HeaderList(headers);
  (void)reader.StatusLine();
  (void)reader.Size();
  (void)reader.Seekable();
  (void)reader.DownloadedBytes();
  // What the decoder reads after the server closed the connection.
  std::vector<char> buffer(4096);
  for (int i = 0; taken && i < 64 && reader.Read(buffer.data(), buffer.size()) > 0; ++i) {
  }
  return 0;
}
