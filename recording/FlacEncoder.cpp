// FLAC, 16-bit, compression level 5. libFLAC writes through our callbacks, so it rewrites
// the STREAMINFO header (length, MD5) in place at the end. After a failed write we cut the
// file back to the last whole frame and put the number of samples those frames hold into
// the header ourselves.
#include <FLAC/stream_encoder.h>

#include <vector>

#include "recording/AudioEncoder.h"

namespace sonavik {
namespace {

struct FlacDeleter {
  void operator()(FLAC__StreamEncoder* encoder) const { FLAC__stream_encoder_delete(encoder); }
};
using FlacPtr = std::unique_ptr<FLAC__StreamEncoder, FlacDeleter>;

// Where STREAMINFO keeps rate, channels, bits and the 36-bit sample count: 8 bytes after
// "fLaC", the block header and the block and frame size fields.
constexpr std::int64_t kStreamInfoCountOffset = 4 + 4 + 10;

class FlacEncoder final : public AudioEncoder {
 public:
  FlacEncoder(OutputFile file, int channels) : file_(std::move(file)), channels_(channels) {}

  bool Start(const EncoderFormat& settings) {
    encoder_.reset(FLAC__stream_encoder_new());
    if (!encoder_) return false;
    FLAC__StreamEncoder* e = encoder_.get();
    if (!FLAC__stream_encoder_set_channels(e, static_cast<unsigned>(settings.channels)) ||
        !FLAC__stream_encoder_set_bits_per_sample(e, 16) ||
        !FLAC__stream_encoder_set_sample_rate(e, static_cast<unsigned>(settings.rate)) ||
        !FLAC__stream_encoder_set_compression_level(e, 5)) {
      return false;
    }
    return FLAC__stream_encoder_init_stream(e, &OnWrite, &OnSeek, &OnTell, nullptr, this) ==
           FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  }

  bool Write(const float* samples, int frames) override {
    if (file_.Failed()) return false;
    const std::size_t count = static_cast<std::size_t>(frames) * channels_;
    pcm_.resize(count);
    for (std::size_t i = 0; i < count; ++i) pcm_[i] = FloatToPcm16(samples[i]);
    return FLAC__stream_encoder_process_interleaved(encoder_.get(), pcm_.data(), static_cast<unsigned>(frames)) &&
           !file_.Failed();
  }

  bool Finish() override {
    bool complete = !file_.Failed();
    // finish flushes the last frame and rewrites STREAMINFO through OnSeek/OnWrite.
    if (complete) complete = FLAC__stream_encoder_finish(encoder_.get()) && !file_.Failed();
    if (!complete) {
      file_.TrimToUnits();
      PatchSampleCount();
    }
    encoder_.reset();
    return file_.Close() && complete;
  }

  int WriteError() const override { return file_.Error(); }
  const std::string& Path() const override { return file_.Path(); }
  void Discard() {
    encoder_.reset();
    file_.Discard();
  }

 private:
  static FLAC__StreamEncoderWriteStatus OnWrite(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                uint32_t samples, uint32_t, void* data) {
    auto* self = static_cast<FlacEncoder*>(data);
    OutputFile& file = self->file_;
    bool ok;
    if (self->position_ >= file.Size()) {
      ok = file.Append(buffer, bytes);
      if (ok) self->samplesWritten_ += samples;
    } else {
      ok = file.WriteAt(self->position_, buffer, bytes);
    }
    if (!ok) return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    self->position_ += static_cast<std::int64_t>(bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  }
  static FLAC__StreamEncoderSeekStatus OnSeek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data) {
    auto* self = static_cast<FlacEncoder*>(data);
    if (static_cast<std::int64_t>(offset) > self->file_.Size()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    self->position_ = static_cast<std::int64_t>(offset);
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
  }
  static FLAC__StreamEncoderTellStatus OnTell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data) {
    *offset = static_cast<FLAC__uint64>(static_cast<FlacEncoder*>(data)->position_);
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
  }

  // The header written at the start says "length unknown"; give it the samples of the
  // frames that reached the file.
  void PatchSampleCount() {
    unsigned char field[8];
    if (!file_.ReadAt(kStreamInfoCountOffset, field, sizeof field)) return;
    std::uint64_t value = 0;
    for (unsigned char byte : field) value = value << 8 | byte;
    const std::uint64_t countMask = (std::uint64_t{1} << 36) - 1;
    value = (value & ~countMask) | (samplesWritten_ & countMask);
    for (int i = 7; i >= 0; --i, value >>= 8) field[i] = static_cast<unsigned char>(value);
    file_.WriteAt(kStreamInfoCountOffset, field, sizeof field);
  }

  OutputFile file_;
  int channels_;
  FlacPtr encoder_;
  std::vector<FLAC__int32> pcm_;
  std::int64_t position_ = 0;
  std::uint64_t samplesWritten_ = 0;  // per channel, in the frames appended in full
};

}  // namespace

std::unique_ptr<AudioEncoder> CreateFlacEncoder(OutputFile file, const EncoderFormat& settings) {
  if (settings.channels < 1 || settings.channels > 8 || settings.rate < 1) {
    file.Discard();
    return nullptr;
  }
  auto encoder = std::make_unique<FlacEncoder>(std::move(file), settings.channels);
  if (!encoder->Start(settings)) {
    encoder->Discard();
    return nullptr;
  }
  return encoder;
}

}  // namespace sonavik
