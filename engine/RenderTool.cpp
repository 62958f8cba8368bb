/*
 * Renders an audio file to a WAV file, or to nothing for timing, as fast as it can be decoded. The
 * arguments are parsed into options first. The source is then opened for decoding, moved to the
 * start position and passed through the caller's chain, whose output is pulled block by block.
 * Samples go into a temporary part beside the destination behind a header with provisional sizes,
 * which is rewritten once the length is known; only then does the part take the destination's
 * name. Messages and the closing report go to stderr.
 */
#include "engine/RenderTool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/SampleConvert.h"

namespace sonavik {
namespace {

constexpr size_t kWriteBufferBytes = 1 << 20;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// True when both names reach one file (the same device and inode: the name itself, a link to
// it or a hard link).
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  // A name that cannot be looked up, such as a destination not yet created, counts as a different
  // file.
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The rendered file, written beside its destination under a name of its own and renamed over
// it only once complete and on disk: a render that fails or is killed leaves the destination
// as it was. The part is removed unless it was committed.
class PartFile {
 public:
  explicit PartFile(const std::string& destination) : destination_(destination) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      // For out.wav and process 1234 the first name tried is out.wav.1234-0.part. Being in the
      // destination's directory keeps the later rename within one directory.
      path_ = destination + "." + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".part";
      // O_EXCL refuses an existing file, so another render's part is never overwritten. Only that
      // refusal moves on to the next number; other errors leave get() null.
      const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) return;
      file_.reset(fdopen(fd, "wb"));
      if (!file_) {
        close(fd);
        unlink(path_.c_str());
      }
      return;
    }
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() {
    // Empty when opening failed or Commit has run, and then there is no part to remove.
    if (!file_) return;
    file_.reset();
    unlink(path_.c_str());
  }

  std::FILE* get() const { return file_.get(); }

  // Flushes, syncs, closes and renames the part over the destination; false (the part removed
  // and the destination untouched) when any step fails.
  bool Commit() {
    // stdio's buffer goes to the system first and from there to the disk, both before the rename,
    // so the new name never points to data still waiting to be written. Needs an open file, so it
    // can be called only once.
    bool ok = std::fflush(file_.get()) == 0 && fsync(fileno(file_.get())) == 0;
    // fclose stands first so that it runs even after a failed sync. release() gives up ownership,
    // which keeps the destructor from closing the file again.
    ok = std::fclose(file_.release()) == 0 && ok;
    if (ok && std::rename(path_.c_str(), destination_.c_str()) == 0) return true;
    unlink(path_.c_str());
    return false;
  }

 private:
  std::string destination_;
  std::string path_;
  std::unique_ptr<std::FILE, FileCloser> file_;
};

void Put16(std::FILE* out, unsigned value) {
  // Low byte first, as RIFF requires, whatever the machine's own order: 0x1234 is written as 34
  // 12.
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
  const unsigned bits = s16 ? 16 : 32;
  // Bytes per frame: 2 channels of 16 bits give 4, and at 44100 Hz a byte rate of 176400.
  const unsigned blockAlign = unsigned(channels) * bits / 8;
  auto clamp32 = [](std::uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : std::uint32_t(v); };
  std::fwrite("RIFF", 1, 4, out);
  // The RIFF size leaves out its own 8 bytes, so the 44-byte header adds 36 to the data.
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

const char* const kRenderUsage =
    "usage: sonavik --render IN OUT.wav [--settings FILE] [--tempo PERCENT] [--pitch SEMITONES]\n"
    "                [--engine 0|1|2] [--s16] [--start S] [--seconds S]\n"
    "  OUT \"-\" renders without writing. The effects, tempo, pitch and rate come from the\n"
    "  settings file; --tempo, --pitch and --engine override it.\n";

namespace {

// The whole text as a decimal number (locale-independent), or nullopt.
std::optional<double> Number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double value = 0.0;
  in >> value;
  // eof() is true only if the number used up the whole text: "1.5" passes, "1.5x" and "1.5 " do
  // not.
  if (in.fail() || !in.eof() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

// On false, error holds the message, and options may already carry the values read before the bad
// argument.
bool ParseRenderOptions(const std::vector<std::string>& args, RenderOptions& options, std::string& error) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--s16") {
      options.s16 = true;
      continue;
    }
    const bool takesValue = arg == "--start" || arg == "--seconds" || arg == "--tempo" || arg == "--pitch" ||
                            arg == "--engine" || arg == "--settings";
    if (!takesValue) {
      // A lone "-" is a positional argument, the output that writes nothing.
      if (arg.size() > 1 && arg[0] == '-') {
        error = "unknown option: " + arg;
        return false;
      }
      positional.push_back(arg);
      continue;
    }
    if (i + 1 >= args.size()) {
      error = arg + " needs a value";
      return false;
    }
    // Taken whatever it looks like, so negative numbers work: in "--pitch -2" the -2 is never
    // tested as an option.
    const std::string& value = args[++i];
    if (arg == "--settings") {
      options.settingsFile = value;
      continue;
    }
    const std::optional<double> number = Number(value);
    if (!number) {
      error = arg + " needs a number, not " + value;
      return false;
    }
    if (arg == "--start") options.start = *number;
    else if (arg == "--seconds") options.seconds = *number;
    else if (arg == "--tempo") options.tempo = static_cast<float>(*number);
    else if (arg == "--pitch") options.pitch = static_cast<float>(*number);
    else if (*number == 0.0 || *number == 1.0 || *number == 2.0) options.engine = static_cast<int>(*number);
    else {
      // Reached only for --engine, the one numeric option left. The comparison is exact, so 1.5 is
      // refused rather than cut to 1.
      error = "--engine takes 0, 1 or 2, not " + value;
      return false;
    }
  }
  if (positional.size() != 2) {
    error = positional.size() < 2 ? "IN and OUT are needed" : "unexpected argument: " + positional[2];
    return false;
  }
  options.in = positional[0];
  options.out = positional[1];
  return true;
}

int RenderToFile(const RenderOptions& options, const RenderChain& chain) {
  const std::string& in = options.in;
  const std::string& outPath = options.out;
  const bool s16 = options.s16;

  // Writing over the file being read would destroy it before a sample is read.
  if (outPath != "-" && SameFile(in, outPath)) {
    std::fprintf(stderr, "Cannot render %s into %s: it is the same file\n", in.c_str(), outPath.c_str());
    return 1;
  }
  auto began = std::chrono::steady_clock::now();
  audio::Handle source = audio::StreamCreateFile(in, audio::kStreamDecode | audio::kSampleFloat | audio::kStreamOffline);
  if (!source) {
    int code = audio::LastError();
    std::fprintf(stderr, "Cannot render %s: %s (code %d)\n", in.c_str(), Reason(code), code);
    return 1;
  }
  // The seek comes before the chain is built, so start counts in the source's own time, before any
  // tempo change.
  if (options.start > 0 &&
      !audio::ChannelSetPosition(source, audio::ChannelSeconds2Bytes(source, options.start), audio::kPosByte)) {
    std::fprintf(stderr, "Cannot seek to %.3f s (code %d)\n", options.start, audio::LastError());
    audio::StreamFree(source);
    return 1;
  }
  audio::Handle stream = source;
  if (chain.build) {
    stream = chain.build(source);
    if (!stream) {
      // When build gives no stream, the source is still ours to free.
      audio::StreamFree(source);
      return 1;
    }
  }
  auto release = [&] {
    // The chain's own release gets both handles. Without one only stream is freed, which is the
    // source itself when nothing was built.
    if (chain.release) chain.release(source, stream);
    else audio::StreamFree(stream);
  };
  audio::ChannelInfo info;
  audio::ChannelGetInfo(stream, &info);
  // The samples are written as they come and only the rate in the header changes: 44100 Hz with a
  // factor of 1.5 is stored as 66150. The lower limit of 1 keeps the later division valid.
  const int fileRate = std::max(1, static_cast<int>(std::lround(info.freq * double(chain.rateFactor))));

  std::unique_ptr<PartFile> out;
  if (outPath != "-") {
    out = std::make_unique<PartFile>(outPath);
    if (!out->get()) {
      std::fprintf(stderr, "Cannot write %s\n", outPath.c_str());
      release();
      return 1;
    }
    // Large writes: a small stdio buffer costs a system call for every few kilobytes.
    std::setvbuf(out->get(), nullptr, _IOFBF, kWriteBufferBytes);
    // Holds the place for the final header, which has the same length. It is the first output on
    // the stream, as setvbuf must come before any other operation.
    WriteWavHeader(out->get(), fileRate, info.chans, s16, 0);
  }

  const int block = 8192;
  std::vector<float> buffer(size_t(block) * size_t(info.chans));
  std::vector<std::int16_t> pcm(s16 ? buffer.size() : 0);
  // Counts output frames at the file's rate: 2.5 s at 44100 Hz is 110250. A negative value renders
  // to the end.
  std::int64_t maxFrames = options.seconds >= 0 ? std::int64_t(options.seconds * fileRate) : INT64_MAX;
  std::int64_t total = 0;
  bool writeFailed = false;
  while (total < maxFrames) {
    // The last block is cut to fit: a limit of 10000 frames is read as 8192 and then 1808.
    int want = int(std::min<std::int64_t>(block, maxFrames - total));
    std::int64_t got = audio::RenderStream(stream, buffer.data(), want);
    if (got <= 0) break;
    total += got;
    // Without a file the frames still count, so the report gives the speed of the computing alone.
    if (!out) continue;
    size_t samples = size_t(got) * size_t(info.chans);
    size_t written;
    if (s16) {
      audio::FloatToS16(buffer.data(), pcm.data(), samples);
      written = std::fwrite(pcm.data(), sizeof(std::int16_t), samples, out->get());
    } else {
      written = std::fwrite(buffer.data(), sizeof(float), samples, out->get());
    }
    if (written != samples) {
      writeFailed = true;
      break;
    }
  }
  release();
  if (out) {
    // 110250 stereo frames in 16 bits make 441000 bytes.
    std::uint64_t dataBytes = std::uint64_t(total) * std::uint64_t(info.chans) * (s16 ? 2u : 4u);
    if (!writeFailed && std::fseek(out->get(), 0, SEEK_SET) == 0) {
      WriteWavHeader(out->get(), fileRate, info.chans, s16, dataBytes);
    }
    // ferror also catches failed header writes, whose results are not checked one by one. Commit
    // runs only if nothing failed before it; otherwise the destructor removes the part.
    if (writeFailed || std::ferror(out->get()) || !out->Commit()) {
      std::fprintf(stderr, "Writing %s failed\n", outPath.c_str());
      return 1;
    }
  }
  // Includes opening the source and syncing the file to disk. Ten seconds of sound in half a
  // second is reported as 20.0x.
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  double seconds = double(total) / fileRate;
  std::fprintf(stderr, "rendered %.3f s (%d Hz, %d ch, %s) in %.3f s: %.1fx real time\n", seconds, fileRate,
               info.chans, info.codec.c_str(), elapsed, elapsed > 0 ? seconds / elapsed : 0.0);
  return 0;
}

}  // namespace sonavik
