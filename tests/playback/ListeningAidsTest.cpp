// Skipping silence, loudness normalisation and gapless joins, measured on what the render
// command and the engine put out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cmath>
#include <cstring>
#include <numbers>

#include "../PlayerHarness.h"
#include "../TestUtil.h"
#include "../WaitUntil.h"
#include "Fixtures.h"
#include "effects/EffectParams.h"
#include "effects/tempo/TempoProcessor.h"
#include "engine/AudioEngine.h"
#include "platform/GuiDispatch.h"
#include "playback/ListeningAids.h"
#include "playback/Loudness.h"
#include "playback/RenderCommand.h"
#include "playback/SpeedMemory.h"
#include "playback/TagLookup.h"
#include "playlist/Gapless.h"
#include "storage/Database.h"

namespace sonavik {
namespace {

using namespace audio;

int Render(const std::string& in, const std::string& out, const std::string& ini, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"sonavik", "--render", in, out, "--settings", ini};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return RunRenderCommand(int(argv.size()), argv.data());
}

std::vector<float> Decode(const std::string& path, int* rate = nullptr) {
  Handle h = StreamCreateFile(path, kStreamDecode | kSampleFloat);
  std::vector<float> all;
  if (!h) return all;
  ChannelInfo info;
  ChannelGetInfo(h, &info);
  if (rate) *rate = info.freq;
  float block[8192];
  for (std::int64_t got; (got = ChannelGetData(h, block, sizeof block)) > 0;) {
    all.insert(all.end(), block, block + got / sizeof(float));
  }
  StreamFree(h);
  return all;
}

// Lengths in seconds of the stretches of stereo audio that stay below `level` for at least
// 50 ms, and of the whole.
struct Pauses {
  std::vector<double> lengths;
  double total = 0.0;
};
Pauses FindPauses(const std::vector<float>& stereo, int rate, float level = 0.01f) {
  Pauses p;
  const size_t frames = stereo.size() / 2;
  p.total = double(frames) / rate;
  size_t run = 0;
  auto close = [&] {
    if (run >= size_t(rate) / 20) p.lengths.push_back(double(run) / rate);
    run = 0;
  };
  for (size_t i = 0; i < frames; ++i) {
    if (std::fabs(stereo[2 * i]) < level && std::fabs(stereo[2 * i + 1]) < level) ++run;
    else close();
  }
  close();
  return p;
}

// ---- skipping silence ------------------------------------------------------------------------------

// Speech-like: four 1.5 s stretches of a tone that rises and falls four times a second (like
// syllables), each followed by 2 s of faint noise (-60 dBFS). 14 s in all.
std::string SpeechLikeFile() {
  std::string path = test::FixtureDir() + "/speechlike.flac";
  const char* expr =
      "0.4*sin(2*PI*180*t)*(0.55+0.45*sin(2*PI*4*t))*lt(mod(t\\,3.5)\\,1.5)+0.001*(random(0)-0.5)";
  if (!test::Ffmpeg(std::string("-f lavfi -i \"aevalsrc=") + expr + "|" + expr + ":s=44100:d=14\" -c:a flac \"" + path +
                    "\"")) {
    return {};
  }
  return path;
}

TEST(SkipSilence, LongPausesAreCutToTheThresholdAtAnyTempoAndEngine) {
  test::TempDir dir;
  const std::string in = SpeechLikeFile();
  ASSERT_FALSE(in.empty());
  test::WriteFile(dir / "skip.ini", "[Extras]\nSkipSilence=1\nSilenceThresholdMs=500\n");
  const struct {
    const char* engine;
    const char* tempo;
    double speed;
    bool pausesExact;  // engine 1 shapes pauses itself above normal speed
  } cases[] = {
      {"0", "0", 1.0, true}, {"0", "50", 1.5, true}, {"1", "0", 1.0, true},
      {"1", "50", 1.5, false}, {"2", "0", 1.0, true}, {"2", "50", 1.5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("engine ") + c.engine + " tempo " + c.tempo);
    ASSERT_EQ(Render(in, dir / "out.wav", dir / "skip.ini", {"--engine", c.engine, "--tempo", c.tempo}), 0);
    int rate = 0;
    const std::vector<float> out = Decode(dir / "out.wav", &rate);
    const Pauses p = FindPauses(out, rate);
    // 14 s less four pauses cut from 2 s to 0.5 s: 8 s of source.
    EXPECT_NEAR(p.total, 8.0 / c.speed, 0.1);
    if (!c.pausesExact) continue;
    ASSERT_EQ(p.lengths.size(), 4u);
    for (double length : p.lengths) EXPECT_NEAR(length, 0.5 / c.speed, 0.05);
  }
}

TEST(SkipSilence, ContinuousMusicPassesUntouched) {
  test::TempDir dir;
  // Three notes together, loudness swelling slowly: no pauses anywhere.
  const std::string in = test::FixtureDir() + "/chord.flac";
  const char* expr = "(0.2*sin(2*PI*220*t)+0.15*sin(2*PI*277*t)+0.1*sin(2*PI*330*t))*(0.6+0.4*sin(2*PI*0.3*t))";
  ASSERT_TRUE(test::Ffmpeg(std::string("-f lavfi -i \"aevalsrc=") + expr + "|" + expr + ":s=44100:d=6\" -c:a flac \"" +
                           in + "\""));
  test::WriteFile(dir / "skip.ini", "[Extras]\nSkipSilence=1\n");
  test::WriteFile(dir / "plain.ini", "[Extras]\nSkipSilence=0\n");
  ASSERT_EQ(Render(in, dir / "skip.wav", dir / "skip.ini"), 0);
  ASSERT_EQ(Render(in, dir / "plain.wav", dir / "plain.ini"), 0);
  EXPECT_TRUE(test::ReadFile(dir / "skip.wav") == test::ReadFile(dir / "plain.wav"));
}

TEST(SkipSilence, CountsTheTimeSavedAndResumesAtTheFirstSound) {
  constexpr int kRate = 44100;
  SilenceSkipper skipper(kRate, 1);
  skipper.SetThresholdSeconds(0.2);
  std::vector<float> block(kRate);
  auto tone = [&] {
    for (size_t i = 0; i < block.size(); ++i) block[i] = 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * 200 * i / kRate);
  };
  // Off: nothing is dropped.
  std::fill(block.begin(), block.end(), 0.0f);
  EXPECT_EQ(skipper.Process(block.data(), kRate, 1), kRate);
  skipper.SetEnabled(true);
  tone();
  EXPECT_EQ(skipper.Process(block.data(), kRate, 1), kRate);
  std::fill(block.begin(), block.end(), 0.0f);
  const int kept = skipper.Process(block.data(), kRate, 1);  // 1 s of silence: about 0.2 s stays
  EXPECT_NEAR(kept, kRate / 5, kRate / 100);
  EXPECT_NEAR(skipper.SavedSeconds(), 1.0 - double(kept) / kRate, 1e-9);
  tone();  // the sound after the pause comes back whole, from its first sample
  EXPECT_EQ(skipper.Process(block.data(), kRate, 1), kRate);
  EXPECT_EQ(block[0], 0.5f);
  skipper.SourceChanged();
  EXPECT_EQ(skipper.SavedSeconds(), 0.0);
}

// ---- loudness ---------------------------------------------------------------------------------------

// Pink noise at about `lufs`, with `metadata` (ffmpeg -metadata arguments) in `codec`.
std::string NoiseFile(const std::string& name, double amplitude, const std::string& codecAndMetadata) {
  std::string path = test::FixtureDir() + "/" + name;
  char source[160];
  std::snprintf(source, sizeof source, "-f lavfi -i \"anoisesrc=color=pink:amplitude=%.5f:seed=7:d=8\" -ac 2", amplitude);
  if (!test::Ffmpeg(std::string(source) + " " + codecAndMetadata + " \"" + path + "\"")) return {};
  return path;
}

double Peak(const std::vector<float>& samples) {
  float peak = 0.0f;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  return peak;
}

TEST(Loudness, QuietAndLoudFilesPlayAtTheTargetWithoutClipping) {
  test::TempDir dir;
  test::WriteFile(dir / "track.ini", "[Extras]\nNormalization=1\n");
  test::WriteFile(dir / "album.ini", "[Extras]\nNormalization=2\nLoudnessTarget=-20\n");
  test::WriteFile(dir / "off.ini", "[Extras]\nNormalization=0\n");
  const std::string quiet = NoiseFile("quiet.flac", 0.17, "-c:a flac");
  const std::string loud = NoiseFile("loud.flac", 0.95, "-c:a flac");
  // A quiet file with one loud click: the gain stops where the click reaches full scale.
  const std::string clicked = test::FixtureDir() + "/clicked.flac";
  ASSERT_TRUE(test::Ffmpeg("-f lavfi -i \"aevalsrc=0.02*sin(2*PI*500*t)+0.9*eq(trunc(t*44100)\\,44100):s=44100:d=4\" "
                           "-ac 2 -c:a flac \"" + clicked + "\""));
  LoudnessMeasure measure;
  ASSERT_TRUE(MeasureLoudness(quiet, &measure));
  EXPECT_NEAR(measure.integrated, -30.0, 1.5);
  ASSERT_TRUE(MeasureLoudness(loud, &measure));
  EXPECT_NEAR(measure.integrated, -15.0, 1.5);

  const struct {
    std::string in;
    const char* ini;
    double lufs;  // of the output; NAN: not checked
  } cases[] = {
      {quiet, "track.ini", -18.0}, {loud, "track.ini", -18.0}, {quiet, "album.ini", -20.0},
      {loud, "off.ini", -15.0},    {clicked, "track.ini", NAN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in + " " + c.ini);
    ASSERT_EQ(Render(c.in, dir / "out.wav", dir / c.ini), 0);
    ASSERT_TRUE(MeasureLoudness(dir / "out.wav", &measure));
    if (!std::isnan(c.lufs)) {
      EXPECT_NEAR(measure.integrated, c.lufs, 1.0);
    }
    EXPECT_LE(Peak(Decode(dir / "out.wav")), 1.0);
  }
  // The click is brought to full scale at most, not past it.
  ASSERT_EQ(Render(clicked, dir / "out.wav", dir / "track.ini"), 0);
  EXPECT_GT(Peak(Decode(dir / "out.wav")), 0.95);
}

TEST(Loudness, ReplayGainTagsOfBothFamiliesWinOverTheMeasurement) {
  test::TempDir dir;
  test::WriteFile(dir / "track.ini", "[Extras]\nNormalization=1\n");
  test::WriteFile(dir / "album.ini", "[Extras]\nNormalization=2\n");
  // The loud file (-15 LUFS) tagged as if it needed 9 dB less: the tag is followed, not the
  // -3 dB the measurement gives.
  const std::string tags =
      "-metadata REPLAYGAIN_TRACK_GAIN=\"-9.00 dB\" -metadata REPLAYGAIN_TRACK_PEAK=0.9 "
      "-metadata REPLAYGAIN_ALBUM_GAIN=\"-6.00 dB\" -metadata REPLAYGAIN_ALBUM_PEAK=0.95";
  const std::string vorbis = NoiseFile("tagged.flac", 0.95, "-c:a flac " + tags);
  const std::string id3 = NoiseFile("tagged.mp3", 0.95, "-c:a libmp3lame -b:a 192k -id3v2_version 4 " + tags);
  const struct {
    std::string in;
    const char* ini;
    double lufs;
  } cases[] = {
      {vorbis, "track.ini", -24.0}, {id3, "track.ini", -24.0}, {vorbis, "album.ini", -21.0}, {id3, "album.ini", -21.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in + " " + c.ini);
    ASSERT_EQ(Render(c.in, dir / "out.wav", dir / c.ini), 0);
    LoudnessMeasure measure;
    ASSERT_TRUE(MeasureLoudness(dir / "out.wav", &measure));
    EXPECT_NEAR(measure.integrated, c.lufs, 1.0);
  }
}

TEST(Loudness, GainTextsAndFactors) {
  const struct {
    const char* text;
    std::optional<double> value;
  } texts[] = {{"-6.54 dB", -6.54}, {"+2.1 dB", 2.1}, {" 0.988831", 0.988831}, {"3 LU", 3.0},
               {"loud", std::nullopt}, {"", std::nullopt}, {"1.5 dBx", std::nullopt}, {"nan", std::nullopt}};
  for (const auto& t : texts) EXPECT_EQ(ParseGainNumber(t.text), t.value) << t.text;

  ReplayGainTags none;
  ReplayGainTags tagged;
  tagged.trackGain = 6.0;
  const LoudnessMeasure measured{-30.0, 0.2};
  // Without a known peak a tag's boost is not applied; with the measured peak it is, up to 1 / peak.
  EXPECT_DOUBLE_EQ(NormalisationFactor(kLoudnessTrack, -18.0, tagged, std::nullopt), 1.0);
  EXPECT_NEAR(NormalisationFactor(kLoudnessTrack, -18.0, tagged, measured), std::pow(10.0, 0.3), 1e-9);
  EXPECT_NEAR(NormalisationFactor(kLoudnessTrack, -18.0, none, measured), std::pow(10.0, 0.6), 1e-9);
  EXPECT_DOUBLE_EQ(NormalisationFactor(kLoudnessOff, -18.0, tagged, measured), 1.0);
  EXPECT_DOUBLE_EQ(NormalisationFactor(kLoudnessTrack, -18.0, none, std::nullopt), 1.0);
  // Album mode without album values falls back to the track gain.
  EXPECT_NEAR(NormalisationFactor(kLoudnessAlbum, -18.0, tagged, measured), std::pow(10.0, 0.3), 1e-9);
}

// ReplayGain as ID3v2 TXXX frames in the encodings taggers write: Latin-1 and UTF-16 with
// byte-order marks (version 3), UTF-8 (version 4).
TEST(Loudness, UserTextFramesInEveryEncoding) {
  auto frame = [](const std::string& body, int version) {
    std::string f = "TXXX";
    const size_t n = body.size();
    if (version == 4) f += {char((n >> 21) & 0x7F), char((n >> 14) & 0x7F), char((n >> 7) & 0x7F), char(n & 0x7F)};
    else f += {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return f + std::string(2, '\0') + body;
  };
  auto tag = [](const std::string& frames, int version) {
    const size_t n = frames.size();
    return std::string("ID3") + char(version) + '\0' + '\0' +
           std::string{char((n >> 21) & 0x7F), char((n >> 14) & 0x7F), char((n >> 7) & 0x7F), char(n & 0x7F)} + frames;
  };
  auto utf16 = [](const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) out += {c, '\0'};
    return out + std::string(2, '\0');
  };
  using namespace std::string_literals;
  const std::string v3 = tag(frame("\x00"s + "OTHER\0x\0"s, 3) + frame("\x00"s + "replaygain_album_gain\0-1.5 dB"s, 3) +
                                 frame("\x01"s + utf16("REPLAYGAIN_TRACK_GAIN") + utf16("-3.20 dB"), 3),
                             3);
  EXPECT_EQ(Id3v2UserText(v3, "REPLAYGAIN_TRACK_GAIN"), "-3.20 dB");
  EXPECT_EQ(Id3v2UserText(v3, "REPLAYGAIN_ALBUM_GAIN"), "-1.5 dB");
  EXPECT_EQ(Id3v2UserText(v3, "REPLAYGAIN_TRACK_PEAK"), "");
  const std::string v4 = tag(frame("\x03"s + "REPLAYGAIN_TRACK_PEAK\0"s + "0.5\0"s, 4), 4);
  EXPECT_EQ(Id3v2UserText(v4, "REPLAYGAIN_TRACK_PEAK"), "0.5");
  // A frame claiming more than the tag holds is not read.
  std::string cut = v4;
  cut[14] = 0x7F;
  EXPECT_EQ(Id3v2UserText(cut, "REPLAYGAIN_TRACK_PEAK"), "");
}

// The first play queues a measurement; its result, stored in the database from the GUI
// thread, sets the gain from the next play on, until the file changes.
TEST(Loudness, AMeasurementMadeInTheBackgroundAppliesFromTheNextPlay) {
  test::TempDir dir;
  SetDatabasePathForTesting(dir / "Sonavik.db");
  ASSERT_TRUE(OpenDatabase());
  ManualGuiDispatch dispatch;
  InstallGuiDispatch(&dispatch);
  ExtrasConfig() = ExtrasSettings{};
  ExtrasConfig().loudnessMode = kLoudnessTrack;
  const std::string path = dir / "loud.flac";
  std::filesystem::copy_file(NoiseFile("loud.flac", 0.95, "-c:a flac"), path);

  Handle first = StreamCreateFile(path, kStreamDecode);
  EXPECT_EQ(LoudnessFactorFor(first, path, true, false), 1.0f);  // not known yet
  StreamFree(first);
  ASSERT_TRUE(test::WaitUntil([&] { return dispatch.RunPending() > 0; }, 60.0));
  const std::optional<LoudnessMeasure> cached = CachedLoudness(path);
  ASSERT_TRUE(cached.has_value());
  EXPECT_NEAR(cached->integrated, -15.0, 1.5);
  Handle second = StreamCreateFile(path, kStreamDecode);
  EXPECT_NEAR(20.0 * std::log10(LoudnessFactorFor(second, path, true, false)), -18.0 - cached->integrated, 0.01);
  StreamFree(second);

  // A file rewritten since is measured again, not taken from the table.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::hours(1));
  EXPECT_FALSE(CachedLoudness(path).has_value());
  StopLoudnessAnalysis();
  InstallGuiDispatch(nullptr);
  CloseDatabase();
  SetDatabasePathForTesting("");
}

// ---- gapless ----------------------------------------------------------------------------------------

constexpr int kRate = 44100;
constexpr double kHz = 441.0;
constexpr int kCut = 3 * kRate + 1234;  // not on a codec frame boundary

// Two parts of one continuous 6 s sine at `rate`, cut at 3 s + 1234 frames: the first in
// `firstCodec`, the second in `secondCodec`.
std::pair<std::string, std::string> CutSine(const std::string& firstCodec, const std::string& firstExt,
                                            const std::string& secondCodec, const std::string& secondExt,
                                            int rate = kRate) {
  const std::string whole = test::FixtureDir() + "/whole" + std::to_string(rate) + ".wav";
  if (!test::Ffmpeg("-f lavfi -i \"aevalsrc=0.5*sin(2*PI*441*t)|0.5*sin(2*PI*441*t):s=" + std::to_string(rate) +
                    ":d=6\" -c:a pcm_f32le \"" + whole + "\"")) {
    return {};
  }
  const std::string a = test::FixtureDir() + "/first" + std::to_string(rate) + firstExt;
  const std::string b = test::FixtureDir() + "/second" + std::to_string(rate) + secondExt;
  const std::string cut = std::to_string(3 * rate + 1234);
  if (!test::Ffmpeg("-i \"" + whole + "\" -af atrim=end_sample=" + cut + " " + firstCodec + " \"" + a + "\"") ||
      !test::Ffmpeg("-i \"" + whole + "\" -af atrim=start_sample=" + cut + ",asetpts=N/SR/TB " + secondCodec + " \"" +
                    b + "\"")) {
    return {};
  }
  return {a, b};
}

// The largest RMS difference from the continuous sine over 256-frame windows of frames
// [from, to) of channel 0. A frame lost or repeated at the join shifts the phase of all that
// follows: 0.022 RMS for one frame at this frequency.
double SineError(const std::vector<float>& stereo, size_t from, size_t to, int rate = kRate) {
  double worst = 0.0;
  for (size_t start = from; start + 256 <= to && 2 * (start + 256) <= stereo.size(); start += 128) {
    double sum = 0.0;
    for (size_t i = start; i < start + 256; ++i) {
      const double ideal = 0.5 * std::sin(2.0 * std::numbers::pi * kHz * double(i) / rate);
      sum += (stereo[2 * i] - ideal) * (stereo[2 * i] - ideal);
    }
    worst = std::max(worst, std::sqrt(sum / 256));
  }
  return worst;
}

TEST(Gapless, TwoPartsOfOneSineJoinWithoutADiscontinuity) {
  const std::string mp3 = "-c:a libmp3lame -b:a 320k";  // the muxer writes the LAME header
  const std::string wav = "-c:a pcm_s16le";
  const std::string opus = "-c:a libopus -b:a 192k";  // pre-skip at the start, trimmed end
  const struct {
    std::string firstCodec, firstExt, secondCodec, secondExt;
    double tolerance;
    int rate = kRate;
  } cases[] = {
      {mp3, ".mp3", wav, ".wav", 0.008},
      {wav, ".wav", mp3, ".mp3", 0.008},
      {wav, ".wav", wav, ".wav", 0.0005},
      {opus, ".opus", opus, ".opus", 0.008, 48000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.firstExt + " then " + c.secondExt);
    auto [a, b] = CutSine(c.firstCodec, c.firstExt, c.secondCodec, c.secondExt, c.rate);
    const int cut = 3 * c.rate + 1234;
    ASSERT_FALSE(a.empty());
    const Handle first = StreamCreateFile(a, kStreamDecode | kSampleFloat);
    ASSERT_NE(first, 0u);
    int joins = 0;
    ChannelSetSync(first, kSyncJoin, [&](SyncHandle, Handle) { ++joins; });
    ASSERT_TRUE(ChannelQueueNext(first, StreamCreateFile(b, kStreamDecode | kSampleFloat)));
    // Through the player's first tempo engine at normal speed, as the render command pulls it.
    const TempoOutput out = CreateTempoOutput(first, float(c.rate), 0.0f, 0.0f, false, false);
    ASSERT_NE(out.stream, 0u);
    std::vector<float> rendered;
    std::vector<float> block(4096 * 2);
    for (std::int64_t got; (got = RenderStream(out.stream, block.data(), 4096)) > 0;) {
      rendered.insert(rendered.end(), block.begin(), block.begin() + got * 2);
    }
    EXPECT_EQ(joins, 1);
    // Every frame of both parts, once, in order: the join is exact to the sample.
    EXPECT_EQ(rendered.size() / 2, size_t(6 * c.rate));
    EXPECT_LT(SineError(rendered, cut - 4096, cut + 4096, c.rate), c.tolerance);
    // After the join, the channel reports the second part.
    EXPECT_NEAR(ChannelBytes2Seconds(first, ChannelGetLength(first)), 6.0 - double(cut) / c.rate, 0.01);
    ReleaseTempoProcessor();
    StreamFree(out.stream);
    if (!out.ownsSource) StreamFree(first);
  }
}

TEST(Gapless, AnotherFormatIsRefusedAndTheFirstEndsAsUsual) {
  const Handle first = StreamCreateFile(test::ToneFile("g44.flac", "-c:a flac", 440.0, 44100, 2, 0.5), kStreamDecode);
  const std::string other = test::ToneFile("g48.flac", "-c:a flac", 440.0, 48000, 2, 0.5);
  const std::string mono = test::ToneFile("gmono.flac", "-c:a flac", 440.0, 44100, 1, 0.5);
  ASSERT_NE(first, 0u);
  EXPECT_FALSE(ChannelQueueNext(first, StreamCreateFile(other, kStreamDecode)));
  EXPECT_EQ(LastError(), kErrorFormat);
  EXPECT_FALSE(ChannelQueueNext(first, StreamCreateFile(mono, kStreamDecode)));
  // A queued part dropped again: the first ends on its own.
  ASSERT_TRUE(ChannelQueueNext(first, StreamCreateFile(test::ToneFile("g44b.flac", "-c:a flac", 440.0, 44100, 2, 0.5),
                                                       kStreamDecode)));
  ASSERT_TRUE(ChannelQueueNext(first, 0));
  std::vector<float> all(44100 * 2 * 2);
  EXPECT_EQ(ChannelGetData(first, all.data(), std::uint32_t(all.size() * 4)), 22050 * 2 * 4);
  EXPECT_EQ(ChannelGetData(first, all.data(), 4096), -1);
  StreamFree(first);
}

// The player: the second item follows without a new stream and is announced.
class GaplessPlayer : public test::PlayerHarness {
 protected:
  void PrepareSettings() override { Settings().speakTrackChange = true; }

  // Plays on, as the window's status timer does, until the second item has taken over.
  bool PlayOnToTheSecondItem() {
    return test::WaitUntil(
        [&] {
          dispatch_.RunPending();
          GaplessTick(true);
          return Playlist().currentIndex == 1;
        },
        30.0);
  }
};

TEST_F(GaplessPlayer, TheNextItemFollowsOnTheSameStreamAndIsAnnounced) {
  auto [a, b] = CutSine("-c:a pcm_s16le", ".wav", "-c:a libmp3lame -b:a 128k", ".mp3");
  ASSERT_FALSE(a.empty());
  ExtrasConfig() = ExtrasSettings{};
  ReplacePlaylist({a, b});
  PlayIndex(0, true);
  const std::uint32_t output = Playback().outputChannel;
  ASSERT_NE(output, 0u);
  Spoken();
  ASSERT_TRUE(PlayOnToTheSecondItem());
  EXPECT_EQ(Playback().outputChannel, output);
  EXPECT_EQ(Playback().openPath, b);
  const std::vector<std::string> said = Spoken();
  EXPECT_NE(std::find(said.begin(), said.end(), "second44100.mp3"), said.end());
  // The second item plays on to its own end.
  EXPECT_NEAR(CurrentLengthSeconds(), 6.0 - double(kCut) / kRate, 0.05);
}

constexpr int kTempoIndex = 2;  // the "Tempo" effect parameter

// A tempo remembered for the next item takes over at the join, as it would after an
// ordinary change; the item after it, with nothing remembered, goes back to the tempo before.
TEST_F(GaplessPlayer, TheJoinedItemGetsItsRememberedTempo) {
  auto [a, b] = CutSine("-c:a pcm_s16le", ".wav", "-c:a pcm_s16le", ".wav");
  ASSERT_FALSE(a.empty());
  SetDatabasePathForTesting(dir_ / "Sonavik.db");
  ASSERT_TRUE(OpenDatabase());
  ResetSpeedMemory();
  ExtrasConfig() = ExtrasSettings{};
  SaveSpeed(b, StoredSpeed{30.0, kTempoEngineSoundTouch});
  ReplacePlaylist({a, b});
  PlayIndex(0, true);
  const std::uint32_t output = Playback().outputChannel;
  ASSERT_NE(output, 0u);
  EXPECT_FLOAT_EQ(GetEffectParam(kTempoIndex), 0.0f);
  Spoken();
  ASSERT_TRUE(PlayOnToTheSecondItem());
  EXPECT_EQ(Playback().outputChannel, output);  // joined, not reopened
  EXPECT_FLOAT_EQ(GetEffectParam(kTempoIndex), 30.0f);
  EXPECT_FLOAT_EQ(CurrentTempoProcessor()->GetTempo(), 30.0f);
  const std::vector<std::string> said = Spoken();
  EXPECT_TRUE(std::any_of(said.begin(), said.end(), [](const std::string& line) {
    return line.find("Tempo 30%") != std::string::npos;
  })) << testing::PrintToString(said);
  ReplacePlaylist({});
  StopPlayback();
  CloseDatabase();
  SetDatabasePathForTesting("");
}

}  // namespace
}  // namespace sonavik
