// MP3 at a constant bitrate through LAME. The first frame is an "Info" frame that LAME fills
// in at the end (frame count, encoder delay and padding), so players know the exact length.
#include <lame/lame.h>

#include <vector>

#include "recording/AudioEncoder.h"

namespace sonavik {
namespace {

struct LameDeleter {
  void operator()(lame_global_flags* flags) const { lame_close(flags); }
};
using LamePtr = std::unique_ptr<lame_global_flags, LameDeleter>;

class Mp3Encoder final : public AudioEncoder {
 public:
  Mp3Encoder(OutputFile file, LamePtr lame, int channels)
      : file_(std::move(file)), lame_(std::move(lame)), channels_(channels) {}

  bool Write(const float* samples, int frames) override {
    // LAME's own bound for the output of `frames` input frames.
    out_.resize(static_cast<std::size_t>(frames) * 5 / 4 + 7200);
    const int bytes =
        channels_ == 2
            ? lame_encode_buffer_interleaved_ieee_float(lame_.get(), samples, frames, out_.data(),
                                                        static_cast<int>(out_.size()))
            : lame_encode_buffer_ieee_float(lame_.get(), samples, nullptr, frames, out_.data(),
                                            static_cast<int>(out_.size()));
    if (bytes < 0) return false;
    return bytes == 0 || file_.Append(out_.data(), static_cast<std::size_t>(bytes));
  }

  bool Finish() override {
    bool complete = !file_.Failed();
    if (complete) {
      out_.resize(7200);
      const int bytes = lame_encode_flush(lame_.get(), out_.data(), static_cast<int>(out_.size()));
      complete = bytes >= 0 && (bytes == 0 || file_.Append(out_.data(), static_cast<std::size_t>(bytes)));
    }
    if (complete) {
      // The Info frame replaces the placeholder LAME wrote first (same size).
      unsigned char tag[2880];
      const std::size_t size = lame_get_lametag_frame(lame_.get(), tag, sizeof tag);
      if (size > 0 && size <= sizeof tag) file_.WriteAt(0, tag, size);
    } else {
      file_.TrimToUnits();
    }
    return file_.Close() && complete;
  }

  int WriteError() const override { return file_.Error(); }
  const std::string& Path() const override { return file_.Path(); }

 private:
  OutputFile file_;
  LamePtr lame_;
  int channels_;
  std::vector<unsigned char> out_;
};

}  // namespace

std::unique_ptr<AudioEncoder> CreateMp3Encoder(OutputFile file, const EncoderFormat& settings) {
  LamePtr lame(lame_init());
  // MP3 holds one or two channels, 8 to 320 kbps.
  const bool usable = lame && (settings.channels == 1 || settings.channels == 2) && settings.rate >= 8000 &&
                      settings.bitrateKbps >= 8 && settings.bitrateKbps <= 320;
  if (usable) {
    lame_set_in_samplerate(lame.get(), settings.rate);
    lame_set_num_channels(lame.get(), settings.channels);
    lame_set_mode(lame.get(), settings.channels == 1 ? MONO : JOINT_STEREO);
    lame_set_VBR(lame.get(), vbr_off);
    lame_set_brate(lame.get(), settings.bitrateKbps);
    lame_set_bWriteVbrTag(lame.get(), 1);
    lame_set_write_id3tag_automatic(lame.get(), 0);
  }
  if (!usable || lame_init_params(lame.get()) < 0) {
    file.Discard();
    return nullptr;
  }
  return std::make_unique<Mp3Encoder>(std::move(file), std::move(lame), settings.channels);
}

}  // namespace sonavik
