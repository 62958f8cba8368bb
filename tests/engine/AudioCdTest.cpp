// Audio CDs on a BIN/CUE image written by the test: the items that name discs and tracks,
// the table of contents and CD-Text, decoding and seeking a track through the engine's file
// path, the player naming and playing the tracks, and the errors of a missing disc.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "../PlayerHarness.h"
#include "../TestUtil.h"
#include "../playback/Fixtures.h"
#include "CdImage.h"
#include "engine/AudioEngine.h"
#include "engine/cd/AudioCd.h"
#include "playback/PlayQueue.h"
#include "playback/Transport.h"

namespace sonavik {
namespace {

using namespace audio;

constexpr std::uint32_t kDecodeFlags = kStreamDecode | kSampleFloat;

// Three tracks: 5 s of 440 Hz titled "First Song", 3.5 s of 880 Hz without a title (263
// sectors, the last one part silence), 2 s of 660 Hz titled "Third".
std::string ThreeTrackImage(const std::string& folder) {
  return test::WriteCdImage(folder, "album",
                            {{test::SineWithPositions(440, 5.0), "First Song"},
                             {test::SineWithPositions(880, 3.5), ""},
                             {test::SineWithPositions(660, 2.0), "Third"}},
                            "Test Album", "Test Band");
}

// Every frame of a decoding channel, from where it stands to its end.
std::vector<float> DecodeToEnd(Handle channel) {
  std::vector<float> all;
  std::vector<float> block(4096 * 2);
  for (;;) {
    const std::int64_t got = ChannelGetData(channel, block.data(), std::uint32_t(block.size() * sizeof(float)));
    if (got <= 0) break;
    all.insert(all.end(), block.begin(), block.begin() + got / std::int64_t(sizeof(float)));
  }
  return all;
}

// The frame a decoded sample of the right channel was written at (within 32000 frames).
int PositionCode(float right) { return int(std::lround(right * 32768.0f)) + 16000; }

TEST(CdItems, ItemFormsNameDeviceAndTrack) {
  struct Case {
    const char* item;
    bool ok;
    const char* device;
    int track;
  };
  const Case cases[] = {
      {"cdda:///dev/sr0#3", true, "/dev/sr0", 3},
      {"CDDA:///dev/sr0#12", true, "/dev/sr0", 12},
      {"cdda:///home/u/My disc.cue#1", true, "/home/u/My disc.cue", 1},
      {"cdda:///dev/sr0", true, "/dev/sr0", 0},
      {"cdda:///dev/sr0/", true, "/dev/sr0", 0},
      {"cdda://sr0/", true, "/dev/sr0", 0},      // the desktop's address of a drive
      {"cdda://sr1/Track 1.wav", true, "/dev/sr1", 0},
      {"cdda://", true, "", 0},                  // the drive that is found
      {"cdda:///media/a#b/disc.cue", true, "/media/a#b/disc.cue", 0},
      {"cdda:///dev/sr0#0", false, "", 0},
      {"cdda:///dev/sr0#100", false, "", 0},
      {"cdda://#2", false, "", 0},               // a track of no device
      {"cdda://../etc/passwd", false, "", 0},
      {"/dev/sr0", false, "", 0},
      {"http://example.com/a.mp3#1", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string device = "unset";
    int track = -1;
    ASSERT_EQ(ParseCdItem(c.item, &device, &track), c.ok) << c.item;
    if (!c.ok) continue;
    EXPECT_EQ(device, c.device) << c.item;
    EXPECT_EQ(track, c.track) << c.item;
  }
  EXPECT_EQ(CdTrackItem("/dev/sr0", 7), "cdda:///dev/sr0#7");
  EXPECT_EQ(CdDiscItem("/tmp/a.cue"), "cdda:///tmp/a.cue");
}

TEST(CdItems, CdItemsAreNeverStreamAddresses) {
  for (const char* item : {"cdda:///dev/sr0#1", "cdda://sr0/", "cdda://"}) {
    EXPECT_TRUE(IsCdItem(item)) << item;
    EXPECT_FALSE(IsStreamUrl(item)) << item;
  }
}

TEST(CdItems, CommandLineArgumentsThatNameADisc) {
  test::TempDir dir;
  test::WriteFile(dir / "song.mp3", "not a disc");
  struct Case {
    std::string argument;
    std::string item;
  };
  const Case cases[] = {
      {"cdda://sr0/", "cdda:///dev/sr0"},
      {"cdda:///tmp/x.cue#2", "cdda:///tmp/x.cue#2"},
      {"file:///run/user/1000/gvfs/cdda:host=sr0/", "cdda:///dev/sr0"},
      {"/run/user/1000/gvfs/cdda:host=sr1", "cdda:///dev/sr1"},
      {"/run/user/1000/gvfs/cdda:host=../x", ""},
      {"cdda://bad host/", ""},
      {dir / "song.mp3", ""},
      {dir.path(), ""},
      {"http://example.com/a.mp3", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CdItemFromArgument(c.argument), c.item) << c.argument;
}

class AudioCdTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterAllTexts();
    SetLanguage("en");
    ASSERT_TRUE(Init(0, 44100));
  }
  static void TearDownTestSuite() { Free(); }
  void SetUp() override { image_ = ThreeTrackImage(dir_.path()); }
  void TearDown() override {
    unsetenv("SONAVIK_CD_DEVICE");
    SetLanguage("en");
  }

  test::TempDir dir_;
  std::string image_;
};

TEST_F(AudioCdTest, TracksListedWithLengthsAndCdText) {
  AudioCd disc;
  ASSERT_EQ(ReadAudioCd(image_, &disc), CdStatus::Ok);
  EXPECT_EQ(disc.device, image_);
  EXPECT_EQ(disc.title, "Test Album");
  EXPECT_EQ(disc.performer, "Test Band");
  ASSERT_EQ(disc.tracks.size(), 3u);
  const std::int64_t sectors[] = {375, 263, 150};
  const char* titles[] = {"First Song", "", "Third"};
  std::int64_t start = 0;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(disc.tracks[i].number, int(i) + 1);
    EXPECT_EQ(disc.tracks[i].firstSector, start) << i;
    EXPECT_EQ(disc.tracks[i].sectors, sectors[i]) << i;
    EXPECT_EQ(disc.tracks[i].title, titles[i]) << i;
    start += sectors[i];
  }

  // The playlist's names: CD-Text titles, else "Track N".
  EXPECT_EQ(ItemDisplayName(CdTrackItem(image_, 1)), "First Song");
  EXPECT_EQ(ItemDisplayName(CdTrackItem(image_, 2)), "Track 2");
  EXPECT_EQ(ItemDisplayName(CdTrackItem(image_, 3)), "Third");
  EXPECT_EQ(ItemDisplayName(CdDiscItem(image_)), "Audio CD");
  SetLanguage("fr");
  EXPECT_EQ(ItemDisplayName(CdTrackItem(image_, 2)), "Piste 2");
  // A disc of another image without CD-Text keeps its own names.
  EXPECT_EQ(ItemDisplayName(CdTrackItem(dir_ / "other.cue", 1)), "Piste 1");
}

TEST_F(AudioCdTest, PlayAudioCdFindsTheImageNamedByTheEnvironment) {
  std::vector<std::string> items;
  ASSERT_EQ(AudioCdTrackItems(CdDiscItem(image_), &items), CdStatus::Ok);
  const std::vector<std::string> expected = {CdTrackItem(image_, 1), CdTrackItem(image_, 2), CdTrackItem(image_, 3)};
  EXPECT_EQ(items, expected);

  setenv("SONAVIK_CD_DEVICE", image_.c_str(), 1);
  EXPECT_EQ(FindCdDevice(), image_);
  items.clear();
  ASSERT_EQ(AudioCdTrackItems("cdda://", &items), CdStatus::Ok);
  EXPECT_EQ(items, expected);
}

TEST_F(AudioCdTest, TrackDecodesItsSineToItsLength) {
  const Handle channel = StreamCreateFile(CdTrackItem(image_, 2), kDecodeFlags);
  ASSERT_NE(channel, 0u) << LastError();
  ChannelInfo info;
  ASSERT_TRUE(ChannelGetInfo(channel, &info));
  EXPECT_EQ(info.freq, 44100);
  EXPECT_EQ(info.chans, 2);
  EXPECT_EQ(info.origres, 16);
  EXPECT_EQ(info.codec, "cdda");
  const std::int64_t frames = 263 * 588;
  EXPECT_EQ(ChannelGetLength(channel), frames * 8);

  const std::vector<float> all = DecodeToEnd(channel);
  ASSERT_EQ(all.size(), size_t(frames) * 2);
  const size_t written = size_t(3.5 * 44100);  // the rest of the last sector is silence
  EXPECT_NEAR(test::ZeroCrossingHz(all, 2, 0, 0, written, 44100), 880.0, 2.0);
  EXPECT_NEAR(test::Rms(all, 2, 0, 0, written), 0.5 / std::sqrt(2.0), 0.01);
  EXPECT_EQ(test::Rms(all, 2, 0, written, size_t(frames)), 0.0);
  // Track 2's own first frame, not the end of track 1; and no frame lost or doubled.
  for (size_t frame : {size_t(0), size_t(587), size_t(588), size_t(100000), written - 1}) {
    EXPECT_EQ(PositionCode(all[frame * 2 + 1]), int(frame % 32000)) << frame;
  }
  EXPECT_TRUE(StreamFree(channel));
}

TEST_F(AudioCdTest, TrackTagsCarryTheCdText) {
  const Handle channel = StreamCreateFile(CdTrackItem(image_, 1), kDecodeFlags);
  ASSERT_NE(channel, 0u) << LastError();
  const std::string tags = ChannelGetTags(channel, TagType::MediaFoundation);
  static const char kExpected[] = "TITLE=First Song\0ARTIST=Test Band\0ALBUM=Test Album\0TRACKNUMBER=1\0";
  EXPECT_EQ(tags, std::string(kExpected, sizeof kExpected));  // the list ends with an empty entry
  StreamFree(channel);
}

TEST_F(AudioCdTest, SeekInsideTrackTwoLandsWhereAsked) {
  const Handle channel = StreamCreateFile(CdTrackItem(image_, 2), kDecodeFlags);
  ASSERT_NE(channel, 0u) << LastError();
  std::vector<float> block(64 * 2);
  // Forward, backward, to a sector's first frame, within a sector, to the very start.
  for (double seconds : {1.25, 0.5, 2.0, 3.0001, 0.0, 1.0 / 44100.0}) {
    const std::int64_t bytes = ChannelSeconds2Bytes(channel, seconds);
    ASSERT_TRUE(ChannelSetPosition(channel, bytes, kPosByte)) << seconds;
    EXPECT_EQ(ChannelGetPosition(channel), bytes) << seconds;
    ASSERT_EQ(ChannelGetData(channel, block.data(), std::uint32_t(block.size() * sizeof(float))),
              std::int64_t(block.size() * sizeof(float)));
    const std::int64_t frame = bytes / 8;
    EXPECT_EQ(PositionCode(block[1]), int(frame % 32000)) << seconds;
    EXPECT_EQ(PositionCode(block[63 * 2 + 1]), int((frame + 63) % 32000)) << seconds;
  }
  EXPECT_FALSE(ChannelSetPosition(channel, ChannelGetLength(channel) + 8, kPosByte));
  // The end itself: nothing more to read.
  ASSERT_TRUE(ChannelSetPosition(channel, ChannelGetLength(channel), kPosByte));
  EXPECT_EQ(ChannelGetData(channel, block.data(), std::uint32_t(block.size() * sizeof(float))), -1);
  StreamFree(channel);
}

TEST_F(AudioCdTest, NoDiscIsAClearError) {
  test::WriteFile(dir_ / "notes.txt", "not a disc image\n");
  const std::string dataDisc =
      test::WriteCdImage(dir_.path(), "data", {{std::vector<std::int16_t>(588 * 2 * 20, 0), "", "MODE1/2352"}});
  for (const std::string& device : {dir_ / "missing.cue", dir_ / "notes.txt", dataDisc, dir_.path()}) {
    AudioCd disc;
    EXPECT_EQ(ReadAudioCd(device, &disc), CdStatus::NoDisc) << device;
    EXPECT_TRUE(disc.tracks.empty()) << device;
    std::vector<std::string> items = {"left over"};
    EXPECT_EQ(AudioCdTrackItems(CdDiscItem(device), &items), CdStatus::NoDisc) << device;
    EXPECT_TRUE(items.empty()) << device;
    setenv("SONAVIK_CD_DEVICE", device.c_str(), 1);
    EXPECT_EQ(AudioCdTrackItems("cdda://", &items), CdStatus::NoDisc) << device;
    EXPECT_EQ(StreamCreateFile(CdTrackItem(device, 1), kDecodeFlags), 0u) << device;
    EXPECT_EQ(LastError(), kErrorFileOpen) << device;
  }
  // A track the disc does not have, and a whole disc, which is not a track.
  for (const std::string& item : {CdTrackItem(image_, 4), CdDiscItem(image_), std::string("cdda://")}) {
    EXPECT_EQ(StreamCreateFile(item, kDecodeFlags), 0u) << item;
    EXPECT_EQ(LastError(), kErrorFileOpen) << item;
  }
}

// The player opens the tracks through the path files take: the tempo stream and the effects
// stand on it, the announcement names the track by its CD-Text, else "Track N".
class AudioCdPlayerTest : public test::PlayerHarness {
 protected:
  void PrepareSettings() override { Settings().speakTrackChange = true; }
};

TEST_F(AudioCdPlayerTest, TracksPlayAndAreNamed) {
  const std::string image = ThreeTrackImage(dir_.path());
  std::vector<std::string> items;
  ASSERT_EQ(AudioCdTrackItems(CdDiscItem(image), &items), CdStatus::Ok);
  ReplacePlaylist(items);
  PlayIndex(0, true);
  ASSERT_TRUE(HasOutputChannel());
  EXPECT_FALSE(Playback().isLive);
  EXPECT_NEAR(CurrentLengthSeconds(), 5.0, 0.01);
  EXPECT_EQ(Spoken(), std::vector<std::string>{"Test Band - First Song"});
  PlayIndex(1, true);
  ASSERT_TRUE(HasOutputChannel());
  EXPECT_EQ(Playlist().currentIndex, 1);
  EXPECT_NEAR(CurrentLengthSeconds(), 263 * 588 / 44100.0, 0.01);
  EXPECT_EQ(Spoken(), std::vector<std::string>{"Track 2"});
  EXPECT_TRUE(ui_.shown.empty());
}

}  // namespace
}  // namespace sonavik
