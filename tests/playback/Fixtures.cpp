#include "Fixtures.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace sonavik::test {
namespace {

void Put(std::string& s, std::uint64_t value, int bytes, bool bigEndian) {
  for (int i = 0; i < bytes; ++i) {
    int shift = bigEndian ? (bytes - 1 - i) * 8 : i * 8;
    s += char((value >> shift) & 0xFF);
  }
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && info.st_size > 0;
}

void Write(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

}  // namespace

const std::string& FixtureDir() {
  // Removed at exit: the files are cheap to make again.
  struct Folder {
    std::string path;
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Folder folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "sonavik-media-XXXXXX").string();
    return Folder{mkdtemp(pattern.data())};
  }();
  return folder.path;
}

bool Ffmpeg(const std::string& arguments) {
  std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::string ToneFile(const std::string& name, const std::string& codecArgs, double hz, int rate, int channels,
                     double seconds) {
  std::string path = FixtureDir() + "/" + name;
  if (Exists(path)) return path;
  char expr[256];
  std::string one = "0.5*sin(2*PI*" + std::to_string(hz) + "*t)";
  std::string all = one;
  for (int c = 1; c < channels; ++c) all += "|" + one;
  std::snprintf(expr, sizeof expr, "-f lavfi -i \"aevalsrc=%s:s=%d:d=%.3f\"", all.c_str(), rate, seconds);
  if (!Ffmpeg(std::string(expr) + " " + codecArgs + " \"" + path + "\"")) return {};
  return path;
}

std::string SweepFile(const std::string& name, const std::string& codecArgs, double seconds) {
  std::string path = FixtureDir() + "/" + name;
  if (Exists(path)) return path;
  char args[512];
  std::snprintf(args, sizeof args,
                "-f lavfi -i \"aevalsrc=0.5*sin(2*PI*(200*t+300*t*t))|0.4*sin(2*PI*(200*t+300*t*t)):s=44100:d=%.3f\" "
                "%s \"%s\"",
                seconds, codecArgs.c_str(), path.c_str());
  return Ffmpeg(args) ? path : std::string();
}

std::string WriteMidiFile(const std::string& name, double seconds) {
  std::string path = FixtureDir() + "/" + name;
  const int ppq = 480;
  std::string track;
  auto varlen = [&](std::uint32_t v) {
    std::string bytes(1, char(v & 0x7F));
    while (v >>= 7) bytes.insert(bytes.begin(), char(0x80 | (v & 0x7F)));
    track += bytes;
  };
  // 120 bpm: a quarter is 0.5 s.
  auto firstTicks = std::uint32_t(seconds / 0.5 * ppq);
  varlen(0);
  track += std::string("\xFF\x51\x03\x07\xA1\x20", 6);  // 500000 us per quarter
  varlen(0);
  track += std::string("\xC0\x00", 2);                   // piano
  varlen(0);
  track += std::string("\x90\x45\x64", 3);               // A4 on
  varlen(firstTicks);
  track += std::string("\x80\x45\x40", 3);
  varlen(0);
  track += std::string("\xFF\x51\x03\x0F\x42\x40", 6);  // 60 bpm
  varlen(0);
  track += std::string("\x90\x45\x64", 3);
  varlen(ppq);
  track += std::string("\x80\x45\x40", 3);
  varlen(0);
  track += std::string("\xFF\x2F\x00", 3);
  std::string smf = "MThd";
  Put(smf, 6, 4, true);
  Put(smf, 0, 2, true);
  Put(smf, 1, 2, true);
  Put(smf, ppq, 2, true);
  smf += "MTrk";
  Put(smf, track.size(), 4, true);
  smf += track;
  Write(path, smf);
  return path;
}

std::string WriteDsfFile(const std::string& name) {
  std::string path = FixtureDir() + "/" + name;
  const std::uint32_t rate = 2822400;
  const int channels = 2;
  const std::uint64_t samples = rate;  // 1 second
  const std::uint32_t blockSize = 4096;
  std::uint64_t bytesPerChannel = (samples + 7) / 8;
  std::uint64_t blocks = (bytesPerChannel + blockSize - 1) / blockSize;
  std::string data(size_t(blocks * blockSize * channels), '\0');
  // Second-order delta-sigma modulation of a 1 kHz sine at half scale; LSB first.
  for (int c = 0; c < channels; ++c) {
    double i1 = 0, i2 = 0, y = 0;
    for (std::uint64_t n = 0; n < samples; ++n) {
      double x = 0.5 * std::sin(2 * M_PI * 1000.0 * double(n) / rate);
      i1 += x - y;
      i2 += i1 - y;
      y = i2 >= 0 ? 1.0 : -1.0;
      if (y > 0) {
        std::uint64_t byte = n / 8;
        std::uint64_t block = byte / blockSize;
        size_t at = size_t((block * channels + std::uint64_t(c)) * blockSize + byte % blockSize);
        data[at] = char(std::uint8_t(data[at]) | (1u << (n % 8)));
      }
    }
  }
  std::string file = "DSD ";
  Put(file, 28, 8, false);
  Put(file, 28 + 52 + 12 + data.size(), 8, false);
  Put(file, 0, 8, false);  // no metadata
  file += "fmt ";
  Put(file, 52, 8, false);
  Put(file, 1, 4, false);  // version
  Put(file, 0, 4, false);  // DSD raw
  Put(file, 2, 4, false);  // stereo
  Put(file, channels, 4, false);
  Put(file, rate, 4, false);
  Put(file, 1, 4, false);  // bits per sample: LSB first
  Put(file, samples, 8, false);
  Put(file, blockSize, 4, false);
  Put(file, 0, 4, false);
  file += "data";
  Put(file, 12 + data.size(), 8, false);
  file += data;
  Write(path, file);
  return path;
}

std::string WriteDffFile(const std::string& name) {
  std::string path = FixtureDir() + "/" + name;
  const std::uint32_t rate = 2822400;
  const std::uint64_t samples = rate;  // 1 second
  std::string data(size_t(samples / 8 * 2), '\0');
  // Second-order delta-sigma modulation of a 1 kHz sine; bytes interleaved by channel, MSB first.
  for (int c = 0; c < 2; ++c) {
    double i1 = 0, i2 = 0, y = 0;
    for (std::uint64_t n = 0; n < samples; ++n) {
      double x = 0.5 * std::sin(2 * M_PI * 1000.0 * double(n) / rate);
      i1 += x - y;
      i2 += i1 - y;
      y = i2 >= 0 ? 1.0 : -1.0;
      if (y > 0) {
        size_t at = size_t(n / 8 * 2 + std::uint64_t(c));
        data[at] = char(std::uint8_t(data[at]) | (0x80u >> (n % 8)));
      }
    }
  }
  auto chunk = [](const std::string& id, const std::string& body) {
    std::string out = id;
    Put(out, body.size(), 8, true);
    out += body;
    if (body.size() & 1) out += '\0';
    return out;
  };
  std::string fver;
  Put(fver, 0x01050000, 4, true);
  std::string fs;
  Put(fs, rate, 4, true);
  std::string chnl;
  Put(chnl, 2, 2, true);
  chnl += "SLFTSRGT";
  std::string cmpr = "DSD ";
  cmpr += char(14);
  cmpr += "not compressed";
  cmpr += '\0';
  std::string prop = "SND " + chunk("FS  ", fs) + chunk("CHNL", chnl) + chunk("CMPR", cmpr);
  std::string form = "DSD " + chunk("FVER", fver) + chunk("PROP", prop) + chunk("DSD ", data);
  Write(path, chunk("FRM8", form));
  return path;
}

std::string WriteModFile(const std::string& name) {
  std::string path = FixtureDir() + "/" + name;
  std::string mod(20, '\0');
  mod.replace(0, 4, "test");
  const int sampleLength = 64;  // bytes
  for (int s = 0; s < 31; ++s) {
    std::string header(30, '\0');
    if (s == 0) {
      header.replace(0, 6, "square");
      header[22] = char((sampleLength / 2) >> 8);
      header[23] = char((sampleLength / 2) & 0xFF);
      header[24] = 0;   // finetune
      header[25] = 64;  // volume
      header[26] = 0;   // loop start (words)
      header[27] = 0;
      header[28] = char((sampleLength / 2) >> 8);
      header[29] = char((sampleLength / 2) & 0xFF);
    }
    mod += header;
  }
  mod += char(1);    // song length: one pattern
  mod += char(127);
  mod += std::string(128, '\0');  // order table: pattern 0
  mod += "M.K.";
  std::string pattern(64 * 4 * 4, '\0');
  // Row 0, channel 0: sample 1, period 428 (C-2).
  pattern[0] = char(0x01);
  pattern[1] = char(0xAC);
  pattern[2] = char(0x10);
  pattern[3] = 0;
  mod += pattern;
  for (int i = 0; i < sampleLength; ++i) mod += char(i < sampleLength / 2 ? 100 : -100);
  Write(path, mod);
  return path;
}

double Rms(const std::vector<float>& x, int channels, int channel, size_t from, size_t to) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = from; i < to && i * size_t(channels) + size_t(channel) < x.size(); ++i, ++n) {
    double v = x[i * size_t(channels) + size_t(channel)];
    sum += v * v;
  }
  return n ? std::sqrt(sum / double(n)) : 0.0;
}

double ZeroCrossingHz(const std::vector<float>& x, int channels, int channel, size_t from, size_t to, int rate) {
  size_t first = 0, last = 0;
  int crossings = 0;
  for (size_t i = from + 1; i < to && i * size_t(channels) + size_t(channel) < x.size(); ++i) {
    float a = x[(i - 1) * size_t(channels) + size_t(channel)];
    float b = x[i * size_t(channels) + size_t(channel)];
    if (a < 0 && b >= 0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return double(crossings - 1) * rate / double(last - first);
}

}  // namespace sonavik::test
