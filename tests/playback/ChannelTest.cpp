// Channels without a device: user streams, DSP and FX slots, volume, syncs, tempo streams,
// MIDI and tags.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>

#include "../TestUtil.h"
#include "Fixtures.h"
#include "engine/AudioEngine.h"

namespace sonavik {
namespace {

using namespace audio;

// Makes a decoding stereo stream that yields totalFrames frames of one value and then ends. The
// callback shares the frame counter with the caller, who may pass one in to watch progress or to
// start partway. With 1000 frames in all and room for 2048, it fills 1000 and returns 8000 bytes
// together with the end flag.
Handle ConstantStream(float value, int totalFrames, std::shared_ptr<std::atomic<int>> produced = nullptr) {
  if (!produced) produced = std::make_shared<std::atomic<int>>(0);
  return StreamCreate(44100, 2, kStreamDecode, [value, totalFrames, produced](Handle, void* buffer, std::uint32_t length) {
    auto* out = static_cast<float*>(buffer);
    // A frame takes 8 bytes: two channels of 4-byte floats.
    int frames = int(length / 8);
    int left = totalFrames - produced->load();
    int n = std::min(frames, left);
    for (int i = 0; i < n * 2; ++i) out[i] = value;
    produced->fetch_add(n);
    // The end flag travels with the last frames, in the same return value as their byte count, so
    // no extra empty call is needed to find the end.
    return std::uint32_t(n * 8) | (produced->load() >= totalFrames ? kStreamProcEnd : 0u);
  });
}

TEST(Channel, DspSlotsRunByPriorityThenInsertionOrder) {
  Handle h = ConstantStream(0.25f, 44100);
  ASSERT_NE(h, 0u);
  std::vector<char> order;
  auto recorder = [&order](char name, float factor) {
    return [&order, name, factor](DspHandle, Handle, float* samples, int frames, int channels) {
      // Two calls' worth of names is enough; the limit keeps the list short however many blocks
      // the stream is rendered in.
      if (order.size() < 8) order.push_back(name);
      for (int i = 0; i < frames * channels; ++i) samples[i] *= factor;
    };
  };
  // The slot with the lowest priority is added first, so running in insertion order alone would
  // fail the test.
  DspHandle low = ChannelSetDsp(h, recorder('L', 1.0f), -2000000000);
  DspHandle a = ChannelSetDsp(h, recorder('A', 2.0f), 0);
  DspHandle b = ChannelSetDsp(h, recorder('B', 1.0f), 0);
  DspHandle high = ChannelSetDsp(h, recorder('H', 1.0f), 100);
  ASSERT_TRUE(low && a && b && high);
  float buffer[512 * 2];
  ASSERT_EQ(RenderStream(h, buffer, 512), 512);
  // Higher priorities run first: H at 100, then A and B at 0 in the order they were added, then L.
  EXPECT_EQ(std::string(order.begin(), order.begin() + 4), "HABL");
  // A doubles the 0.25 and the others leave it as it is.
  EXPECT_FLOAT_EQ(buffer[0], 0.5f);

  // A removed procedure is never called again.
  ASSERT_TRUE(ChannelRemoveDsp(h, a));
  // The handle is dead after the first removal, so a second one fails.
  EXPECT_FALSE(ChannelRemoveDsp(h, a));
  order.clear();
  ASSERT_EQ(RenderStream(h, buffer, 512), 512);
  EXPECT_EQ(std::string(order.begin(), order.begin() + 3), "HBL");
  // Without A's doubling, the samples are back at the 0.25 of the source.
  EXPECT_FLOAT_EQ(buffer[1], 0.25f);
  StreamFree(h);
}

TEST(Channel, VolumeAttributeRampsToItsGain) {
  Handle h = ConstantStream(1.0f, 44100 * 4);
  ASSERT_TRUE(ChannelSetAttribute(h, kAttribVol, 0.5f));
  float value = 0;
  ASSERT_TRUE(ChannelGetAttribute(h, kAttribVol, &value));
  // Reading the attribute gives the target at once, before any rendered sample has reached it.
  EXPECT_FLOAT_EQ(value, 0.5f);
  std::vector<float> buffer(1024 * 2);
  RenderStream(h, buffer.data(), 1024);
  // The samples are interleaved, so index 1024 is the left channel of frame 512, halfway through
  // the block and thus inside the ramp.
  EXPECT_GT(buffer[1024], 0.5f);            // the change is ramped, not stepped
  EXPECT_LT(buffer[1024], 1.0f);
  EXPECT_NEAR(buffer.back(), 0.5f, 0.001f);  // and reached by the end of the block
  RenderStream(h, buffer.data(), 1024);
  EXPECT_FLOAT_EQ(buffer[0], 0.5f);
  // Logarithmic curve: 0.5 is -30 dB.
  SetConfig(Config::CurveVol, 1);
  // The first block takes up the ramp to the new gain; the level is measured on the second, which
  // is steady.
  RenderStream(h, buffer.data(), 1024);
  RenderStream(h, buffer.data(), 1024);
  // A level of -30 dB is a factor of about 0.032, against 0.5 on the linear curve.
  EXPECT_NEAR(20 * std::log10(buffer[0]), -30.0, 0.1);
  // The curve is a setting of the whole engine, so later tests would hear it if it stayed on.
  SetConfig(Config::CurveVol, 0);
  EXPECT_FALSE(ChannelSetAttribute(h, 0x7777, 1.0f));
  EXPECT_EQ(LastError(), kErrorIllegalType);
  StreamFree(h);
}

// Parameters cross the engine as untyped pointers, so the caller and the effect have to agree on
// this struct for the effect's type.
struct GainParams {
  float gain;
};
class GainFx final : public FxProcessor {
 public:
  void Process(float* samples, int frames, int channels) override {
    for (int i = 0; i < frames * channels; ++i) samples[i] *= params_.gain;
  }
  bool SetParameters(const void* params) override {
    params_ = *static_cast<const GainParams*>(params);
    // The result is passed back through FxSetParameters, which is how the negative gain below
    // comes to be rejected.
    return params_.gain >= 0;
  }
  bool GetParameters(void* params) const override {
    *static_cast<GainParams*>(params) = params_;
    return true;
  }

 private:
  GainParams params_{1.0f};
};

TEST(Channel, FxSlotsTakeParameters) {
  const int kGainType = 0x7F001;
  Handle h = ConstantStream(0.5f, 44100);
  // The type number is not known until it is registered, so the slot is refused.
  EXPECT_EQ(ChannelSetFx(h, kGainType, 0), 0u);
  EXPECT_EQ(LastError(), kErrorIllegalType);
  // The factory makes a processor when a slot is set, and is told the rate and channel count of
  // that stream.
  RegisterFxType(kGainType, [](int rate, int channels) {
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 2);
    return std::make_unique<GainFx>();
  });
  DspHandle fx = ChannelSetFx(h, kGainType, 0);
  ASSERT_NE(fx, 0u);
  GainParams params{0.5f};
  ASSERT_TRUE(FxSetParameters(fx, &params));
  GainParams read{0};
  ASSERT_TRUE(FxGetParameters(fx, &read));
  EXPECT_FLOAT_EQ(read.gain, 0.5f);
  float buffer[64 * 2];
  RenderStream(h, buffer, 64);
  // The source's 0.5 times the gain of 0.5.
  EXPECT_FLOAT_EQ(buffer[0], 0.25f);
  GainParams bad{-1.0f};
  EXPECT_FALSE(FxSetParameters(fx, &bad));
  ASSERT_TRUE(ChannelRemoveFx(h, fx));
  // Removing the effect ends its handle, so reads fail with a handle error.
  EXPECT_FALSE(FxGetParameters(fx, &read));
  EXPECT_EQ(LastError(), kErrorHandle);
  StreamFree(h);
}

TEST(Channel, EndSyncFiresOnceAndFreeSyncOnFree) {
  Handle h = ConstantStream(0.1f, 1000);
  int ends = 0, oneTime = 0, frees = 0;
  // The callbacks hold references to the local counters, so the stream has to be freed before this
  // function returns.
  ASSERT_NE(ChannelSetSync(h, kSyncEnd, [&](SyncHandle, Handle channel) {
              EXPECT_EQ(channel, h);
              ++ends;
            }), 0u);
  ASSERT_NE(ChannelSetSync(h, kSyncEnd | kSyncOneTime, [&](SyncHandle, Handle) { ++oneTime; }), 0u);
  ASSERT_NE(ChannelSetSync(h, kSyncFree, [&](SyncHandle, Handle) { ++frees; }), 0u);
  EXPECT_EQ(ChannelSetSync(h, 99, [](SyncHandle, Handle) {}), 0u);
  EXPECT_EQ(LastError(), kErrorIllegalType);
  std::vector<float> buffer(4096);
  // The stream holds 1000 frames, so a request for 2048 comes back short and reaches the end
  // within this call.
  EXPECT_EQ(RenderStream(h, buffer.data(), 2048), 1000);
  // Reading on past the end gives nothing and must not fire the end syncs again.
  EXPECT_EQ(RenderStream(h, buffer.data(), 2048), 0);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(oneTime, 1);
  EXPECT_EQ(frees, 0);
  StreamFree(h);
  // The free sync runs inside StreamFree, so its count is up by the time that call returns.
  EXPECT_EQ(frees, 1);
  EXPECT_EQ(ends, 1);
}

TEST(Channel, DecodingChannelEndSyncAndDownloadSyncOfAFile) {
  Handle h = StreamCreateFile(test::ToneFile("short.wav", "-c:a pcm_s16le", 440, 44100, 2, 0.2), kStreamDecode);
  ASSERT_NE(h, 0u);
  int ends = 0, downloads = 0;
  ChannelSetSync(h, kSyncEnd, [&](SyncHandle, Handle) { ++ends; });
  // A local file has every byte: a download sync fires at once.
  ChannelSetSync(h, kSyncDownload | kSyncOneTime, [&](SyncHandle, Handle) { ++downloads; });
  std::vector<float> buffer(8192);
  // Reads until nothing is left. The length is in bytes, 4 for each float.
  while (ChannelGetData(h, buffer.data(), std::uint32_t(buffer.size() * 4)) > 0) {
  }
  EXPECT_EQ(ends, 1);
  // A seek makes the end reachable again.
  ASSERT_TRUE(ChannelSetPosition(h, 0, kPosByte));
  while (ChannelGetData(h, buffer.data(), std::uint32_t(buffer.size() * 4)) > 0) {
  }
  // The sync was set without the one-time flag, so it fires again on the second pass.
  EXPECT_EQ(ends, 2);
  StreamFree(h);
}

TEST(Channel, TempoStreamFollowsItsSource) {
  std::string path = test::ToneFile("tone.wav", "-c:a pcm_s16le");
  Handle source = StreamCreateFile(path, kStreamDecode | kSampleFloat);
  // With kTempoFreeSource the tempo stream takes over the source, which then must not be freed
  // separately.
  Handle tempo = TempoCreate(source, kSampleFloat | kTempoFreeSource);
  ASSERT_NE(tempo, 0u) << LastError();
  // A new tempo stream reports the same length as its source.
  EXPECT_EQ(ChannelGetLength(tempo), ChannelGetLength(source));
  ASSERT_TRUE(ChannelSetAttribute(tempo, kAttribTempo, 25.0f));
  float value = 0;
  ASSERT_TRUE(ChannelGetAttribute(tempo, kAttribTempo, &value));
  EXPECT_FLOAT_EQ(value, 25.0f);
  // Decoding channels cannot be played; tempo streams cannot be read with GetData.
  EXPECT_FALSE(ChannelPlay(source, false));
  EXPECT_EQ(LastError(), kErrorNotPlayable);
  float buffer[256];
  // A tempo stream is not a decoding channel, so its samples are taken with RenderStream below.
  EXPECT_EQ(ChannelGetData(tempo, buffer, sizeof buffer), -1);
  EXPECT_EQ(LastError(), kErrorDecode);
  std::vector<float> out(44100 * 2);
  ASSERT_EQ(RenderStream(tempo, out.data(), 44100), 44100);
  // One second of frames was rendered, and the position moves by one second even with the tempo
  // attribute at 25.
  EXPECT_NEAR(ChannelBytes2Seconds(tempo, ChannelGetPosition(tempo)), 1.0, 0.001);
  ASSERT_TRUE(ChannelSetPosition(tempo, ChannelSeconds2Bytes(tempo, 0.5), kPosByte | kPosFlush));
  // The seek counts at once, without another block being rendered.
  EXPECT_NEAR(ChannelBytes2Seconds(tempo, ChannelGetPosition(tempo)), 0.5, 0.001);
  StreamFree(tempo);
  EXPECT_EQ(ChannelGetLength(source), -1);  // freed with the tempo stream
  EXPECT_EQ(LastError(), kErrorHandle);
}

TEST(Channel, TempoStretcherHookIsUsed) {
  // Halves its source's samples without changing their timing, so its work can be recognised in
  // the output by level alone.
  struct HalfStretcher final : TempoStretcher {
    explicit HalfStretcher(Handle s) : source(s) {}
    int Process(float* out, int frames) override {
      // The stretcher pulls from the source itself, at 8 bytes per stereo frame. Errors come back
      // negative and are treated as no frames.
      std::int64_t got = ChannelGetData(source, out, std::uint32_t(frames * 8));
      int n = got > 0 ? int(got / 8) : 0;
      for (int i = 0; i < n * 2; ++i) out[i] *= 0.5f;
      return n;
    }
    void Clear() override { ++clears; }
    bool SetAttribute(std::uint32_t, float) override { return true; }
    bool GetAttribute(std::uint32_t, float* v) const override {
      *v = 7;
      return true;
    }
    Handle source;
    int clears = 0;
  };
  // A borrowed pointer: the tempo stream owns the stretcher, so this is valid only until that
  // stream is freed.
  HalfStretcher* made = nullptr;
  SetTempoStretcherFactory([&made](Handle source, int rate, int channels) -> std::unique_ptr<TempoStretcher> {
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 2);
    auto stretcher = std::make_unique<HalfStretcher>(source);
    made = stretcher.get();
    return stretcher;
  });
  Handle source = StreamCreateFile(test::ToneFile("tone.wav", "-c:a pcm_s16le"), kStreamDecode);
  Handle tempo = TempoCreate(source, kTempoFreeSource);
  // The factory is shared by the whole engine and holds a reference to a local variable, so it is
  // removed as soon as the stream exists. The stream keeps the stretcher it has.
  SetTempoStretcherFactory(nullptr);
  ASSERT_NE(tempo, 0u);
  ASSERT_NE(made, nullptr);
  float fromSource[2048], fromTempo[2048];
  ASSERT_EQ(RenderStream(tempo, fromTempo, 1024), 1024);
  ChannelSetPosition(tempo, 0, kPosByte);
  // Seeking has to clear the stretcher, or sound from the old position would be heard at the new
  // one.
  EXPECT_EQ(made->clears, 1);
  // The tempo stream has already read from its own source, so a second stream of the same file
  // supplies the samples to compare with.
  Handle plain = StreamCreateFile(test::ToneFile("tone.wav", "-c:a pcm_s16le"), kStreamDecode);
  ChannelGetData(plain, fromSource, sizeof fromSource);
  // Index 501 is the right channel of frame 250. Both streams started at the beginning, so equal
  // indices are the same moment.
  EXPECT_FLOAT_EQ(fromTempo[501], fromSource[501] * 0.5f);
  StreamFree(plain);
  StreamFree(tempo);
}

TEST(Channel, MidiFilesRenderWithTheirTempoMap) {
  std::string path = test::WriteMidiFile("two-tempos.mid", 2.0);
  // The two passes cover both ways to open the file: the general call, and the MIDI call with sinc
  // interpolation.
  for (std::uint32_t flags : {kStreamDecode | kSampleFloat, kStreamDecode | kSampleFloat | kMidiSincInterp}) {
    Handle h = (flags & kMidiSincInterp) ? MidiStreamCreateFile(path, flags, 0) : StreamCreateFile(path, flags);
    ASSERT_NE(h, 0u) << LastError();
    ChannelInfo info;
    ASSERT_TRUE(ChannelGetInfo(h, &info));
    EXPECT_EQ(info.codec, "midi");
    EXPECT_EQ(info.freq, 44100);
    // 2 s at 120 bpm plus one beat at 60 bpm.
    EXPECT_NEAR(ChannelBytes2Seconds(h, ChannelGetLength(h)), 3.0, 0.01);
    std::vector<float> out(44100 * 2);
    ASSERT_GT(ChannelGetData(h, out.data(), std::uint32_t(out.size() * 4)), 0);
    EXPECT_GT(test::Rms(out, 2, 0, 4410, 44100), 0.01) << "no sound from the SoundFont";
    // The seek lands 0.1 seconds before the tempo change, so the position has to be worked out
    // through the tempo map.
    ASSERT_TRUE(ChannelSetPosition(h, ChannelSeconds2Bytes(h, 1.9), kPosByte));
    EXPECT_NEAR(ChannelBytes2Seconds(h, ChannelGetPosition(h)), 1.9, 0.001);
    // Reads 44100 floats, which is 22050 frames or half a second from 1.9.
    ASSERT_GT(ChannelGetData(h, out.data(), 44100 * 4), 0);
    // Frame 6615 is 0.15 seconds into the block, at 2.05 seconds and so just after the note
    // begins.
    EXPECT_GT(test::Rms(out, 2, 0, 6615, 15435), 0.01);   // the second starts at 2.0 s
    StreamFree(h);
  }
  test::TempDir dir;
  test::WriteFile(dir / "bad.sf2", "not a soundfont");
  EXPECT_EQ(MidiFontInit(dir / "bad.sf2"), 0u);
  // The two errors are kept apart: this file opens but is no SoundFont, while the next one cannot
  // be opened at all.
  EXPECT_EQ(LastError(), kErrorFileFormat);
  EXPECT_EQ(MidiFontInit(dir / "missing.sf2"), 0u);
  EXPECT_EQ(LastError(), kErrorFileOpen);
  // The rest needs a SoundFont installed on the system.
  ASSERT_FALSE(SystemSoundFont().empty());
  FontHandle font = MidiFontInit(SystemSoundFont());
  ASSERT_NE(font, 0u);
  // Fonts can be set with 0 in place of a stream as well as for one stream.
  EXPECT_TRUE(MidiStreamSetFonts(0, font, -1, 0));
  Handle h = StreamCreateFile(path, kStreamDecode);
  EXPECT_TRUE(MidiStreamSetFonts(h, font, -1, 0));
  StreamFree(h);
  EXPECT_TRUE(MidiFontFree(font));
  test::WriteFile(dir / "garbage.mid", "MThd garbage");
  EXPECT_EQ(StreamCreateFile(dir / "garbage.mid", kStreamDecode), 0u);
  EXPECT_EQ(LastError(), kErrorFileFormat);
}

// Finds a value in a list of "KEY=value" entries that each end in a NUL. Letter case in the key is
// ignored, the first match wins, and a missing key gives an empty string.
std::string ListValue(const std::string& list, const std::string& key) {
  for (size_t at = 0; at < list.size() && list[at];) {
    // Built from a C string, the copy stops at the next NUL and so holds just one entry.
    std::string entry(list.c_str() + at);
    // The key has to be followed directly by "=", so "CHAPTER002" does not match the entry
    // "CHAPTER002NAME=Second part". The size check comes first so that this character exists.
    if (entry.size() > key.size() && strncasecmp(entry.c_str(), key.c_str(), key.size()) == 0 &&
        entry[key.size()] == '=') {
      return entry.substr(key.size() + 1);
    }
    // Steps over the entry and its NUL.
    at += entry.size() + 1;
  }
  return {};
}

TEST(Channel, TagBlocksOfEachFormat) {
  const std::string meta = "-metadata title=\"Tone Title\" -metadata artist=\"Tone Artist\" -metadata track=3";
  std::string mp3 = test::ToneFile("tagged.mp3", meta + " -c:a libmp3lame -id3v2_version 3 -write_id3v1 1");
  Handle h = StreamCreateFile(mp3, kStreamDecode);
  ASSERT_NE(h, 0u);
  std::string v1 = ChannelGetTags(h, TagType::Id3);
  // An ID3v1 tag is a block of fixed size: "TAG", then the title in a field of 30 bytes. The title
  // here is shorter and padded, so reading it as a C string ends in the right place.
  ASSERT_EQ(v1.size(), 128u);
  EXPECT_EQ(v1.substr(0, 3), "TAG");
  EXPECT_EQ(std::string(v1.c_str() + 3), "Tone Title");
  std::string v2 = ChannelGetTags(h, TagType::Id3v2);
  ASSERT_GT(v2.size(), 10u);
  EXPECT_EQ(v2.substr(0, 3), "ID3");
  // TIT2 is the ID3v2 frame for the title.
  EXPECT_NE(v2.find("TIT2"), std::string::npos);
  // Asking for a kind of tag the file lacks gives an empty string and sets an error, so callers
  // can try one kind after another.
  EXPECT_TRUE(ChannelGetTags(h, TagType::Ogg).empty());
  EXPECT_EQ(LastError(), kErrorNotAvailable);
  StreamFree(h);

  // Each format is asked for its native kind of tag. FLAC and Opus share the Ogg kind because they
  // carry Vorbis comments too.
  struct Case {
    const char* file;
    const char* args;
    TagType type;
  } cases[] = {{"tagged.ogg", "-c:a libvorbis", TagType::Ogg},   {"tagged.flac", "-c:a flac", TagType::Ogg},
               {"tagged.opus", "-c:a libopus", TagType::Ogg},    {"tagged.m4a", "-c:a aac", TagType::Mp4},
               {"tagged.wma", "-c:a wmav2", TagType::Wma},       {"tagged.wav", "-c:a pcm_s16le", TagType::RiffInfo},
               {"tagged.wv", "-c:a wavpack", TagType::Ape}};
  for (const Case& c : cases) {
    Handle t = StreamCreateFile(test::ToneFile(c.file, meta + " " + c.args), kStreamDecode);
    ASSERT_NE(t, 0u) << c.file;
    std::string list = ChannelGetTags(t, c.type);
    ASSERT_FALSE(list.empty()) << c.file;
    // The last entry keeps its NUL, so entries can be walked without a special case at the end.
    EXPECT_EQ(list.back(), '\0');
    EXPECT_EQ(ListValue(list, "TITLE"), "Tone Title") << c.file;
    EXPECT_EQ(ListValue(list, "ARTIST"), "Tone Artist") << c.file;
    StreamFree(t);
  }

  // Ogg chapters come back as Vorbis chapter comments (the demuxer turns them into chapters).
  test::TempDir dir;
  std::string ogg = dir / "chapters.ogg";
  ASSERT_TRUE(test::Ffmpeg("-f lavfi -i \"sine=d=2\" -metadata CHAPTER001=00:00:00.000 -metadata CHAPTER001NAME=Intro "
                           "-metadata CHAPTER002=00:00:01.000 -metadata \"CHAPTER002NAME=Second part\" -c:a libvorbis " +
                           ogg));
  Handle c = StreamCreateFile(ogg, kStreamDecode);
  std::string list = ChannelGetTags(c, TagType::Ogg);
  // The start time has to come back in the same form as it was written, with three decimals.
  EXPECT_EQ(ListValue(list, "CHAPTER002"), "00:00:01.000");
  EXPECT_EQ(ListValue(list, "CHAPTER002NAME"), "Second part");
  StreamFree(c);
}

}  // namespace
}  // namespace sonavik
