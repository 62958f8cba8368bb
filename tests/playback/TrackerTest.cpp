// Tracker modules besides MOD: a hand-written file of each format the player lists decodes
// with the song's length, an audible tone at the sample's pitch, the song's title in its tags,
// and seeks; a damaged module fails cleanly or decodes to a bounded end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "../TestUtil.h"
#include "Fixtures.h"
#include "TrackerFixtures.h"
#include "engine/AudioEngine.h"

namespace sonavik {
namespace test {
// Test names and failure messages show the format, not the bytes of the record.
void PrintTo(const TrackerFixture& fixture, std::ostream* out) { *out << fixture.format; }
}  // namespace test

namespace {

using namespace audio;

// Every frame left in the channel, mixed to mono: a one-channel module may sit at one side.
std::vector<float> DecodeMono(Handle h, int channels) {
  std::vector<float> mono;
  std::vector<float> block(4096 * size_t(channels));
  for (;;) {
    std::int64_t got = ChannelGetData(h, block.data(), std::uint32_t(block.size() * 4) | kDataFloat);
    if (got <= 0) break;
    for (size_t frame = 0; frame < size_t(got / 4) / size_t(channels); ++frame) {
      float sum = 0;
      for (int c = 0; c < channels; ++c) sum += block[frame * size_t(channels) + size_t(c)];
      mono.push_back(sum);
    }
  }
  return mono;
}

class TrackerDecode : public ::testing::TestWithParam<test::TrackerFixture> {};

TEST_P(TrackerDecode, SongHasLengthLevelPitchTitleAndSeeks) {
  const test::TrackerFixture& f = GetParam();
  std::string path = test::WriteTrackerFile(f);
  Handle h = StreamCreateFile(path, kStreamDecode | kSampleFloat | kUnicode);
  ASSERT_NE(h, 0u) << f.format << " error " << LastError();

  ChannelInfo info;
  ASSERT_TRUE(ChannelGetInfo(h, &info));
  EXPECT_GE(info.freq, 22050);
  EXPECT_EQ(info.chans, 2);
  EXPECT_FALSE(info.codec.empty());  // the tracker's name, as libopenmpt reports it
  EXPECT_EQ(info.filename, path);

  // The length comes from the patterns, speed and tempo; the decoded audio matches it.
  std::int64_t length = ChannelGetLength(h);
  ASSERT_GT(length, 0);
  EXPECT_NEAR(ChannelBytes2Seconds(h, length), f.seconds, 0.25);
  std::vector<float> mono = DecodeMono(h, info.chans);
  double seconds = double(mono.size()) / info.freq;
  EXPECT_NEAR(seconds, f.seconds, 0.25);
  ASSERT_GT(mono.size(), size_t(info.freq));

  // The looped sample rings from the first row to the end at its pitch.
  size_t from = size_t(info.freq) / 4, to = mono.size() - size_t(info.freq) / 4;
  EXPECT_GT(test::Rms(mono, 1, 0, from, to), 0.05);
  EXPECT_GT(test::Rms(mono, 1, 0, to - size_t(info.freq) / 4, to), 0.05);  // still at the end
  EXPECT_NEAR(test::ZeroCrossingHz(mono, 1, 0, from, to, info.freq), f.hz, f.hz * 0.02);

  std::string tags = ChannelGetTags(h, TagType::MediaFoundation);
  EXPECT_NE(tags.find(std::string("title=") + f.title + '\0'), std::string::npos) << tags;

  // A seek to one second leaves the rest of the song.
  ASSERT_TRUE(ChannelSetPosition(h, ChannelSeconds2Bytes(h, 1.0), kPosByte)) << LastError();
  EXPECT_EQ(ChannelGetPosition(h), ChannelSeconds2Bytes(h, 1.0));
  std::vector<float> rest = DecodeMono(h, info.chans);
  EXPECT_NEAR(double(rest.size()) / info.freq, seconds - 1.0, 0.05);
  EXPECT_TRUE(StreamFree(h));
}

// After a seek, a note struck before the new place still sounds, as it does when the song
// plays through: resuming a module in the middle of a held note must not be silent.
// Disabled while modules decode through FFmpeg's tracker demuxer: it seeks without asking
// libopenmpt to sync its samples (the "seek.sync_samples" control), so every held note stays
// silent until the next one is struck. The engine can enable this once it sets that control.
TEST_P(TrackerDecode, SeekKeepsTheHeldNoteSounding) {
  const test::TrackerFixture& f = GetParam();
  Handle h = StreamCreateFile(test::WriteTrackerFile(f), kStreamDecode | kSampleFloat);
  ASSERT_NE(h, 0u) << f.format << " error " << LastError();
  ChannelInfo info;
  ASSERT_TRUE(ChannelGetInfo(h, &info));
  ASSERT_TRUE(ChannelSetPosition(h, ChannelSeconds2Bytes(h, 1.0), kPosByte)) << LastError();
  std::vector<float> rest = DecodeMono(h, info.chans);
  ASSERT_GT(rest.size(), size_t(info.freq) / 2);
  EXPECT_GT(test::Rms(rest, 1, 0, 0, size_t(info.freq) / 2), 0.05);
  EXPECT_NEAR(test::ZeroCrossingHz(rest, 1, 0, 0, rest.size(), info.freq), f.hz, f.hz * 0.02);
  EXPECT_TRUE(StreamFree(h));
}

INSTANTIATE_TEST_SUITE_P(Formats, TrackerDecode, ::testing::ValuesIn(test::TrackerFixtures()),
                         [](const auto& info) { return std::string(info.param.format); });

// Cut short or with bytes overwritten, a module opens with a file-format error or decodes to
// an end; it never hangs or reads out of bounds.
TEST(TrackerDecode, DamagedModulesFailCleanly) {
  test::TempDir dir;
  std::mt19937 random(4321);
  for (const test::TrackerFixture& f : test::TrackerFixtures()) {
    std::string original = f.build();
    for (int round = 0; round < 16; ++round) {
      std::string damaged = original;
      if (round < 8) {
        damaged.resize(size_t(random()) % damaged.size());
      } else {
        for (int hits = 1 + int(random() % 16); hits > 0; --hits) {
          damaged[size_t(random()) % std::min<size_t>(damaged.size(), 400)] = char(random());
        }
      }
      std::string path = dir / (std::to_string(round) + "-" + f.fileName);
      test::WriteFile(path, damaged);
      Handle h = StreamCreateFile(path, kStreamDecode | kSampleFloat);
      if (!h) {
        int e = LastError();
        EXPECT_TRUE(e == kErrorFileFormat || e == kErrorCodec || e == kErrorFormat) << path << " error " << e;
        continue;
      }
      // A damaged header may ask for a very slow song: read its start, then its last second.
      ChannelInfo info;
      ASSERT_TRUE(ChannelGetInfo(h, &info));
      std::vector<float> block(size_t(info.freq) * size_t(info.chans));
      for (int second = 0; second < 5; ++second) {
        if (ChannelGetData(h, block.data(), std::uint32_t(block.size() * 4)) <= 0) break;
      }
      std::int64_t length = ChannelGetLength(h);
      ASSERT_GT(length, 0) << path;
      std::int64_t tail = std::max<std::int64_t>(0, length - ChannelSeconds2Bytes(h, 1.0));
      if (ChannelSetPosition(h, tail, kPosByte)) {
        EXPECT_LT(DecodeMono(h, info.chans).size(), size_t(info.freq) * 2) << path;
      }
      StreamFree(h);
    }
  }
}

}  // namespace
}  // namespace sonavik
