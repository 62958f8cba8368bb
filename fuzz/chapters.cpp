// The chapter and tag-text readers over raw tag blocks: ID3v2 CHAP frames, Vorbis-style
// chapter comments, ID3v2 text frames and ID3v1 blocks. Any bytes end without a fault, and
// what comes back is sane: finite, non-negative start times, sorted, valid UTF-8 titles.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "playback/Chapters.h"
#include "playback/TagLookup.h"

namespace {

// Walks the text one character at a time: the lead byte sets `extra`, the number of continuation
// bytes, and each of those must match 10xxxxxx. Empty text is valid.
bool ValidUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // 99 marks the leads F5 to FF, which start no UTF-8 character.
    size_t extra = 0;
    if (lead >= 0xF0 && lead <= 0xF4) extra = 3;
    else if (lead >= 0xE0) extra = lead <= 0xEF ? 2 : 99;
    else if (lead >= 0xC2) extra = 1;
    else if (lead >= 0x80) return false;
    // Rejects a character cut off by the end: in a text of 2 bytes, C3 at index 1 needs one more
    // byte, and 1 + 1 >= 2 fails it. ASCII gets a limit one higher, so a last byte passes.
    if (extra == 99 || i + extra >= text.size() + (extra == 0 ? 1 : 0)) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

// Equal start times pass the order test, which runs only when `sorted` is set.
void Check(const std::vector<sonavik::Chapter>& chapters, const char* what, bool sorted) {
  for (size_t i = 0; i < chapters.size(); ++i) {
    const sonavik::Chapter& c = chapters[i];
    if (!std::isfinite(c.start) || c.start < 0 || !ValidUtf8(c.title) ||
        (sorted && i > 0 && chapters[i - 1].start > c.start)) {
      std::fprintf(stderr, "%s: chapter %zu at %g with a bad title or order\n", what, i, c.start);
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sonavik::fuzz::PrepareFuzzProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The 4 has to match the switch: readers 0 to 2 have a case, 3 falls to the default.
  const auto [reader, body] = sonavik::fuzz::PickReader(data, size, 4);
  switch (reader) {
    case 0: Check(sonavik::ParseId3v2Chapters(body), "id3v2 chapters", true); break;
    case 1: Check(sonavik::ParseVorbisChapters(body), "vorbis chapters", false); break;
    case 2:
      for (const char* frame : {"TIT2", "TPE1", "COMM", "TRCK"}) {
        if (!ValidUtf8(sonavik::Id3v2FrameText(body, frame))) {
          std::fprintf(stderr, "id3v2 frame %s: text is not UTF-8\n", frame);
          std::abort();
        }
      }
      break;
    default: {
      // The results are discarded, so only a fault inside these parsers can end the run here.
      const sonavik::Id3v1Names names = sonavik::ParseId3v1Names(body);
      (void)names;
      (void)sonavik::ListValue(body, "TITLE");
      break;
    }
  }
  return 0;
}
