// The plain WAV reader: it gives exactly the samples and properties of the general decoding
// path for every format it takes, seeks to the frame, reads audio whose size was never written
// to the end of the file, and leaves every other file to the general path.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../TestUtil.h"
#include "Fixtures.h"
#include "engine/AudioEngine.h"
#include "engine/EngineInternal.h"
#include "engine/FileSource.h"
#include "engine/WavDecoder.h"

namespace sonavik {
namespace {

using namespace audio;

std::unique_ptr<ByteSource> Source(const std::string& path) {
  int error = kOk;
  return OpenFileSource(path, &error);
}

std::unique_ptr<Decoder> OpenOurs(const std::string& path) {
  auto source = Source(path);
  return source ? OpenWavDecoder(source) : nullptr;
}

std::unique_ptr<Decoder> OpenGeneral(const std::string& path) {
  int error = kOk;
  return OpenFfmpegDecoder(Source(path), path, true, &error);
}

// Everything the decoder gives, in reads of `block` frames (odd sizes cross the reader's
// internal blocks at varying places).
std::vector<float> ReadAll(Decoder& decoder, int block) {
  std::vector<float> all;
  std::vector<float> buffer(size_t(block) * size_t(decoder.Channels()));
  for (;;) {
    int n = decoder.Read(buffer.data(), block);
    if (n <= 0) break;
    all.insert(all.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(n) * decoder.Channels());
  }
  return all;
}

// Bit for bit: +0 and -0 differ, as do NaN payloads.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// `reference` holds the same audio for the general path when it cannot read `path` itself.
void ExpectSameAsGeneral(const std::string& path, const std::string& reference = {}) {
  auto ours = OpenOurs(path);
  auto general = OpenGeneral(reference.empty() ? path : reference);
  ASSERT_TRUE(ours) << "the reader refused it";
  ASSERT_TRUE(general);
  EXPECT_EQ(ours->Rate(), general->Rate());
  EXPECT_EQ(ours->Channels(), general->Channels());
  EXPECT_EQ(ours->OriginalBits(), general->OriginalBits());
  EXPECT_EQ(ours->CodecName(), general->CodecName());
  const std::vector<float> expected = ReadAll(*general, 4096);
  const std::vector<float> got = ReadAll(*ours, 1237);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(SameBits(got, expected));
  // The general path knows its exact length once it has read to the end.
  EXPECT_EQ(ours->LengthFrames(), general->LengthFrames());
  EXPECT_EQ(ours->LengthFrames() * ours->Channels(), std::int64_t(got.size()));
}

// Channels with different tones near full scale, so a swapped channel or a lost bit shows.
std::string Generated(const std::string& name, const std::string& codec, int channels, int rate = 44100) {
  std::string expr;
  for (int c = 0; c < channels; ++c) {
    if (c) expr += "|";
    expr += "0.99*sin(2*PI*" + std::to_string(211 + 97 * c) + "*t)";
  }
  const std::string path = test::FixtureDir() + "/" + name;
  const bool made = test::Ffmpeg("-f lavfi -i \"aevalsrc=" + expr + ":s=" + std::to_string(rate) +
                                 ":d=3.1\" -c:a " + codec +
                                 " -fflags +bitexact -flags:a +bitexact -map_metadata -1 \"" + path + "\"");
  return made ? path : std::string();
}

TEST(WavReader, GivesTheGeneralPathsSamplesAndSeeksToTheFrame) {
  struct Case {
    const char* name;
    const char* codec;
    int channels;
    int rate;
  } cases[] = {
      {"u8-mono.wav", "pcm_u8", 1, 8000},           {"s16-mono.wav", "pcm_s16le", 1, 22050},
      {"s16-stereo.wav", "pcm_s16le", 2, 44100},    {"s24-stereo.wav", "pcm_s24le", 2, 48000},
      {"s32-mono.wav", "pcm_s32le", 1, 44100},      {"f32-stereo.wav", "pcm_f32le", 2, 44100},
      {"f64-stereo.wav", "pcm_f64le", 2, 44100},    {"s16-six.wav", "pcm_s16le", 6, 48000},
      {"s24-hirate.wav", "pcm_s24le", 2, 96000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Generated(c.name, c.codec, c.channels, c.rate);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make it";
    ExpectSameAsGeneral(path);

    auto ours = OpenOurs(path);
    ASSERT_TRUE(ours);
    const std::vector<float> all = ReadAll(*ours, 8192);
    const std::int64_t length = ours->LengthFrames();
    const int chans = ours->Channels();
    for (std::int64_t frame : {std::int64_t(0), length / 2 + 3, std::int64_t(1), length - 5, length}) {
      ASSERT_TRUE(ours->Seek(frame)) << frame;
      std::vector<float> got(size_t(3000) * size_t(chans));
      const int n = ours->Read(got.data(), 3000);
      ASSERT_EQ(n, int(std::min<std::int64_t>(3000, length - frame))) << frame;
      got.resize(size_t(n) * size_t(chans));
      const auto from = all.begin() + std::ptrdiff_t(frame * chans);
      EXPECT_TRUE(SameBits(got, std::vector<float>(from, from + std::ptrdiff_t(got.size())))) << frame;
    }
    EXPECT_FALSE(ours->Seek(length + 1));
    EXPECT_FALSE(ours->Seek(-1));
  }
}

// ---- files written by hand ------------------------------------------------------------------

void PutLe(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += char((value >> (8 * i)) & 0xFF);
}

std::string Chunk(const char* id, const std::string& body, std::int64_t declared = -1) {
  std::string chunk = id;
  PutLe(chunk, declared >= 0 ? std::uint64_t(declared) : body.size(), 4);
  chunk += body;
  if (declared < 0 && (body.size() & 1)) chunk += '\0';
  return chunk;
}

std::string Format(int tag, int channels, int rate, int bits, int blockAlign = -1) {
  if (blockAlign < 0) blockAlign = channels * bits / 8;
  std::string fmt;
  PutLe(fmt, std::uint64_t(tag), 2);
  PutLe(fmt, std::uint64_t(channels), 2);
  PutLe(fmt, std::uint64_t(rate), 4);
  PutLe(fmt, std::uint64_t(rate) * std::uint64_t(blockAlign), 4);
  PutLe(fmt, std::uint64_t(blockAlign), 2);
  PutLe(fmt, std::uint64_t(bits), 2);
  return fmt;
}

// The extensible form: container bits, valid bits and the sub-format's tag.
std::string Extensible(int channels, int bits, int validBits, std::uint32_t subTag, std::uint32_t mask) {
  std::string fmt = Format(0xFFFE, channels, 44100, bits);
  PutLe(fmt, 22, 2);
  PutLe(fmt, std::uint64_t(validBits), 2);
  PutLe(fmt, mask, 4);
  PutLe(fmt, subTag, 4);
  fmt += std::string("\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 12);
  return fmt;
}

std::string Riff(const std::string& chunks, const char* magic = "RIFF") {
  std::string file = magic;
  PutLe(file, chunks.size() + 4, 4);
  return file + "WAVE" + chunks;
}

std::string Noise(size_t bytes) {
  std::mt19937 random(7);
  std::string data(bytes, '\0');
  for (char& b : data) b = char(random() & 0xFF);
  return data;
}

TEST(WavReader, ReadsToTheEndWhereTheDataSizeWasNeverWritten) {
  const std::string fmt = Chunk("fmt ", Format(1, 2, 44100, 16));
  const std::string audio = Noise(40001);  // ends in a partial frame
  struct Case {
    const char* name;
    std::string file;
    bool againstPrevious = false;  // compare with the general path's reading of the case before
  } cases[] = {
      {"size all ones", Riff(fmt + Chunk("data", "", 0xFFFFFFFF) + audio)},
      // The general path once changed four audio bytes here: its walk over the chunks took
      // the audio after a size of 0 for a chunk header. Both paths must read this file as
      // the case above, and alike.
      {"size zero, read as the case above", Riff(fmt + Chunk("data", "", 0) + audio), true},
      {"size zero", Riff(fmt + Chunk("data", "", 0) + audio)},
      {"size past the end", Riff(fmt + Chunk("data", "", 90000) + audio)},
      // Odd chunk sizes are padded; fact and PEAK are read past, before or after the audio.
      {"odd chunks around", Riff(Chunk("PEAK", "abc") + fmt + Chunk("data", audio) + Chunk("fact", "12345"))},
      {"extensible 24-bit", Riff(Chunk("fmt ", Extensible(3, 24, 24, 1, 0x7)) + Chunk("data", audio))},
      {"extensible float", Riff(Chunk("fmt ", Extensible(2, 32, 32, 3, 0x3)) + Chunk("data", audio.substr(0, 4000)))},
  };
  test::TempDir dir;
  std::string previous;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / (std::string(c.name) + ".wav");
    test::WriteFile(path, c.file);
    ExpectSameAsGeneral(path, c.againstPrevious ? previous : std::string());
    previous = path;
  }
}

TEST(WavReader, LeavesOtherFilesToTheGeneralPath) {
  const std::string fmt = Chunk("fmt ", Format(1, 2, 44100, 16));
  const std::string data = Chunk("data", Noise(4000));
  const std::string list = Chunk("LIST", std::string("INFOINAM") + std::string("\x06\0\0\0Title\0", 10));
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"tags before the audio", Riff(fmt + list + data)},
      {"tags after the audio", Riff(fmt + data + list)},
      {"id3 chunk", Riff(fmt + data + Chunk("id3 ", "ID3\x04"))},
      {"cue points", Riff(fmt + Chunk("cue ", std::string(4, '\0')) + data)},
      {"64-bit container", Riff(fmt + data, "RF64")},
      {"compressed", Riff(Chunk("fmt ", Format(2, 2, 44100, 4, 2048)) + data)},
      {"a-law", Riff(Chunk("fmt ", Format(6, 2, 44100, 8)) + data)},
      {"12-bit", Riff(Chunk("fmt ", Format(1, 2, 44100, 12, 4)) + data)},
      {"float 16-bit", Riff(Chunk("fmt ", Format(3, 2, 44100, 16)) + data)},
      {"block size not the frame", Riff(Chunk("fmt ", Format(1, 2, 44100, 16, 8)) + data)},
      {"nine channels", Riff(Chunk("fmt ", Format(1, 9, 44100, 16)) + data)},
      {"no rate", Riff(Chunk("fmt ", Format(1, 2, 0, 16)) + data)},
      {"short format", Riff(Chunk("fmt ", Format(1, 2, 44100, 16).substr(0, 14)) + data)},
      {"20 of 24 bits", Riff(Chunk("fmt ", Extensible(2, 24, 20, 1, 0x3)) + data)},
      {"mask against channels", Riff(Chunk("fmt ", Extensible(2, 16, 16, 1, 0x7)) + data)},
      {"compressed sub-format", Riff(Chunk("fmt ", Extensible(2, 16, 16, 2, 0x3)) + data)},
      {"audio before its format", Riff(data + fmt)},
      {"two formats", Riff(fmt + fmt + data)},
      {"no audio", Riff(fmt)},
      {"empty audio", Riff(fmt + Chunk("data", ""))},
      {"format past the end", Riff(Chunk("fmt ", Format(1, 2, 44100, 16), 4000) + data)},
      {"not a wave", std::string("RIFF\x10\0\0\0AVI ", 12) + fmt + data},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "other.wav";
    test::WriteFile(path, c.file);
    auto source = Source(path);
    ASSERT_TRUE(source);
    EXPECT_FALSE(OpenWavDecoder(source));
    EXPECT_TRUE(source) << "the source stays with the caller";
  }

  // An offline channel of a tagged file still comes from the general path, tags and all.
  const std::string tagged = test::ToneFile("wav-tagged.wav", "-metadata title=\"Tone Title\" -c:a pcm_s16le");
  ASSERT_FALSE(OpenOurs(tagged));
  const Handle h = StreamCreateFile(tagged, kStreamDecode | kSampleFloat | kStreamOffline);
  ASSERT_NE(h, 0u);
  EXPECT_NE(ChannelGetTags(h, TagType::RiffInfo).find("Tone Title"), std::string::npos);
  StreamFree(h);
}

}  // namespace
}  // namespace sonavik
