// Decoding of every format FFmpeg knows. Files and HTTP downloads come from a ByteSource
// through a custom AVIOContext; HLS playlists, whose segments the demuxer fetches itself, are
// opened by FFmpeg from their URL with the network protocols only, verified TLS, the engine's
// user agent and time-out, and an interrupt callback that Cancel() trips. Samples come out as
// interleaved float at the stream's own rate and channel count; seeking is sample-accurate
// (seek a little earlier, then drop frames up to the target).
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include "engine/EngineInternal.h"
#include "engine/FfmpegLibrary.h"
#include "engine/TagBlocks.h"
#include "platform/Log.h"

namespace sonavik::audio {
namespace {

constexpr std::int64_t kMaxId3v2Bytes = 64LL << 20;  // larger ID3v2 tags are ignored
constexpr std::int64_t kMaxChapterNumber = 999999;  // CHAPTERnnn keys of the tag lists
constexpr int kAvioBufferBytes = 64 * 1024;
constexpr std::int64_t kReadChunkBytes = 64 * 1024;  // a declared size is read in steps of this
// The APE tag at the end of a file: a 32-byte footer after the items, each item a 32-bit value
// size, 32-bit flags, a key ended by a zero byte, and the value. Limits as the demuxer keeps them.
constexpr std::int64_t kApeFooterBytes = 32;
constexpr std::uint32_t kApeMaxVersion = 2000;
constexpr std::uint32_t kApeMaxItemBytes = 16u << 20;
constexpr std::uint32_t kApeMaxItems = 65536;
constexpr std::uint32_t kApeFlagIsHeader = 1u << 29;
constexpr int kApeMaxKey = 1023;
// The only protocols FFmpeg may use for network media (no file, concat, pipe or data).
constexpr const char* kNetProtocols = "http,https,tcp,tls,crypto,httpproxy";

// Serves the source to FFmpeg, replaying the bytes read ahead at open (the ID3v2 tag).
struct AvioBridge {
  std::unique_ptr<ByteSource> source;
  std::string prefix;            // the first bytes of the source, already read
  std::int64_t position = 0;     // where FFmpeg reads next
  std::int64_t sourcePosition = 0;
  // Bytes of the file that FFmpeg sees changed: the mark of a damaged tag read as zeros, a
  // chunk size that claims more than the file holds read as what it does hold.
  struct Patch {
    std::int64_t at = 0;
    std::array<std::uint8_t, 8> bytes{};
    int length = 0;
  };
  std::vector<Patch> patches;

  int Read(std::uint8_t* buffer, int size) {
    const std::int64_t from = position;
    int n = ReadAt(buffer, size);
    for (const Patch& patch : patches) {
      if (n <= 0) break;
      const std::int64_t start = std::max(from, patch.at);
      const std::int64_t end = std::min(from + n, patch.at + patch.length);
      for (std::int64_t i = start; i < end; ++i) buffer[i - from] = patch.bytes[size_t(i - patch.at)];
    }
    return n;
  }

  int ReadAt(std::uint8_t* buffer, int size) {
    if (position < std::int64_t(prefix.size())) {
      int n = int(std::min<std::int64_t>(size, std::int64_t(prefix.size()) - position));
      std::memcpy(buffer, prefix.data() + position, size_t(n));
      position += n;
      return n;
    }
    if (sourcePosition != position) {
      if (!source->Seek(position)) return AVERROR(EIO);
      sourcePosition = position;
    }
    std::int64_t n = source->Read(buffer, size_t(size));
    if (n < 0) return AVERROR(EIO);
    if (n == 0) return AVERROR_EOF;
    position += n;
    sourcePosition += n;
    return int(n);
  }

  std::int64_t Seek(std::int64_t offset, int whence) {
    std::int64_t size = source->Size();
    if (whence & AVSEEK_SIZE) return size >= 0 ? size : AVERROR(ENOSYS);
    whence &= ~AVSEEK_FORCE;
    std::int64_t target;
    if (whence == SEEK_SET) target = offset;
    else if (whence == SEEK_CUR) target = position + offset;
    else if (whence == SEEK_END && size >= 0) target = size + offset;
    else return AVERROR(EINVAL);
    if (target < 0) return AVERROR(EINVAL);
    if (target != position && target >= std::int64_t(prefix.size()) && !source->Seekable()) {
      return AVERROR(ESPIPE);
    }
    position = target;
    return target;
  }

  // Reads exactly `size` bytes from the source's current place (fewer at its end). The size
  // may come from the file: memory grows with what arrives, not with what was declared.
  std::string ReadSome(std::int64_t size) {
    std::string data;
    std::int64_t got = 0;
    while (got < size) {
      const std::int64_t step = std::min(size - got, kReadChunkBytes);
      data.resize(size_t(got + step));
      std::int64_t n = source->Read(data.data() + got, size_t(step));
      if (n <= 0) break;
      got += n;
    }
    data.resize(size_t(got));
    sourcePosition += got;
    return data;
  }

  static int ReadPacket(void* opaque, std::uint8_t* buffer, int size) {
    return static_cast<AvioBridge*>(opaque)->Read(buffer, size);
  }
  static std::int64_t SeekPacket(void* opaque, std::int64_t offset, int whence) {
    return static_cast<AvioBridge*>(opaque)->Seek(offset, whence);
  }
};

std::string Id3v2FromPrefix(AvioBridge& bridge) {
  bridge.prefix = bridge.ReadSome(10);
  const std::string& head = bridge.prefix;
  if (head.size() < 10 || head.compare(0, 3, "ID3") != 0) return {};
  auto b = [&](int i) { return std::uint8_t(head[size_t(i)]); };
  if ((b(6) | b(7) | b(8) | b(9)) & 0x80) return {};
  std::int64_t size = (std::int64_t(b(6)) << 21) | (b(7) << 14) | (b(8) << 7) | b(9);
  if (b(5) & 0x10) size += 10;  // footer
  if (size > kMaxId3v2Bytes) return {};
  bridge.prefix += bridge.ReadSome(size);
  return bridge.prefix;
}

std::string Id3v1FromFile(AvioBridge& bridge) {
  std::int64_t size = bridge.source->Size();
  if (size < 128 || !bridge.source->Seekable()) return {};
  if (!bridge.source->Seek(size - 128)) return {};
  bridge.sourcePosition = size - 128;
  std::string tail = bridge.ReadSome(128);
  if (tail.size() == 128 && tail.compare(0, 3, "TAG") == 0) return tail;
  return {};
}

std::uint32_t Le32(const std::string& bytes, size_t at) {
  return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 | std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
}

// The demuxer reserves what an APE tag item declares before it reads the value, so a few bytes
// could claim gigabytes. A tag whose items reach past its footer is damaged: the position of
// its footer's "APETAGEX" mark, which the bridge then hides (the demuxer sees no tag; the audio
// before it is untouched). -1 for a sound tag or none.
std::int64_t DamagedApeTag(AvioBridge& bridge) {
  const std::int64_t size = bridge.source->Size();
  if (size < kApeFooterBytes || !bridge.source->Seekable()) return -1;
  const std::int64_t footerAt = size - kApeFooterBytes;
  if (!bridge.source->Seek(footerAt)) return -1;
  bridge.sourcePosition = footerAt;
  const std::string footer = bridge.ReadSome(kApeFooterBytes);
  if (footer.size() != size_t(kApeFooterBytes) || footer.compare(0, 8, "APETAGEX") != 0) return -1;
  const std::uint32_t tagBytes = Le32(footer, 12);
  const std::uint32_t items = Le32(footer, 16);
  // Tags the demuxer passes over anyway.
  if (Le32(footer, 8) > kApeMaxVersion || tagBytes - std::uint32_t(kApeFooterBytes) > kApeMaxItemBytes ||
      std::int64_t(tagBytes) > footerAt || items > kApeMaxItems || (Le32(footer, 20) & kApeFlagIsHeader)) {
    return -1;
  }
  const std::int64_t itemsAt = size - std::int64_t(tagBytes);
  if (!bridge.source->Seek(itemsAt)) return -1;
  bridge.sourcePosition = itemsAt;
  const std::string body = bridge.ReadSome(footerAt - itemsAt);
  if (std::int64_t(body.size()) != footerAt - itemsAt) return -1;
  size_t at = 0;
  for (std::uint32_t i = 0; i < items; ++i) {
    if (body.size() - at < 8) return footerAt;
    const std::uint32_t valueBytes = Le32(body, at);
    at += 8;
    int keyLength = 0;
    while (keyLength < kApeMaxKey && at < body.size() && body[at] >= 0x20 && body[at] <= 0x7E) {
      ++at;
      ++keyLength;
    }
    if (at == body.size()) return footerAt;
    if (keyLength == kApeMaxKey || body[at] != '\0') return -1;  // the demuxer stops reading here
    ++at;
    if (valueBytes > body.size() - at) return footerAt;
    at += valueBytes;
  }
  return -1;
}

// The WAV demuxer trusts the sizes of the chunks before the audio: an INFO list declaring a
// gigabyte lets an item inside it reserve most of that before a byte of it is read. A chunk
// other than the audio that reaches past the end of the file is presented as ending there, so
// nothing inside it can claim more than the file holds. Audio chunks that run past the end are
// common (a recording cut short) and are left as they are.
void ClampRiffChunks(AvioBridge& bridge) {
  const std::int64_t size = bridge.source->Size();
  if (size < 12 || !bridge.source->Seekable() || !bridge.source->Seek(0)) return;
  bridge.sourcePosition = 0;
  const std::string head = bridge.ReadSome(12);
  if (head.size() != 12 || head.compare(0, 4, "RIFF") != 0 || head.compare(8, 4, "WAVE") != 0) return;
  constexpr int kMaxChunks = 4096;
  std::int64_t at = 12;
  for (int i = 0; i < kMaxChunks && size - at >= 8; ++i) {
    if (!bridge.source->Seek(at)) return;
    bridge.sourcePosition = at;
    const std::string chunk = bridge.ReadSome(8);
    if (chunk.size() != 8) return;
    const std::int64_t declared = Le32(chunk, 4);
    const std::int64_t room = size - at - 8;
    // A data size of 0 is a recording whose length was never written: the audio runs to the
    // end, and what follows the header is sound, not a chunk to walk to.
    if (declared == 0 && chunk.compare(0, 4, "data") == 0) return;
    if (declared > room) {
      if (chunk.compare(0, 4, "data") == 0) return;
      AvioBridge::Patch patch;
      patch.at = at + 4;
      patch.length = 4;
      for (int b = 0; b < 4; ++b) patch.bytes[size_t(b)] = std::uint8_t(std::uint64_t(room) >> (8 * b));
      bridge.patches.push_back(patch);
      return;
    }
    at += 8 + declared + (declared & 1);
  }
}

struct FormatCloser {
  void operator()(AVFormatContext* context) const { Av().avformat_close_input(&context); }
};
struct CodecCloser {
  void operator()(AVCodecContext* context) const { Av().avcodec_free_context(&context); }
};
struct AvioCloser {
  void operator()(AVIOContext* context) const {
    if (context) Av().av_freep(&context->buffer);
    Av().avio_context_free(&context);
  }
};
struct PacketCloser {
  void operator()(AVPacket* packet) const { Av().av_packet_free(&packet); }
};
struct FrameCloser {
  void operator()(AVFrame* frame) const { Av().av_frame_free(&frame); }
};

template <typename T>
void Interleave(const AVFrame& frame, int channels, int outChannels, float* out, float scale, float offset) {
  const int n = frame.nb_samples;
  const bool planar = Av().av_sample_fmt_is_planar(AVSampleFormat(frame.format));
  const int copy = std::min(channels, outChannels);
  for (int c = 0; c < copy; ++c) {
    const T* src = planar ? reinterpret_cast<const T*>(frame.extended_data[c])
                          : reinterpret_cast<const T*>(frame.extended_data[0]) + c;
    const int step = planar ? 1 : channels;
    float* dst = out + c;
    for (int i = 0; i < n; ++i) {
      dst[size_t(i) * size_t(outChannels)] = (float(src[size_t(i) * size_t(step)]) - offset) * scale;
    }
  }
  for (int c = copy; c < outChannels; ++c) {
    for (int i = 0; i < n; ++i) out[size_t(i) * size_t(outChannels) + size_t(c)] = 0.0f;
  }
}

class FfmpegDecoder final : public Decoder {
 public:
  int Open(std::unique_ptr<ByteSource> source, const std::string& path, bool localFile) {
    bridge_.source = std::move(source);
    std::int64_t size = bridge_.source->Size();
    if (localFile) {
      tags_[TagType::Id3] = Id3v1FromFile(bridge_);
      const std::int64_t apeMark = DamagedApeTag(bridge_);
      if (apeMark >= 0) bridge_.patches.push_back({apeMark, {}, 8});
      ClampRiffChunks(bridge_);
    }
    if (localFile && !bridge_.source->Seek(0)) return kErrorFileOpen;
    bridge_.sourcePosition = 0;
    tags_[TagType::Id3v2] = Id3v2FromPrefix(bridge_);
    if (bridge_.prefix.empty() && size == 0) return kErrorFileFormat;
    // An MP3 with a Xing (not "Info") or VBRI header in its first frame has a variable bitrate.
    if (bridge_.source->Seekable() && bridge_.source->Seek(std::int64_t(bridge_.prefix.size()))) {
      bridge_.sourcePosition = std::int64_t(bridge_.prefix.size());
      std::string head = bridge_.ReadSome(4096);
      vbrHeader_ = head.find("Xing") != std::string::npos || head.find("VBRI") != std::string::npos;
    }

    auto* buffer = static_cast<std::uint8_t*>(Av().av_malloc(kAvioBufferBytes));
    if (!buffer) return kErrorMemory;
    avio_.reset(Av().avio_alloc_context(buffer, kAvioBufferBytes, 0, &bridge_, &AvioBridge::ReadPacket, nullptr,
                                        &AvioBridge::SeekPacket));
    if (!avio_) {
      Av().av_free(buffer);
      return kErrorMemory;
    }
    avio_->seekable = bridge_.source->Seekable() ? AVIO_SEEKABLE_NORMAL : 0;

    AVFormatContext* format = Av().avformat_alloc_context();
    if (!format) return kErrorMemory;
    format->pb = avio_.get();
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // A stream is probed from its first packets only: a radio station must not have to send
    // seconds of audio before it plays.
    if (!localFile) {
      format->probesize = 128 * 1024;
      format->max_analyze_duration = AV_TIME_BASE / 2;
    }
    AVDictionary* options = nullptr;
    Av().av_dict_set(&options, "protocol_whitelist", localFile ? "file" : kNetProtocols, 0);
    int ret = Av().avformat_open_input(&format, path.c_str(), nullptr, &options);
    Av().av_dict_free(&options);
    if (ret < 0) {
      // avformat_open_input frees the context on failure.
      if (ret == AVERROR(ENOMEM)) return kErrorMemory;
      return kErrorFileFormat;
    }
    format_.reset(format);
    seekable_ = bridge_.source->Seekable();
    return OpenAudioStream(size >= 0);
  }

  // FFmpeg opens `url` itself (HLS). Blocks for at most about the time-out.
  int OpenUrl(const std::string& url, const UrlOptions& options) {
    net_ = options;
    AVFormatContext* format = Av().avformat_alloc_context();
    if (!format) return kErrorMemory;
    format->interrupt_callback = AVIOInterruptCB{&FfmpegDecoder::Interrupted, this};
    format->opaque = this;
    defaultIoOpen_ = format->io_open;
    format->io_open = &FfmpegDecoder::IoOpen;
    format->probesize = 128 * 1024;
    format->max_analyze_duration = AV_TIME_BASE / 2;
    AVDictionary* dict = nullptr;
    AddNetOptions(&dict);
    deadline_ = Clock::now() + std::chrono::milliseconds(2 * net_.timeoutMs);
    int ret = Av().avformat_open_input(&format, url.c_str(), nullptr, &dict);
    Av().av_dict_free(&dict);
    if (ret < 0) return UrlError(ret);
    format_.reset(format);
    ret = OpenAudioStream(true);
    deadline_ = Clock::time_point::max();
    // A playlist without an end (a live stream) has no duration.
    seekable_ = length_ >= 0 && format->iformat && format->iformat->read_seek;
    return ret;
  }

  void Cancel() override {
    cancelled_ = true;
    if (bridge_.source) bridge_.source->Cancel();
  }

  // The rest of opening, once the container is open: the audio stream and its decoder.
  int OpenAudioStream(bool sized) {
    AVFormatContext* format = format_.get();
    if (Av().avformat_find_stream_info(format, nullptr) < 0 && format->nb_streams == 0) return kErrorFileFormat;

    const AVCodec* codec = nullptr;
    streamIndex_ = Av().av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (streamIndex_ == AVERROR_DECODER_NOT_FOUND) return kErrorCodec;
    if (streamIndex_ < 0 || !codec) return kErrorFileFormat;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      if (int(i) != streamIndex_) format->streams[i]->discard = AVDISCARD_ALL;
    }
    stream_ = format->streams[streamIndex_];
    codec_.reset(Av().avcodec_alloc_context3(codec));
    if (!codec_) return kErrorMemory;
    if (Av().avcodec_parameters_to_context(codec_.get(), stream_->codecpar) < 0) return kErrorCodec;
    codec_->pkt_timebase = stream_->time_base;
    codec_->thread_count = 1;
    if (Av().avcodec_open2(codec_.get(), codec, nullptr) < 0) return kErrorCodec;

    rate_ = codec_->sample_rate > 0 ? codec_->sample_rate : stream_->codecpar->sample_rate;
    channels_ = codec_->ch_layout.nb_channels > 0 ? codec_->ch_layout.nb_channels
                                                  : stream_->codecpar->ch_layout.nb_channels;
    if (rate_ <= 0 || channels_ <= 0 || channels_ > 64) return kErrorFormat;

    packet_.reset(Av().av_packet_alloc());
    frame_.reset(Av().av_frame_alloc());
    if (!packet_ || !frame_) return kErrorMemory;

    startPts_ = stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time : 0;
    if (sized) {
      if (stream_->duration != AV_NOPTS_VALUE && stream_->duration > 0) {
        length_ = Av().av_rescale_q(stream_->duration, stream_->time_base, AVRational{1, rate_});
      } else if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
        length_ = Av().av_rescale(format->duration, rate_, AV_TIME_BASE);
      }
    }
    std::int64_t bitRate = stream_->codecpar->bit_rate > 0 ? stream_->codecpar->bit_rate : format->bit_rate;
    bitrateKbps_ = bitRate > 0 ? float(bitRate) / 1000.0f : 0.0f;
    codecName_ = Av().avcodec_get_name(codec_->codec_id);
    vbr_ = vbrHeader_ && codec_->codec_id == AV_CODEC_ID_MP3;
    bits_ = stream_->codecpar->bits_per_raw_sample;
    if (bits_ <= 0) bits_ = stream_->codecpar->bits_per_coded_sample;
    if (codec_->sample_fmt == AV_SAMPLE_FMT_FLT || codec_->sample_fmt == AV_SAMPLE_FMT_FLTP) bits_ = 32;
    CollectTags();
    return kOk;
  }

  int Read(float* out, int frames) override {
    int written = 0;
    while (written < frames) {
      if (pendingFrames_ == 0 && !Decode()) break;
      int n = std::min(frames - written, pendingFrames_);
      std::memcpy(out + size_t(written) * size_t(channels_),
                  pending_.data() + size_t(pendingStart_) * size_t(channels_),
                  size_t(n) * size_t(channels_) * sizeof(float));
      pendingStart_ += n;
      pendingFrames_ -= n;
      written += n;
    }
    return written;
  }

  bool Seek(std::int64_t frame) override {
    if (!seekable_) return false;
    if (length_ >= 0 && frame > length_) return false;
    std::int64_t preroll = rate_ / 10;
    std::int64_t from = std::max<std::int64_t>(0, frame - preroll);
    std::int64_t ts = Av().av_rescale_q(from, AVRational{1, rate_}, stream_->time_base) + startPts_;
    int ret = Av().avformat_seek_file(format_.get(), streamIndex_, INT64_MIN, ts, ts, 0);
    if (ret < 0) ret = Av().av_seek_frame(format_.get(), streamIndex_, ts, AVSEEK_FLAG_BACKWARD);
    if (ret < 0) return false;
    Av().avcodec_flush_buffers(codec_.get());
    pendingStart_ = pendingFrames_ = 0;
    draining_ = ended_ = false;
    seekTarget_ = frame;
    nextFrame_ = from;
    return true;
  }

  std::int64_t LengthFrames() const override { return length_; }
  int Rate() const override { return rate_; }
  int Channels() const override { return channels_; }
  int OriginalBits() const override { return bits_; }
  std::string CodecName() const override { return codecName_; }
  float BitrateKbps() const override { return bitrateKbps_; }
  bool Vbr() const override { return vbr_; }
  std::string Tags(TagType type) const override {
    auto it = tags_.find(type);
    return it == tags_.end() ? std::string() : it->second;
  }
  ByteSource* Source() const override { return bridge_.source.get(); }

 private:
  using Clock = std::chrono::steady_clock;

  // Options of every connection FFmpeg makes for a URL: the playlist, its variants, its
  // segments and their keys.
  void AddNetOptions(AVDictionary** dict) const {
    const std::string micros = std::to_string(std::int64_t(net_.timeoutMs) * 1000);
    Av().av_dict_set(dict, "protocol_whitelist", kNetProtocols, 0);
    Av().av_dict_set(dict, "user_agent", net_.userAgent.c_str(), 0);
    Av().av_dict_set(dict, "rw_timeout", micros.c_str(), 0);
    Av().av_dict_set(dict, "timeout", micros.c_str(), 0);
    Av().av_dict_set(dict, "tls_verify", "1", 0);
    if (!net_.caFile.empty()) Av().av_dict_set(dict, "ca_file", net_.caFile.c_str(), 0);
    Av().av_dict_set(dict, "reconnect", "0", 0);
  }

  static int IoOpen(AVFormatContext* format, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
    auto* self = static_cast<FfmpegDecoder*>(format->opaque);
    if (options) self->AddNetOptions(options);
    return self->defaultIoOpen_(format, pb, url, flags, options);
  }

  static int Interrupted(void* opaque) {
    auto* self = static_cast<FfmpegDecoder*>(opaque);
    return self->cancelled_.load() || Clock::now() > self->deadline_.load() ? 1 : 0;
  }

  int UrlError(int ret) const {
    if (cancelled_) return kErrorFileOpen;
    if (ret == AVERROR(ENOMEM)) return kErrorMemory;
    if (ret == AVERROR(ETIMEDOUT) || ret == AVERROR_EXIT) return kErrorTimeout;
    if (ret == AVERROR_INVALIDDATA || ret == AVERROR_DEMUXER_NOT_FOUND) return kErrorFileFormat;
    if (ret == AVERROR_DECODER_NOT_FOUND) return kErrorCodec;
    return kErrorFileOpen;
  }

  // Decodes the next frame into pending_; false at the end.
  bool Decode() {
    while (!ended_) {
      int ret = Av().avcodec_receive_frame(codec_.get(), frame_.get());
      if (ret == 0) {
        bool kept = Convert();
        Av().av_frame_unref(frame_.get());
        if (kept) return true;
        continue;
      }
      if (ret == AVERROR_EOF) {
        ended_ = true;
        // The demuxer's length can include encoder padding; the decoded end is exact.
        if (nextFrame_ > 0 && seekTarget_ < 0) length_ = nextFrame_;
        break;
      }
      if (ret != AVERROR(EAGAIN)) continue;  // a damaged frame: skip it
      if (draining_) {
        ended_ = true;
        break;
      }
      ret = Av().av_read_frame(format_.get(), packet_.get());
      if (ret < 0) {
        draining_ = true;
        Av().avcodec_send_packet(codec_.get(), nullptr);
        continue;
      }
      if (packet_->stream_index == streamIndex_) Av().avcodec_send_packet(codec_.get(), packet_.get());
      Av().av_packet_unref(packet_.get());
    }
    return false;
  }

  // Converts frame_ into pending_, dropping what lies before a seek target. False when the
  // whole frame was dropped.
  bool Convert() {
    const AVFrame& frame = *frame_;
    int n = frame.nb_samples;
    if (n <= 0) return false;
    std::int64_t pts = frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
    std::int64_t start = pts != AV_NOPTS_VALUE
                             ? Av().av_rescale_q(pts - startPts_, stream_->time_base, AVRational{1, rate_})
                             : nextFrame_;
    nextFrame_ = start + n;
    int skip = 0;
    if (seekTarget_ >= 0) {
      if (start + n <= seekTarget_) return false;
      skip = int(std::max<std::int64_t>(0, seekTarget_ - start));
      seekTarget_ = -1;
    }
    size_t needed = size_t(n) * size_t(channels_);
    if (pending_.size() < needed) pending_.resize(needed);
    int frameChannels = frame.ch_layout.nb_channels > 0 ? frame.ch_layout.nb_channels : channels_;
    float* out = pending_.data();
    switch (Av().av_get_packed_sample_fmt(AVSampleFormat(frame.format))) {
      case AV_SAMPLE_FMT_FLT: Interleave<float>(frame, frameChannels, channels_, out, 1.0f, 0.0f); break;
      case AV_SAMPLE_FMT_DBL: Interleave<double>(frame, frameChannels, channels_, out, 1.0f, 0.0f); break;
      case AV_SAMPLE_FMT_S16: Interleave<std::int16_t>(frame, frameChannels, channels_, out, 1.0f / 32768.0f, 0.0f); break;
      case AV_SAMPLE_FMT_S32: Interleave<std::int32_t>(frame, frameChannels, channels_, out, 1.0f / 2147483648.0f, 0.0f); break;
      case AV_SAMPLE_FMT_S64: Interleave<std::int64_t>(frame, frameChannels, channels_, out, 1.0f / 9223372036854775808.0f, 0.0f); break;
      case AV_SAMPLE_FMT_U8: Interleave<std::uint8_t>(frame, frameChannels, channels_, out, 1.0f / 128.0f, 128.0f); break;
      default: return false;
    }
    pendingStart_ = skip;
    pendingFrames_ = n - skip;
    return pendingFrames_ > 0;
  }

  void CollectTags() {
    AVFormatContext* format = format_.get();
    std::string name = format->iformat && format->iformat->name ? format->iformat->name : "";
    TagType listType;
    if (name == "ogg" || name == "flac") listType = TagType::Ogg;
    else if (name == "ape" || name == "wv" || name == "mpc" || name == "mpc8" || name == "tak") listType = TagType::Ape;
    else if (name.find("mp4") != std::string::npos || name.find("mov") != std::string::npos) listType = TagType::Mp4;
    else if (name == "asf" || name == "asf_o") listType = TagType::Wma;
    else if (name == "wav" || name == "w64") listType = TagType::RiffInfo;
    else if (name == "mp3" || name == "aac") return;  // read from the ID3 blocks
    else listType = TagType::MediaFoundation;
    TagListBuilder list;
    list.AddDictionary(format->metadata);
    list.AddDictionary(stream_->metadata);
    // Chapters in the Vorbis comment form. Vorbis comments carry their own chapter numbers
    // (the demuxer keeps them as ids); an MP4 chapter list is numbered in its order.
    if (listType == TagType::Ogg || listType == TagType::Mp4) {
      for (unsigned i = 0; i < format->nb_chapters; ++i) {
        const AVChapter* chapter = format->chapters[i];
        const std::int64_t number = listType == TagType::Ogg ? std::int64_t(chapter->id) : std::int64_t(i) + 1;
        if (number < 0 || number > kMaxChapterNumber) continue;
        double seconds = double(chapter->start) * av_q2d(chapter->time_base);
        const AVDictionaryEntry* title = Av().av_dict_get(chapter->metadata, "title", nullptr, 0);
        list.AddChapter(int(number), seconds, title ? title->value : "");
      }
    }
    if (!list.Empty()) tags_[listType] = list.Finish();
  }

  AvioBridge bridge_;
  UrlOptions net_;
  decltype(AVFormatContext::io_open) defaultIoOpen_ = nullptr;
  std::atomic<bool> cancelled_{false};
  std::atomic<Clock::time_point> deadline_{Clock::time_point::max()};  // of the open, for the interrupt
  bool seekable_ = false;
  std::unique_ptr<AVIOContext, AvioCloser> avio_;
  std::unique_ptr<AVFormatContext, FormatCloser> format_;
  std::unique_ptr<AVCodecContext, CodecCloser> codec_;
  std::unique_ptr<AVPacket, PacketCloser> packet_;
  std::unique_ptr<AVFrame, FrameCloser> frame_;
  AVStream* stream_ = nullptr;
  int streamIndex_ = -1;
  int rate_ = 0;
  int channels_ = 0;
  int bits_ = 0;
  std::int64_t startPts_ = 0;
  std::atomic<std::int64_t> length_{-1};  // corrected by the decoding thread at the end
  float bitrateKbps_ = 0.0f;
  bool vbrHeader_ = false;
  bool vbr_ = false;
  std::string codecName_;
  std::map<TagType, std::string> tags_;

  std::vector<float> pending_;
  int pendingStart_ = 0;
  int pendingFrames_ = 0;
  std::int64_t nextFrame_ = 0;
  std::int64_t seekTarget_ = -1;
  bool draining_ = false;
  bool ended_ = false;
};

}  // namespace

namespace {
// Loads FFmpeg and silences its log once; false when the libraries are unavailable.
bool FfmpegReady() {
  if (!LoadFfmpeg()) return false;
  static const bool quiet = [] {
    Av().av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)quiet;
  return true;
}
}  // namespace

std::unique_ptr<Decoder> OpenFfmpegUrlDecoder(const std::string& url, const UrlOptions& options, int* error) {
  if (!FfmpegReady()) {
    *error = kErrorCodec;
    return nullptr;
  }
  auto decoder = std::make_unique<FfmpegDecoder>();
  *error = decoder->OpenUrl(url, options);
  if (*error != kOk) return nullptr;
  return decoder;
}

std::unique_ptr<Decoder> OpenFfmpegDecoder(std::unique_ptr<ByteSource> source, const std::string& path,
                                           bool localFile, int* error) {
  if (!FfmpegReady()) {
    *error = kErrorCodec;
    return nullptr;
  }
  auto decoder = std::make_unique<FfmpegDecoder>();
  *error = decoder->Open(std::move(source), path, localFile);
  if (*error != kOk) {
    // A network failure (connect, TLS, time-out) says more than what the demuxer saw.
    if (ByteSource* failed = decoder->Source(); failed && failed->ErrorCode() != 0) *error = failed->ErrorCode();
    return nullptr;
  }
  return decoder;
}

}  // namespace sonavik::audio
