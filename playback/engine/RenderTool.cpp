/*
 * Pulls a file through the engine's decode-only streams as fast as it will go and stores the
 * blocks as WAV, with messages and timing on stderr. The source handle may be wrapped in a tempo
 * stream; from then on one handle stands for both and is the one freed on each way out. The WAV
 * header is written twice: first with zero sizes to hold its place, then again over the same bytes
 * once the number of rendered frames is known. Opening the source and seeking come before the
 * output is opened, so a failure there leaves an existing output file untouched.
 */
#include "playback/engine/RenderTool.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "playback/engine/AudioEngine.h"

namespace sonavik {
namespace {

// Closes the output on an early return. The normal end releases the pointer first, because the
// result of fclose is needed there.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// WAV fields are little-endian, so the bytes are split by hand, low byte first, whatever the
// host's order: 44100 (0xAC44) goes out as 44 AC.
void Put16(std::FILE* out, unsigned value) {
  unsigned char b[2] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
  std::fwrite(b, 1, 2, out);
}
void Put32(std::FILE* out, std::uint32_t value) {
  unsigned char b[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  std::fwrite(b, 1, 4, out);
}

// A RIFF header; sizes past 4 GiB are written as 0xFFFFFFFF (readers then read to the end).
void WriteWavHeader(std::FILE* out, int rate, int channels, bool s16, std::uint64_t dataBytes) {
  // The header is 44 bytes whatever the arguments, so the second call covers the first one
  // exactly. For 16-bit stereo at 44100 Hz, blockAlign is 2 * 16 / 8 = 4 and the byte rate 176400.
  const unsigned bits = s16 ? 16 : 32;
  const unsigned blockAlign = unsigned(channels) * bits / 8;
  auto clamp32 = [](std::uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : std::uint32_t(v); };
  std::fwrite("RIFF", 1, 4, out);
  // The RIFF size counts what follows this field: 36 more header bytes and the samples.
  Put32(out, clamp32(dataBytes + 36));
  std::fwrite("WAVEfmt ", 1, 8, out);
  Put32(out, 16);
  // Format tag 1 is integer PCM, 3 is IEEE float.
  Put16(out, s16 ? 1 : 3);
  Put16(out, unsigned(channels));
  Put32(out, std::uint32_t(rate));
  Put32(out, std::uint32_t(rate) * blockAlign);
  Put16(out, blockAlign);
  Put16(out, bits);
  std::fwrite("data", 1, 4, out);
  Put32(out, clamp32(dataBytes));
}

const char* Reason(int code) {
  switch (code) {
    case audio::kErrorMemory: return "Out of memory.";
    case audio::kErrorFileOpen: return "Could not open the file.";
    case audio::kErrorFormat: return "Unsupported sample format.";
    case audio::kErrorFileFormat: return "Unsupported file format.";
    case audio::kErrorCodec: return "Required codec is not available.";
    default: return "Unknown error.";
  }
}

}  // namespace

int RunRenderCommand(int argc, char** argv) {
  int first = 0;
  while (first < argc && std::strcmp(argv[first], "--render") != 0) ++first;
  // Without "--render" the scan stops at argc; the min then keeps the range empty instead of one
  // past the end, and the usage text follows.
  std::vector<std::string> args(argv + std::min(first + 1, argc), argv + argc);
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: sonavik --render IN OUT.wav [--s16] [--start S] [--seconds S] [--tempo]\n");
    return 2;
  }
  const std::string in = args[0];
  const std::string outPath = args[1];
  bool s16 = false;
  bool tempo = false;
  double start = 0.0;
  // Negative means no limit; an explicit 0 renders no frames.
  double limit = -1.0;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--s16") s16 = true;
    else if (args[i] == "--tempo") tempo = true;
    else if (args[i] == "--start" && i + 1 < args.size()) start = std::atof(args[++i].c_str());
    else if (args[i] == "--seconds" && i + 1 < args.size()) limit = std::atof(args[++i].c_str());
    else {
      std::fprintf(stderr, "unknown option: %s\n", args[i].c_str());
      return 2;
    }
  }

  // The clock starts before the source is opened, so the reported speed includes opening, seeking
  // and writing.
  auto began = std::chrono::steady_clock::now();
  audio::Handle source = audio::StreamCreateFile(in, audio::kStreamDecode | audio::kSampleFloat);
  if (!source) {
    int code = audio::LastError();
    std::fprintf(stderr, "Cannot render %s: %s (code %d)\n", in.c_str(), Reason(code), code);
    return 1;
  }
  audio::Handle stream = source;
  if (tempo) {
    // With kTempoFreeSource the source goes together with the tempo stream, so later exits free
    // only `stream`. If creation fails, the source still has to be freed here.
    stream = audio::TempoCreate(source, audio::kTempoFreeSource | audio::kStreamDecode);
    if (!stream) {
      std::fprintf(stderr, "Cannot create the tempo stream (code %d)\n", audio::LastError());
      audio::StreamFree(source);
      return 1;
    }
  }
  audio::ChannelInfo info;
  audio::ChannelGetInfo(stream, &info);
  if (start > 0 && !audio::ChannelSetPosition(stream, audio::ChannelSeconds2Bytes(stream, start), audio::kPosByte)) {
    std::fprintf(stderr, "Cannot seek to %.3f s (code %d)\n", start, audio::LastError());
    audio::StreamFree(stream);
    return 1;
  }

  std::unique_ptr<std::FILE, FileCloser> out;
  if (outPath != "-") {
    out.reset(std::fopen(outPath.c_str(), "wb"));
    if (!out) {
      std::fprintf(stderr, "Cannot write %s\n", outPath.c_str());
      audio::StreamFree(stream);
      return 1;
    }
    WriteWavHeader(out.get(), info.freq, info.chans, s16, 0);
  }

  const int block = 8192;
  // Counts passed to RenderStream are frames, the buffer holds interleaved samples: 8192 stereo
  // frames need 16384 floats.
  std::vector<float> buffer(size_t(block) * size_t(info.chans));
  std::vector<std::int16_t> pcm(s16 ? buffer.size() : 0);
  // 2.5 s at 44100 Hz is 110250 frames: 13 full blocks and a last request for 3754.
  std::int64_t maxFrames = limit >= 0 ? std::int64_t(limit * info.freq) : INT64_MAX;
  std::int64_t total = 0;
  bool writeFailed = false;
  while (total < maxFrames) {
    int want = int(std::min<std::int64_t>(block, maxFrames - total));
    std::int64_t got = audio::RenderStream(stream, buffer.data(), want);
    if (got <= 0) break;
    total += got;
    // For "-" the frames are only counted, so the timing leaves out conversion and disk.
    if (!out) continue;
    size_t samples = size_t(got) * size_t(info.chans);
    size_t written;
    if (s16) {
      for (size_t i = 0; i < samples; ++i) {
        // Clipping comes before scaling, since a value beyond full scale would not fit 16 bits:
        // 1.5 becomes 32767 and -1.5 becomes -32767.
        float v = std::fmax(-1.0f, std::fmin(1.0f, buffer[i]));
        pcm[i] = std::int16_t(std::lrint(v * 32767.0f));
      }
      written = std::fwrite(pcm.data(), sizeof(std::int16_t), samples, out.get());
    } else {
      written = std::fwrite(buffer.data(), sizeof(float), samples, out.get());
    }
    if (written != samples) {
      writeFailed = true;
      break;
    }
  }
  audio::StreamFree(stream);
  if (out) {
    std::uint64_t dataBytes = std::uint64_t(total) * std::uint64_t(info.chans) * (s16 ? 2u : 4u);
    if (!writeFailed && std::fseek(out.get(), 0, SEEK_SET) == 0) {
      WriteWavHeader(out.get(), info.freq, info.chans, s16, dataBytes);
    }
    // Buffered samples may reach the disk only on flush or close, so a full disk can first show
    // here; both results count. release() keeps FileCloser from closing the file a second time.
    if (std::fflush(out.get()) != 0) writeFailed = true;
    if (std::fclose(out.release()) != 0) writeFailed = true;
    if (writeFailed) {
      std::fprintf(stderr, "Writing %s failed\n", outPath.c_str());
      return 1;
    }
  }
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  double seconds = double(total) / info.freq;
  std::fprintf(stderr, "rendered %.3f s (%d Hz, %d ch, %s) in %.3f s: %.1fx real time\n", seconds, info.freq,
               info.chans, info.codec.c_str(), elapsed, elapsed > 0 ? seconds / elapsed : 0.0);
  return 0;
}

}  // namespace sonavik
