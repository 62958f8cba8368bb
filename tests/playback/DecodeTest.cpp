// Decoding channels: every format decodes to the right length, level and pitch; seeking
// lands on the right sample; bad input gives the right error code and never hangs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <random>

#include "../TestUtil.h"
#include "Fixtures.h"
#include "engine/AudioEngine.h"

namespace sonavik {
namespace {

using namespace audio;

// One full read of a channel. lengthBytes is what the channel reports, kept apart from the sample
// count so a test can check both; samples are interleaved, so frames are samples.size() / chans.
struct Decoded {
  int rate = 0;
  int chans = 0;
  std::int64_t lengthBytes = -1;
  std::vector<float> samples;
};

// Reads from wherever the channel stands until a read gives 0 or less, so an error ends the loop
// just as the end does. The handle is neither rewound nor freed: callers may seek and read again,
// and must free it themselves. The checks are EXPECT because ASSERT cannot be used in a function
// that returns a value.
Decoded DecodeAll(Handle h) {
  Decoded d;
  ChannelInfo info;
  EXPECT_TRUE(ChannelGetInfo(h, &info));
  d.rate = info.freq;
  d.chans = info.chans;
  d.lengthBytes = ChannelGetLength(h);
  // 4096 whole frames, so a block never splits a frame between reads.
  std::vector<float> block(4096 * size_t(d.chans));
  for (;;) {
    // The size is in bytes and shares its argument with the format flag: for stereo 4096 * 2 * 4 =
    // 32768. The result is in bytes too, hence got / 4 floats below.
    std::int64_t got = ChannelGetData(h, block.data(), std::uint32_t(block.size() * 4) | kDataFloat);
    if (got <= 0) break;
    d.samples.insert(d.samples.end(), block.begin(), block.begin() + got / 4);
  }
  return d;
}

// The rate is used twice: to make the fixture and as the rate the decoder must report. The
// tolerance covers both the frames decoded and the length reported.
struct FormatCase {
  const char* file;
  const char* args;
  int rate;
  double lengthTolerance;  // seconds: lossy encoders pad
};

class FormatDecode : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatDecode, ToneHasLengthLevelAndPitch) {
  const FormatCase& c = GetParam();
  std::string path = test::ToneFile(c.file, c.args, 440.0, c.rate);
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << c.file;
  Handle h = StreamCreateFile(path, kStreamDecode | kSampleFloat | kUnicode);
  ASSERT_NE(h, 0u) << c.file << " error " << LastError();
  Decoded d = DecodeAll(h);
  EXPECT_EQ(d.rate, c.rate);
  EXPECT_EQ(d.chans, 2);
  double frames = double(d.samples.size()) / d.chans;
  EXPECT_NEAR(frames / d.rate, 2.0, c.lengthTolerance) << c.file;
  ASSERT_GT(d.lengthBytes, 0);
  EXPECT_NEAR(ChannelBytes2Seconds(h, d.lengthBytes), 2.0, c.lengthTolerance) << c.file;
  // Only the middle second is measured (frames 22050 to 66150 at 44.1 kHz), which keeps encoder
  // padding and the edges of the tone out of the figures.
  size_t mid = size_t(d.rate) / 2, end = size_t(d.rate) * 3 / 2;
  // A sine with peak 0.5 has an RMS of 0.5 / sqrt(2), about 0.354. Level is taken from channel 0
  // and pitch from channel 1, so a fault in either channel shows.
  EXPECT_NEAR(test::Rms(d.samples, 2, 0, mid, end), 0.5 / std::sqrt(2.0), 0.03) << c.file;
  EXPECT_NEAR(test::ZeroCrossingHz(d.samples, 2, 1, mid, end, d.rate), 440.0, 1.5) << c.file;
  // After the end: -1 with "ended".
  float extra[64];
  // DecodeAll has already drained the channel, so this read starts at the end.
  EXPECT_EQ(ChannelGetData(h, extra, sizeof extra), -1);
  EXPECT_EQ(LastError(), kErrorEnded);
  EXPECT_TRUE(StreamFree(h));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FormatDecode,
    ::testing::Values(FormatCase{"tone.wav", "-c:a pcm_s16le", 44100, 0.001},
                      FormatCase{"tone24.wav", "-c:a pcm_s24le", 48000, 0.001},
                      FormatCase{"tone.mp3", "-c:a libmp3lame -b:a 128k", 44100, 0.05},
                      FormatCase{"tone.mp2", "-c:a mp2 -b:a 192k", 44100, 0.05},
                      FormatCase{"tone.ogg", "-c:a libvorbis -q:a 4", 44100, 0.03},
                      FormatCase{"tone.oga", "-c:a flac -f ogg", 44100, 0.001},
                      FormatCase{"tone.aiff", "-c:a pcm_s16be", 44100, 0.001},
                      FormatCase{"tone.aif", "-c:a pcm_s16be -f aiff", 22050, 0.001},
                      FormatCase{"tone.flac", "-c:a flac", 44100, 0.001},
                      FormatCase{"tone.aac", "-c:a aac -b:a 128k", 44100, 0.06},
                      FormatCase{"tone.m4a", "-c:a aac -b:a 128k", 44100, 0.06},
                      FormatCase{"tone.m4b", "-c:a aac -b:a 96k -f ipod", 44100, 0.06},
                      FormatCase{"tone.m4r", "-c:a aac -b:a 96k -f ipod", 44100, 0.06},
                      FormatCase{"tone.mp4", "-c:a aac -b:a 128k", 48000, 0.06},
                      FormatCase{"tone.wma", "-c:a wmav2 -b:a 128k", 44100, 0.1},
                      FormatCase{"tone.opus", "-c:a libopus -b:a 96k", 48000, 0.03},
                      FormatCase{"tone.wv", "-c:a wavpack", 44100, 0.001},
                      FormatCase{"alac.m4a", "-c:a alac", 44100, 0.001}),
    [](const auto& info) {
      // gtest accepts only letters, digits and underscores in these names, and they must be
      // unique: "tone.mp3" becomes "tone_mp3". A new case therefore needs a file name that still
      // differs after the replacement.
      std::string name = info.param.file;
      for (char& ch : name) {
        // isalnum is undefined for negative values, which a plain char can hold.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(Decode, DsdAndTrackerModules) {
  for (std::string path : {test::WriteDsfFile("tone.dsf"), test::WriteDffFile("tone.dff")}) {
    Handle dsd = StreamCreateFile(path, kStreamDecode | kSampleFloat);
    ASSERT_NE(dsd, 0u) << path << " error " << LastError();
    Decoded d = DecodeAll(dsd);
    EXPECT_EQ(d.chans, 2);
    EXPECT_NEAR(double(d.samples.size()) / d.chans / d.rate, 1.0, 0.01) << path;
    // DSD carries strong noise above the audio band: smooth before counting crossings.
    std::vector<float> smooth(d.samples.size());
    // Averages 32 samples of one channel: the step of 2 skips the other channel, so this relies on
    // stereo. Starting at 64 keeps the index in range (i = 64 reads 64, 62, ... 2); the first 64
    // values stay 0, ahead of the part measured below.
    for (size_t i = 64; i < d.samples.size(); ++i) {
      float sum = 0;
      for (size_t k = 0; k < 32; ++k) sum += d.samples[i - k * 2];
      smooth[i] = sum / 32;
    }
    d.samples.swap(smooth);
    size_t from = size_t(d.rate) / 4, to = size_t(d.rate) * 3 / 4;
    EXPECT_NEAR(test::ZeroCrossingHz(d.samples, 2, 0, from, to, d.rate), 1000.0, 5.0) << path;
    // Measured on the smoothed samples, and averaging can lower the tone, so only a floor is
    // checked.
    EXPECT_GT(test::Rms(d.samples, 2, 0, from, to), 0.1) << path;
    StreamFree(dsd);
  }

  Handle mod = StreamCreateFile(test::WriteModFile("square.mod"), kStreamDecode | kSampleFloat);
  ASSERT_NE(mod, 0u) << LastError();
  Decoded m = DecodeAll(mod);
  // The size counts values, not frames: with two channels this floor is half a second of sound.
  EXPECT_GT(m.samples.size(), size_t(m.rate));  // about two seconds of a pattern
  EXPECT_GT(test::Rms(m.samples, m.chans, 0, 0, m.samples.size() / size_t(m.chans)), 0.01);
  StreamFree(mod);
}

// Finds where `part` sits in `whole` around `expected` (frames), searching +-range.
long BestOffset(const Decoded& whole, const std::vector<float>& part, long expected, long range) {
  long best = 0;
  // Also the score given to a position whose window runs past the end. Since only a strictly
  // smaller error wins, such a position is never picked, and if none fits the result is 0.
  double bestError = 1e30;
  for (long k = -range; k <= range; ++k) {
    long at = expected + k;
    if (at < 0) continue;
    double error = 0;
    // Sums squared differences over 2048 frames of the first channel only; both indexes step by 2,
    // so both inputs must be stereo.
    for (size_t i = 0; i < 2048; ++i) {
      size_t w = size_t(at) * 2 + i * 2;
      if (w >= whole.samples.size()) {
        error = 1e30;
        break;
      }
      double diff = whole.samples[w] - part[i * 2];
      error += diff * diff;
    }
    // On a tie the lowest offset stays. The sound must not repeat within the range: in a steady
    // tone each whole period would match about equally well.
    if (error < bestError) {
      bestError = error;
      best = k;
    }
  }
  return best;
}

TEST(Decode, SeekLandsOnTheSample) {
  // The tolerance is in frames; 0 demands the exact sample.
  struct Case {
    const char* file;
    const char* args;
    long tolerance;
  } cases[] = {{"sweep.wav", "-c:a pcm_s16le", 0},
               {"sweep.flac", "-c:a flac", 0},
               {"sweep.mp3", "-c:a libmp3lame -b:a 192k", 1152},
               {"sweep.ogg", "-c:a libvorbis", 0},
               {"sweep.m4a", "-c:a aac -b:a 160k", 1024}};
  for (const Case& c : cases) {
    std::string path = test::SweepFile(c.file, c.args);
    Handle all = StreamCreateFile(path, kStreamDecode);
    ASSERT_NE(all, 0u) << c.file;
    // The uninterrupted decode is the reference that each read after a seek is matched against.
    Decoded whole = DecodeAll(all);
    StreamFree(all);
    Handle h = StreamCreateFile(path, kStreamDecode);
    // Forward, back, then forward again on one handle, so each later seek starts from a channel
    // that has already been read.
    for (double seconds : {2.5, 0.75, 3.1}) {
      std::int64_t bytes = ChannelSeconds2Bytes(h, seconds);
      ASSERT_TRUE(ChannelSetPosition(h, bytes, kPosByte | kPosFlush)) << c.file;
      // The reported position must be exact even for formats whose sound may be off by the
      // tolerance.
      EXPECT_EQ(ChannelGetPosition(h), bytes);
      std::vector<float> part(2048 * 2);
      ASSERT_EQ(ChannelGetData(h, part.data(), std::uint32_t(part.size() * 4)), std::int64_t(part.size() * 4));
      // A frame is 8 bytes: two channels of 4-byte floats.
      long frame = long(bytes / 8);
      // The search goes wider than the tolerance, so a near miss is found and fails with its real
      // offset: 72 frames each way for the WAV, 1216 for the MP3.
      long offset = BestOffset(whole, part, frame, std::max(c.tolerance, 8L) + 64);
      EXPECT_LE(std::labs(offset), c.tolerance) << c.file << " at " << seconds;
    }
    // Beyond the end: refused.
    EXPECT_FALSE(ChannelSetPosition(h, ChannelSeconds2Bytes(h, 60.0), kPosByte));
    EXPECT_EQ(LastError(), kErrorPosition);
    StreamFree(h);
  }
}

TEST(Decode, BitrateAndInfo) {
  Handle h = StreamCreateFile(test::ToneFile("tone.mp3", "-c:a libmp3lame -b:a 128k"), kStreamDecode);
  ASSERT_NE(h, 0u);
  float kbps = 0;
  ASSERT_TRUE(ChannelGetAttribute(h, kAttribBitrate, &kbps));
  EXPECT_NEAR(kbps, 128.0f, 2.0f);
  ChannelInfo info;
  ASSERT_TRUE(ChannelGetInfo(h, &info));
  EXPECT_EQ(info.codec, "mp3");
  // Set although the open did not ask for it, which is why other tests here can read floats
  // without passing the flag.
  EXPECT_TRUE(info.flags & kSampleFloat);
  EXPECT_TRUE(info.flags & kStreamDecode);
  EXPECT_EQ(ChannelSeconds2Bytes(h, 1.0), 44100 * 8);
  EXPECT_DOUBLE_EQ(ChannelBytes2Seconds(h, 44100 * 8), 1.0);
  // Starts at the value not expected, so the 0 must come from the call. The second file then has
  // to turn that 0 back into 1.
  float vbr = 1;
  ASSERT_TRUE(ChannelGetAttribute(h, kAttribVbr, &vbr));
  EXPECT_EQ(vbr, 0.0f);
  StreamFree(h);
  EXPECT_EQ(ChannelGetLength(h), -1);
  EXPECT_EQ(LastError(), kErrorHandle);

  h = StreamCreateFile(test::ToneFile("vbr.mp3", "-c:a libmp3lame -q:a 4"), kStreamDecode);
  ASSERT_TRUE(ChannelGetAttribute(h, kAttribVbr, &vbr));
  EXPECT_EQ(vbr, 1.0f);
  StreamFree(h);
}

// MPEG layer I: no encoder makes it, so a few silent frames are written by hand (128 kbps,
// 44.1 kHz, stereo, every subband without allocation).
TEST(Decode, LayerOneFrames) {
  test::TempDir dir;
  std::string frame(136, '\0');
  frame[0] = char(0xFF);
  frame[1] = char(0xFF);
  frame[2] = char(0x40);
  frame[3] = char(0x00);
  std::string file;
  for (int i = 0; i < 200; ++i) file += frame;
  test::WriteFile(dir / "silence.mp1", file);
  Handle h = StreamCreateFile(dir / "silence.mp1", kStreamDecode);
  ASSERT_NE(h, 0u) << LastError();
  ChannelInfo info;
  ChannelGetInfo(h, &info);
  EXPECT_EQ(info.codec, "mp1");
  Decoded d = DecodeAll(h);
  // 200 frames of 384 samples make 76800; two frames more or less are accepted.
  EXPECT_NEAR(double(d.samples.size()) / 2, 200.0 * 384, 384 * 2);
  StreamFree(h);
}

TEST(Decode, BadInputGivesTheRightError) {
  test::TempDir dir;
  test::WriteFile(dir / "empty.mp3", "");
  test::WriteFile(dir / "text.mp3", std::string(5000, 'x'));
  std::string mp3 = test::ReadFile(test::ToneFile("tone.mp3", "-c:a libmp3lame -b:a 128k"));
  std::string wav = test::ReadFile(test::ToneFile("tone.wav", "-c:a pcm_s16le"));
  test::WriteFile(dir / "truncated.mp3", mp3.substr(0, mp3.size() / 3));
  // Sound data under the wrong extension must still open, so the content has to decide the format.
  test::WriteFile(dir / "wav-named.mp3", wav);
  std::string corrupt = mp3;
  for (size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 3000; ++i) corrupt[i] = char(i * 7);
  test::WriteFile(dir / "corrupt.mp3", corrupt);

  struct Case {
    std::string path;
    int error;  // 0: opens and plays
  } cases[] = {{dir / "missing.mp3", kErrorFileOpen},
               {dir.path(), kErrorFileOpen},
               {dir / "empty.mp3", kErrorFileFormat},
               {dir / "text.mp3", kErrorFileFormat},
               {dir / "truncated.mp3", 0},
               {dir / "wav-named.mp3", 0},
               {dir / "corrupt.mp3", 0}};
  for (const Case& c : cases) {
    Handle h = StreamCreateFile(c.path, kStreamDecode | kSampleFloat);
    if (c.error) {
      EXPECT_EQ(h, 0u) << c.path;
      EXPECT_EQ(LastError(), c.error) << c.path;
      continue;
    }
    ASSERT_NE(h, 0u) << c.path << " error " << LastError();
    Decoded d = DecodeAll(h);
    EXPECT_GT(d.samples.size(), 0u) << c.path;
    StreamFree(h);
  }
  // The corrupt region is skipped, the rest plays: most of the two seconds remain.
  Handle h = StreamCreateFile(dir / "corrupt.mp3", kStreamDecode);
  Decoded d = DecodeAll(h);
  // At 128 kbps a second is 16000 bytes, so the 3000 overwritten bytes cover about 0.19 s. Some
  // 1.8 of the 2 seconds are untouched, which leaves a little room for frames lost around the
  // damage.
  EXPECT_GT(double(d.samples.size()) / 2 / d.rate, 1.7);
  StreamFree(h);

  if (geteuid() != 0) {  // root reads anything
    test::WriteFile(dir / "locked.mp3", mp3);
    chmod((dir / "locked.mp3").c_str(), 0);
    EXPECT_EQ(StreamCreateFile(dir / "locked.mp3", kStreamDecode), 0u);
    EXPECT_EQ(LastError(), kErrorFileOpen);
  }
}

// A table of damaged files: bytes overwritten at fixed-seed random places. Each must open or
// fail cleanly and decode to an end.
TEST(Decode, DamagedFilesNeverHangOrCrash) {
  test::TempDir dir;
  // The fixed seed repeats the same damage on each run as long as the fixtures keep their bytes.
  // All sources draw from this one generator, so adding or moving one changes the damage done to
  // those after it.
  std::mt19937 random(1234);
  const char* sources[][2] = {{"tone.mp3", "-c:a libmp3lame -b:a 128k"}, {"tone.flac", "-c:a flac"},
                              {"tone.ogg", "-c:a libvorbis -q:a 4"},     {"tone.m4a", "-c:a aac -b:a 128k"},
                              {"tone.opus", "-c:a libopus -b:a 96k"},    {"tone.wv", "-c:a wavpack"},
                              {"tone.wma", "-c:a wmav2 -b:a 128k"}};
  for (auto& source : sources) {
    std::string original = test::ReadFile(test::ToneFile(source[0], source[1]));
    for (int round = 0; round < 12; ++round) {
      std::string damaged = original;
      int hits = 1 + int(random() % 40);
      for (int i = 0; i < hits; ++i) {
        size_t at = random() % damaged.size();
        // Early rounds hit the header, later ones anywhere.
        if (round < 4) at %= std::min<size_t>(damaged.size(), 512);
        damaged[at] = char(random());
      }
      // Rounds 4 and 9 also cut the file to a random length, which may be 0.
      if (round % 5 == 4) damaged.resize(random() % damaged.size());
      std::string path = dir / (std::to_string(round) + "-" + source[0]);
      test::WriteFile(path, damaged);
      Handle h = StreamCreateFile(path, kStreamDecode | kSampleFloat);
      if (!h) {
        int e = LastError();
        EXPECT_TRUE(e == kErrorFileFormat || e == kErrorCodec || e == kErrorFormat || e == kErrorFileOpen)
            << path << " " << e;
        continue;
      }
      Decoded d = DecodeAll(h);
      // Sixty seconds of 48 kHz stereo, far above the two-second originals: a damaged header must
      // not make the decoder produce sound without limit.
      EXPECT_LT(d.samples.size(), size_t(60 * 48000 * 2)) << path;  // bounded
      // The result is ignored on purpose: a shortened file may end before 1 s and refuse the seek.
      // Whether or not it moved, the next read must come to an end.
      ChannelSetPosition(h, ChannelSeconds2Bytes(h, 1.0), kPosByte);
      DecodeAll(h);
      StreamFree(h);
    }
  }
}

}  // namespace
}  // namespace sonavik
