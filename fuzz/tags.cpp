// Tag blocks of a local file: the raw ID3v1 and ID3v2 blocks and the key=value lists taken
// from the demuxer (Vorbis comments with chapters, APE, MP4 items, WMA, RIFF INFO, others),
// then the first decoded frames. The first byte picks the file name the demuxer sees (its
// extension is a hint); the rest is the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/AudioEngine.h"
#include "engine/EngineInternal.h"
#include "fuzz/FuzzSupport.h"

namespace {

// Every list block ends with an empty string: a zero byte after the last entry's own.
void CheckList(const std::string& block, const char* what) {
  if (block.empty()) return;
  if (block.size() < 2 || block[block.size() - 1] != '\0' || block[block.size() - 2] != '\0' || block[0] == '\0') {
    std::fprintf(stderr, "tags: %s block of %zu bytes is not a list\n", what, block.size());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sonavik::fuzz::PrepareFuzzProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sonavik::audio;
  if (size == 0) return 0;
  static const char* const kNames[] = {"a.mp3", "a.ogg", "a.flac", "a.m4a", "a.ape", "a.wav", "a.wma", "a.opus",
                                       "a.aiff", "a.wv", "a.aac", "a.m4b", "a.dsf", "a.oga", "a.mka", "a"};
  const std::string name = sonavik::fuzz::ScratchDir() + "/" + kNames[data[0] % 16];
  int error = 0;
  auto decoder = OpenFfmpegDecoder(std::make_unique<sonavik::fuzz::MemorySource>(data + 1, size - 1), name, true, &error);
  if (!decoder) return 0;

  const std::string id3 = decoder->Tags(TagType::Id3);
  if (!id3.empty() && (id3.size() != 128 || id3.compare(0, 3, "TAG") != 0)) {
    std::fprintf(stderr, "tags: ID3v1 block of %zu bytes\n", id3.size());
    std::abort();
  }
  const std::string id3v2 = decoder->Tags(TagType::Id3v2);
  if (!id3v2.empty() && (id3v2.size() < 10 || id3v2.compare(0, 3, "ID3") != 0 || id3v2.size() > size - 1)) {
    std::fprintf(stderr, "tags: ID3v2 block of %zu bytes from %zu\n", id3v2.size(), size - 1);
    std::abort();
  }
  const std::pair<TagType, const char*> lists[] = {{TagType::Ogg, "Ogg"},        {TagType::Ape, "APE"},
                                                   {TagType::Mp4, "MP4"},        {TagType::Wma, "WMA"},
                                                   {TagType::RiffInfo, "RIFF"},  {TagType::MediaFoundation, "other"}};
  for (const auto& [type, what] : lists) CheckList(decoder->Tags(type), what);

  (void)decoder->LengthFrames();
  (void)decoder->CodecName();
  const int channels = decoder->Channels();
  if (channels <= 0 || channels > 64 || decoder->Rate() <= 0) return 0;
  std::vector<float> samples(static_cast<size_t>(channels) * 1024);
  for (int i = 0; i < 4 && decoder->Read(samples.data(), 1024) > 0; ++i) {
  }
  return 0;
}
