// Ogg Vorbis at a nominal bitrate (average bitrate without hard limits). Pages go to the file
// whole, so a failed write leaves the file ending on the last whole page.
#include <vorbis/vorbisenc.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "recording/AudioEncoder.h"

namespace sonavik {
namespace {

// Turns interleaved float frames into Vorbis packets and packs those into Ogg pages. Start must
// succeed before Write or Finish, because both use the analysis state and the stream it creates.
// Audio packets leave the encoder in Drain, which Write and Finish share, and header and audio
// pages alike reach the file through WritePage.
class VorbisEncoder final : public AudioEncoder {
 public:
  VorbisEncoder(OutputFile file, int channels) : file_(std::move(file)), channels_(channels) {
    vorbis_info_init(&info_);
    vorbis_comment_init(&comment_);
  }
  ~VorbisEncoder() override {
    // The flags record how far Start got. The block goes before the analysis state it belongs to,
    // and the info last, since the analysis state points at it.
    if (blockReady_) vorbis_block_clear(&block_);
    if (dspReady_) vorbis_dsp_clear(&dsp_);
    if (streamReady_) ogg_stream_clear(&stream_);
    vorbis_comment_clear(&comment_);
    vorbis_info_clear(&info_);
  }

  // Sets up the encoder and writes the three header packets. False when Vorbis cannot encode
  // these settings.
  bool Start(const EncoderFormat& settings) {
    const long bitrate = static_cast<long>(settings.bitrateKbps) * 1000;
    rate_ = settings.rate;
    // The -1 limits leave only the average, and the null RATEMANAGE2_SET turns managed mode off;
    // both must come before setup_init fixes the settings. 128 kbit/s is passed as 128000.
    if (settings.bitrateKbps <= 0 ||
        vorbis_encode_setup_managed(&info_, settings.channels, settings.rate, -1, bitrate, -1) != 0 ||
        vorbis_encode_ctl(&info_, OV_ECTL_RATEMANAGE2_SET, nullptr) != 0 || vorbis_encode_setup_init(&info_) != 0) {
      return false;
    }
    vorbis_comment_add_tag(&comment_, "ENCODER", "Sonavik");
    if (vorbis_analysis_init(&dsp_, &info_) != 0) return false;
    dspReady_ = true;
    if (vorbis_block_init(&dsp_, &block_) != 0) return false;
    blockReady_ = true;
    std::random_device random;
    if (ogg_stream_init(&stream_, static_cast<int>(random())) != 0) return false;
    streamReady_ = true;

    ogg_packet header, comments, codebooks;
    if (vorbis_analysis_headerout(&dsp_, &comment_, &header, &comments, &codebooks) != 0) return false;
    ogg_stream_packetin(&stream_, &header);
    ogg_stream_packetin(&stream_, &comments);
    ogg_stream_packetin(&stream_, &codebooks);
    ogg_page page;
    // Flushing ends the header pages here, so the first audio packet starts on a fresh page, as
    // Ogg Vorbis requires.
    while (ogg_stream_flush(&stream_, &page) != 0) {
      if (!WritePage(page)) return false;
    }
    return true;
  }

  bool Write(const float* samples, int frames) override {
    if (file_.Failed()) return false;
    // Vorbis takes one array per channel: in stereo, samples 0, 2, 4 go to buffers[0] and 1, 3, 5
    // to buffers[1]. frames must be above 0, because a count of 0 is the end signal Finish sends.
    float** buffers = vorbis_analysis_buffer(&dsp_, frames);
    for (int c = 0; c < channels_; ++c) {
      float* out = buffers[c];
      const float* in = samples + c;
      for (int i = 0; i < frames; ++i) out[i] = in[static_cast<std::size_t>(i) * channels_];
    }
    vorbis_analysis_wrote(&dsp_, frames);
    return Drain();
  }

  bool Finish() override {
    bool complete = !file_.Failed();
    if (complete) {
      vorbis_analysis_wrote(&dsp_, 0);  // marks the end: the last page carries end-of-stream
      complete = Drain();
    }
    if (!complete) file_.TrimToUnits();
    // Close stands first in the expression, so the file is closed even when the recording is
    // incomplete.
    return file_.Close() && complete;
  }

  int WriteError() const override { return file_.Error(); }
  const std::string& Path() const override { return file_.Path(); }
  void Discard() { file_.Discard(); }

 private:
  bool Drain() {
    ogg_packet packet;
    ogg_page page;
    while (vorbis_analysis_blockout(&dsp_, &block_) == 1) {
      vorbis_analysis(&block_, nullptr);
      vorbis_bitrate_addblock(&block_);
      while (vorbis_bitrate_flushpacket(&dsp_, &packet) == 1) {
        ogg_stream_packetin(&stream_, &packet);
        // A page at least every second of audio, however low the bitrate: what reached
        // the disk stays playable after a crash or a full disk.
        const bool due = packet.granulepos - lastPageGranule_ >= rate_;
        // At 44100 Hz, with the last page ending at sample 44100, a packet ending at 88200 or
        // later forces the page out; before that, pageout waits for a reasonably full page.
        while (due ? ogg_stream_flush(&stream_, &page) != 0 : ogg_stream_pageout(&stream_, &page) != 0) {
          if (!WritePage(page)) return false;
        }
      }
    }
    if (ogg_stream_eos(&stream_)) {
      while (ogg_stream_flush(&stream_, &page) != 0) {
        if (!WritePage(page)) return false;
      }
    }
    return true;
  }

  bool WritePage(const ogg_page& page) {
    // Header pages have position 0, and a page on which no packet ends has -1; neither may move
    // the mark from which Drain measures its second.
    if (ogg_page_granulepos(&page) > 0) lastPageGranule_ = ogg_page_granulepos(&page);
    pageBytes_.assign(page.header, page.header + page.header_len);
    pageBytes_.insert(pageBytes_.end(), page.body, page.body + page.body_len);
    return file_.Append(pageBytes_.data(), pageBytes_.size());
  }

  OutputFile file_;
  int channels_;
  ogg_int64_t rate_ = 44100;
  ogg_int64_t lastPageGranule_ = 0;
  vorbis_info info_{};
  vorbis_comment comment_{};
  vorbis_dsp_state dsp_{};
  vorbis_block block_{};
  ogg_stream_state stream_{};
  bool dspReady_ = false;
  bool blockReady_ = false;
  bool streamReady_ = false;
  std::vector<unsigned char> pageBytes_;
};

}  // namespace

std::unique_ptr<AudioEncoder> CreateVorbisEncoder(OutputFile file, const EncoderFormat& settings) {
  // Vorbis stores the channel count in one byte. The file is still held here; after the move below
  // it has to be discarded through the encoder.
  if (settings.channels < 1 || settings.channels > 255) {
    file.Discard();
    return nullptr;
  }
  auto encoder = std::make_unique<VorbisEncoder>(std::move(file), settings.channels);
  if (!encoder->Start(settings)) {
    encoder->Discard();
    return nullptr;
  }
  return encoder;
}

}  // namespace sonavik
