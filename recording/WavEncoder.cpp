// WAV: a 44-byte RIFF header and 16-bit little-endian PCM. The sizes in the header are
// brought up to date every few seconds, so even a crash leaves a file that plays to nearly
// its end, and at Finish from the whole frames written.
#include <array>
#include <cstring>
#include <vector>

#include "recording/AudioEncoder.h"

namespace sonavik {
namespace {

constexpr std::int64_t kHeaderBytes = 44;

void Put16(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}
void Put32(std::uint8_t* at, std::uint32_t value) {
  Put16(at, value & 0xFFFF);
  Put16(at + 2, value >> 16);
}
// RIFF sizes are 32 bits: a recording beyond 4 GiB keeps the largest size, which readers
// take as "to the end of the file".
std::uint32_t Clamp32(std::int64_t value) {
  return value > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

class WavEncoder final : public AudioEncoder {
 public:
  WavEncoder(OutputFile file, const EncoderFormat& format) : file_(std::move(file)), format_(format) {}

  // Writes the header; on failure the file is deleted.
  bool Start() {
    const auto header = Header(0);
    if (file_.Append(header.data(), header.size())) return true;
    file_.Discard();
    return false;
  }

  bool Write(const float* samples, int frames) override {
    const std::size_t count = static_cast<std::size_t>(frames) * format_.channels;
    pcm_.resize(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
      const auto v = static_cast<std::uint16_t>(FloatToPcm16(samples[i]));
      pcm_[2 * i] = static_cast<std::uint8_t>(v);
      pcm_[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    if (!file_.Append(pcm_.data(), pcm_.size())) return false;
    framesSinceHeader_ += frames;
    if (framesSinceHeader_ >= static_cast<std::int64_t>(format_.rate) * 5) {
      framesSinceHeader_ = 0;
      UpdateSizes();
    }
    return true;
  }

  bool Finish() override {
    // Appends are whole frames; a failed one may have left part of a block behind.
    const bool complete = !file_.Failed();
    if (!complete) file_.TrimToUnits();
    UpdateSizes();
    return file_.Close() && complete;
  }

  int WriteError() const override { return file_.Error(); }
  const std::string& Path() const override { return file_.Path(); }

 private:
  std::array<std::uint8_t, kHeaderBytes> Header(std::int64_t dataBytes) const {
    std::array<std::uint8_t, kHeaderBytes> h{};
    const std::uint32_t blockAlign = 2u * format_.channels;
    std::memcpy(h.data(), "RIFF", 4);
    Put32(h.data() + 4, Clamp32(dataBytes + 36));
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    Put32(h.data() + 16, 16);
    Put16(h.data() + 20, 1);  // PCM
    Put16(h.data() + 22, static_cast<std::uint32_t>(format_.channels));
    Put32(h.data() + 24, static_cast<std::uint32_t>(format_.rate));
    Put32(h.data() + 28, static_cast<std::uint32_t>(format_.rate) * blockAlign);
    Put16(h.data() + 32, blockAlign);
    Put16(h.data() + 34, 16);
    std::memcpy(h.data() + 36, "data", 4);
    Put32(h.data() + 40, Clamp32(dataBytes));
    return h;
  }
  void UpdateSizes() { UpdateSizes(file_.Size() - kHeaderBytes); }
  void UpdateSizes(std::int64_t dataBytes) {
    const auto header = Header(dataBytes);
    file_.WriteAt(0, header.data(), header.size());
  }

  OutputFile file_;
  EncoderFormat format_;
  std::vector<std::uint8_t> pcm_;
  std::int64_t framesSinceHeader_ = 0;
};

}  // namespace

std::unique_ptr<AudioEncoder> CreateWavEncoder(OutputFile file, const EncoderFormat& settings) {
  if (settings.channels < 1 || settings.channels > 32767 || settings.rate < 1) {
    file.Discard();
    return nullptr;
  }
  auto encoder = std::make_unique<WavEncoder>(std::move(file), settings);
  if (!encoder->Start()) return nullptr;  // the header could not be written: nothing to keep
  return encoder;
}

}  // namespace sonavik
