// The plain WAV reader: one walk over the chunk headers at open, then large positional reads
// of the audio converted to float in simple loops.
#include "engine/WavDecoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <vector>

#include "engine/SampleConvert.h"

namespace sonavik::audio {
namespace {

constexpr std::size_t kReadBytes = 128 * 1024;  // audio is read in blocks of about this size
constexpr int kMaxChannels = 8;
constexpr std::uint16_t kTagPcm = 1;
constexpr std::uint16_t kTagFloat = 3;
constexpr std::uint16_t kTagExtensible = 0xFFFE;
// The sub-format GUID of the extensible format after its first four bytes (the format tag).
constexpr std::array<std::uint8_t, 12> kSubFormatTail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                         0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct WavLayout {
  PcmFormat format = PcmFormat::S16;
  const char* codec = "";
  int channels = 0;
  int rate = 0;
  int bits = 0;
  int blockAlign = 0;
  std::int64_t dataStart = 0;
  std::int64_t frames = 0;
};

std::uint16_t Le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Reads up to `size` bytes at `at` and returns how many came: fewer at the end of the data or
// on an error, which sets *failed.
std::size_t ReadUpTo(ByteSource& source, std::int64_t at, void* buffer, std::size_t size, bool* failed) {
  *failed = false;
  if (!source.Seek(at)) {
    *failed = true;
    return 0;
  }
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  std::size_t got = 0;
  while (got < size) {
    const std::int64_t n = source.Read(bytes + got, size - got);
    if (n <= 0) {
      *failed = n < 0;
      break;
    }
    got += std::size_t(n);
  }
  return got;
}

// Reads exactly `size` bytes at `at`; false at the end of the data or on an error.
bool ReadAt(ByteSource& source, std::int64_t at, void* buffer, std::size_t size) {
  bool failed = false;
  return ReadUpTo(source, at, buffer, size, &failed) == size;
}

// The sample layout of a "fmt " chunk body; false for anything but plain integer or float PCM.
bool ParseFormat(const std::uint8_t* body, std::uint32_t size, WavLayout* layout) {
  if (size < 16) return false;
  std::uint16_t tag = Le16(body);
  const int channels = Le16(body + 2);
  const std::uint32_t rate = Le32(body + 4);
  const int blockAlign = Le16(body + 12);
  const int bits = Le16(body + 14);
  if (tag == kTagExtensible) {
    if (size < 40 || Le16(body + 16) < 22) return false;
    const int validBits = Le16(body + 18);
    const std::uint32_t channelMask = Le32(body + 20);
    const std::uint32_t subFormat = Le32(body + 24);
    if (validBits != 0 && validBits != bits) return false;
    if (channelMask != 0 && std::popcount(channelMask) != channels) return false;
    if (subFormat > 0xFFFF || std::memcmp(body + 28, kSubFormatTail.data(), kSubFormatTail.size()) != 0) return false;
    tag = std::uint16_t(subFormat);
  }
  if (channels < 1 || channels > kMaxChannels || rate == 0 || rate > std::uint32_t(INT_MAX)) return false;
  if (tag == kTagPcm && bits == 8) layout->format = PcmFormat::U8, layout->codec = "pcm_u8";
  else if (tag == kTagPcm && bits == 16) layout->format = PcmFormat::S16, layout->codec = "pcm_s16le";
  else if (tag == kTagPcm && bits == 24) layout->format = PcmFormat::S24, layout->codec = "pcm_s24le";
  else if (tag == kTagPcm && bits == 32) layout->format = PcmFormat::S32, layout->codec = "pcm_s32le";
  else if (tag == kTagFloat && bits == 32) layout->format = PcmFormat::F32, layout->codec = "pcm_f32le";
  else if (tag == kTagFloat && bits == 64) layout->format = PcmFormat::F64, layout->codec = "pcm_f64le";
  else return false;
  if (blockAlign != channels * (bits / 8)) return false;
  layout->channels = channels;
  layout->rate = int(rate);
  layout->bits = bits;
  layout->blockAlign = blockAlign;
  return true;
}

// Walks the chunks of the file; false unless it is a plain WAV file this reader takes.
bool ParseLayout(ByteSource& source, WavLayout* layout) {
  const std::int64_t size = source.Size();
  if (size < 12 || !source.Seekable()) return false;
  std::uint8_t head[12];
  if (!ReadAt(source, 0, head, sizeof head)) return false;
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return false;
  bool haveFormat = false, haveFact = false, havePeak = false, haveData = false;
  std::int64_t dataBytes = 0;
  std::int64_t at = 12;
  // Each kind of chunk may appear once, so the walk ends after a handful of steps.
  while (size - at >= 8) {
    std::uint8_t chunk[8];
    if (!ReadAt(source, at, chunk, sizeof chunk)) return false;
    const std::uint32_t chunkSize = Le32(chunk + 4);
    const std::int64_t body = at + 8;
    const std::int64_t room = size - body;
    if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat || haveData) return false;
      haveData = true;
      layout->dataStart = body;
      // A size never written (0 or all ones) or one the file does not hold: the audio runs to
      // the end of the file, and nothing after it is read as chunks.
      if (chunkSize == 0 || chunkSize == 0xFFFFFFFFu || std::int64_t(chunkSize) > room) {
        dataBytes = room;
        break;
      }
      dataBytes = chunkSize;
    } else {
      if (std::int64_t(chunkSize) > room) return false;
      if (std::memcmp(chunk, "fmt ", 4) == 0) {
        if (haveFormat) return false;
        haveFormat = true;
        std::uint8_t format[40] = {};
        const std::uint32_t used = std::min<std::uint32_t>(chunkSize, sizeof format);
        if (!ReadAt(source, body, format, used) || !ParseFormat(format, chunkSize, layout)) return false;
      } else if (std::memcmp(chunk, "fact", 4) == 0) {
        if (haveFact) return false;
        haveFact = true;
      } else if (std::memcmp(chunk, "PEAK", 4) == 0) {
        if (havePeak) return false;
        havePeak = true;
      } else {
        return false;
      }
    }
    at = body + chunkSize + (chunkSize & 1);  // odd sizes are padded to even
  }
  if (!haveData) return false;
  layout->frames = dataBytes / layout->blockAlign;
  return layout->frames > 0;
}

class WavDecoder final : public Decoder {
 public:
  WavDecoder(std::unique_ptr<ByteSource> source, const WavLayout& layout)
      : source_(std::move(source)),
        layout_(layout),
        blockFrames_(int(std::max<std::size_t>(1, kReadBytes / std::size_t(layout.blockAlign)))),
        bytes_(std::size_t(blockFrames_) * std::size_t(layout.blockAlign)) {}

  int Read(float* out, int frames) override {
    int written = 0;
    while (written < frames) {
      if (bufferedFrames_ == 0 && !Fill()) break;
      const int n = std::min(frames - written, bufferedFrames_);
      const std::size_t samples = std::size_t(n) * std::size_t(layout_.channels);
      PcmToFloat(layout_.format, bytes_.data() + std::size_t(bufferStart_) * std::size_t(layout_.blockAlign),
                 out + std::size_t(written) * std::size_t(layout_.channels), samples);
      bufferStart_ += n;
      bufferedFrames_ -= n;
      written += n;
    }
    if (written == 0 && failed_) return -1;
    return written;
  }

  bool Seek(std::int64_t frame) override {
    if (frame < 0 || frame > layout_.frames) return false;
    nextFrame_ = frame;
    bufferStart_ = bufferedFrames_ = 0;
    failed_ = false;
    return true;
  }

  std::int64_t LengthFrames() const override { return layout_.frames; }
  int Rate() const override { return layout_.rate; }
  int Channels() const override { return layout_.channels; }
  int OriginalBits() const override { return layout_.bits; }
  std::string CodecName() const override { return layout_.codec; }
  float BitrateKbps() const override {
    return float(double(layout_.rate) * layout_.blockAlign * 8.0 / 1000.0);
  }
  std::string Tags(TagType /*type*/) const override { return {}; }
  ByteSource* Source() const override { return source_.get(); }

 private:
  // Reads the next block of whole frames; false at the end or on a read error.
  bool Fill() {
    const std::int64_t left = layout_.frames - nextFrame_;
    if (left <= 0 || failed_) return false;
    const std::size_t want = std::size_t(std::min<std::int64_t>(left, blockFrames_)) * std::size_t(layout_.blockAlign);
    const std::int64_t at = layout_.dataStart + nextFrame_ * layout_.blockAlign;
    const std::size_t got = ReadUpTo(*source_, at, bytes_.data(), want, &failed_);
    const int frames = int(got / std::size_t(layout_.blockAlign));
    if (frames == 0) {
      // The file shrank since it was opened: it ends here.
      if (!failed_) layout_.frames = nextFrame_;
      return false;
    }
    bufferStart_ = 0;
    bufferedFrames_ = frames;
    nextFrame_ += frames;
    return true;
  }

  std::unique_ptr<ByteSource> source_;
  WavLayout layout_;
  const int blockFrames_;           // frames per read
  std::vector<std::uint8_t> bytes_;  // one block of file bytes
  int bufferStart_ = 0;             // first unread frame in bytes_
  int bufferedFrames_ = 0;
  std::int64_t nextFrame_ = 0;      // the frame after what bytes_ holds
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<Decoder> OpenWavDecoder(std::unique_ptr<ByteSource>& source) {
  WavLayout layout;
  if (!source || !ParseLayout(*source, &layout)) return nullptr;
  return std::make_unique<WavDecoder>(std::move(source), layout);
}

}  // namespace sonavik::audio
