// The readers of station directory answers and of playlists fetched while resolving a
// station: the JSON and XML scanners walked as the directory searches walk them, and the
// first stream of a playlist. Any bytes end without a fault or a hang, and every object
// found lies inside the text and starts with a brace.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "radio/Scanners.h"
#include "radio/StationDirectory.h"

namespace {

void WalkObjects(std::string_view text) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t before = from;
    const std::string_view object = sonavik::NextJsonObject(text, from);
    if (object.empty()) break;
    if (object.front() != '{' || object.back() != '}' || object.data() < text.data() ||
        object.data() + object.size() > text.data() + text.size()) {
      sonavik::fuzz::Fail("json: an object outside the text");
    }
    if (from <= before) sonavik::fuzz::Fail("json: the walk does not move on");
    (void)sonavik::JsonString(object, "name");
    (void)sonavik::JsonInt(object, "bitrate");
    (void)sonavik::JsonValue(object, "url");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sonavik::fuzz::PrepareFuzzProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [reader, body] = sonavik::fuzz::PickReader(data, size, 3);
  switch (reader) {
    case 0: {
      WalkObjects(body);
      const std::size_t open = body.find('[');
      if (open != std::string::npos) WalkObjects(sonavik::JsonArrayAt(body, open));
      break;
    }
    case 1:
      (void)sonavik::XmlAttribute(body, "URL");
      (void)sonavik::XmlAttribute(body, "text");
      (void)sonavik::UrlEncode(body);
      break;
    default: (void)sonavik::FirstStreamInPlaylist(body); break;
  }
  return 0;
}
