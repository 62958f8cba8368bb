// Every tempo engine on the real audio engine: generated WAV files opened as decoding
// channels, the processor's output stream rendered offline. Length follows the tempo, an
// octave up measures twice the frequency, seeks land where asked, the end is reported,
// a file shorter than any stretcher window ends at once, and tempo and pitch may change
// from another thread while the stream renders. Played on the null device, the position is
// what is heard and a seek is heard at once, also where the engine computes ahead. Engine 0
// at normal settings passes the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "effects/tempo/SignalsmithProcessor.h"
#include "effects/tempo/SoundTouchProcessor.h"
#include "effects/tempo/SpeedyProcessor.h"
#include "effects/tempo/TempoProcessor.h"
#include "storage/Settings.h"
#include "tests/TestUtil.h"
#include "tests/effects/SignalUtil.h"

namespace sonavik {
namespace {

using test::kRate;

// A 16-bit PCM WAV file of interleaved stereo samples.
void WriteWav(const std::string& path, const std::vector<float>& stereo) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const std::uint32_t dataBytes = static_cast<std::uint32_t>(stereo.size() * 2);
  out.write("RIFF", 4);
  u32(36 + dataBytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(kRate);
  u32(kRate * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(dataBytes);
  for (float v : stereo) u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(v, -1.0f, 1.0f) * 32767.0f)));
}

// The engine on its null device for the whole run, closed before the process exits.
class EngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(audio::Init(0, kRate)) << audio::LastError(); }
  void TearDown() override { audio::Free(); }
};
const auto* const engineEnvironment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

std::unique_ptr<TempoProcessor> MakeProcessor(int engine) {
  switch (engine) {
    case kTempoEngineSpeedy: return std::make_unique<SpeedyProcessor>();
    case kTempoEngineSignalsmith: return std::make_unique<SignalsmithProcessor>();
    default: return std::make_unique<SoundTouchProcessor>();
  }
}

// Pulls the stream's output until it ends (at most `maxFrames`).
std::vector<float> RenderAll(audio::Handle stream, std::size_t maxFrames = 60u * kRate) {
  std::vector<float> out;
  std::vector<float> block(4096 * 2);
  while (out.size() / 2 < maxFrames) {
    std::int64_t got = audio::RenderStream(stream, block.data(), 4096);
    if (got <= 0) break;
    out.insert(out.end(), block.begin(), block.begin() + got * 2);
  }
  return out;
}

class TempoEngineTest : public ::testing::TestWithParam<int> {
 protected:
  // Opens `samples` as a decoding channel and wraps it in a new processor of the engine.
  audio::Handle Open(const std::vector<float>& samples, float tempo, float pitch) {
    std::string path = dir_ / ("in" + std::to_string(files_++) + ".wav");
    WriteWav(path, samples);
    source_ = audio::StreamCreateFile(path, audio::kStreamDecode | audio::kSampleFloat);
    EXPECT_NE(source_, 0u) << audio::LastError();
    processor_ = MakeProcessor(GetParam());
    processor_->SetTempo(tempo);
    processor_->SetPitch(pitch);
    audio::Handle out = processor_->CreateStream(source_, static_cast<float>(kRate));
    EXPECT_NE(out, 0u);
    ended_ = false;
    audio::ChannelSetSync(out, audio::kSyncEnd, [this](audio::SyncHandle, audio::Handle) { ended_ = true; });
    return out;
  }

  void TearDown() override { Close(); }

  void Close() {
    if (processor_) processor_->Release();
    processor_.reset();
    // Engine 0's stream owned the source; the others leave it to us.
    if (GetParam() != kTempoEngineSoundTouch && source_ != 0) audio::StreamFree(source_);
    source_ = 0;
  }

  test::TempDir dir_;
  int files_ = 0;
  audio::Handle source_ = 0;
  std::unique_ptr<TempoProcessor> processor_;
  std::atomic<bool> ended_{false};
};

TEST_P(TempoEngineTest, LengthFollowsTheTempoAndTheEndIsReported) {
  auto speech = test::MakeSpeechLike(3.0);
  const double n = static_cast<double>(speech.inBurst.size());
  for (float tempo : {-75.0f, 0.0f, 50.0f, 200.0f}) {
    SCOPED_TRACE(tempo);
    audio::Handle out = Open(speech.samples, tempo, 0.0f);
    EXPECT_TRUE(processor_->IsActive());
    EXPECT_NEAR(processor_->GetLengthSeconds(), n / kRate, 0.01);
    auto rendered = RenderAll(out);
    double expected = n / TempoSpeedFactor(tempo, 1.0f);
    EXPECT_NEAR(static_cast<double>(rendered.size() / 2), expected, std::max(0.02 * expected, 0.03 * kRate));
    EXPECT_TRUE(ended_);
    Close();
  }
}

TEST_P(TempoEngineTest, OctaveUpMeasuresTwiceTheFrequencyWithTheLengthKept) {
  const std::size_t n = 3 * kRate;
  audio::Handle out = Open(test::Tone(440.0, n, 2), 0.0f, 12.0f);
  auto rendered = RenderAll(out);
  ASSERT_GT(rendered.size() / 2, static_cast<std::size_t>(kRate + 32768));
  EXPECT_NEAR(test::PeakFrequency(rendered, 2, kRate / 2), 880.0, 8.8);
  EXPECT_NEAR(static_cast<double>(rendered.size() / 2), static_cast<double>(n), 0.02 * n);
}

TEST_P(TempoEngineTest, SeekLandsAtTheAskedSourceTime) {
  // Three seconds at 300 Hz, then three at 600 Hz.
  auto first = test::Tone(300.0, 3 * kRate, 2);
  auto second = test::Tone(600.0, 3 * kRate, 2);
  first.insert(first.end(), second.begin(), second.end());
  audio::Handle out = Open(first, 50.0f, 0.0f);
  std::vector<float> block(4096 * 2);
  ASSERT_GT(audio::RenderStream(out, block.data(), 4096), 0);
  processor_->SetPositionSeconds(3.5);
  EXPECT_NEAR(processor_->GetPositionSeconds(), 3.5, 0.05);
  auto rendered = RenderAll(out, 40000);
  ASSERT_GE(rendered.size() / 2, 32768u + 1024u);
  EXPECT_NEAR(test::PeakFrequency(rendered, 2, 1024), 600.0, 6.0);
  // 40000 output frames at 1.5 times are about 1.36 s of source.
  EXPECT_NEAR(processor_->GetPositionSeconds(), 3.5 + 40000.0 * 1.5 / kRate, 0.15);
  // The rest plays to the end, which is reported.
  auto rest = RenderAll(out);
  EXPECT_NEAR(static_cast<double>(rendered.size() / 2 + rest.size() / 2), 2.5 * kRate / 1.5, 0.03 * kRate);
  EXPECT_TRUE(ended_);
}

TEST_P(TempoEngineTest, FileShorterThanAnyWindowEndsAtOnce) {
  audio::Handle out = Open(test::Tone(440.0, 200, 2), 50.0f, 0.0f);
  auto rendered = RenderAll(out);
  EXPECT_LE(rendered.size() / 2, 2048u);
  EXPECT_TRUE(ended_);
}

TEST_P(TempoEngineTest, TempoAndPitchChangeFromAnotherThreadWhileRendering) {
  auto speech = test::MakeSpeechLike(6.0);
  audio::Handle out = Open(speech.samples, 0.0f, 0.0f);
  std::atomic<bool> done{false};
  std::thread changer([&] {
    // The GUI thread's part: tempo and pitch keys pressed while the audio plays.
    for (int i = 0; !done; ++i) {
      processor_->SetTempo(static_cast<float>((i * 35) % 275 - 75));
      processor_->SetPitch(static_cast<float>(i % 25 - 12));
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  auto rendered = RenderAll(out);
  done = true;
  changer.join();
  EXPECT_TRUE(ended_);
  EXPECT_GT(rendered.size() / 2, speech.inBurst.size() / 4);
  for (float v : rendered) ASSERT_TRUE(std::isfinite(v));
}

// Waits (polling, with a generous deadline for loaded machines) until `done` holds.
bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds deadline = std::chrono::seconds(60)) {
  const auto giveUp = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST_P(TempoEngineTest, PlayingPositionIsWhatIsHeardAndASeekIsHeardAtOnce) {
  // Six seconds at 300 Hz, then six at 600 Hz, played in real time on the null device.
  auto first = test::Tone(300.0, 6 * kRate, 2);
  auto second = test::Tone(600.0, 6 * kRate, 2);
  first.insert(first.end(), second.begin(), second.end());
  audio::Handle out = Open(first, 0.0f, 0.0f);
  std::mutex heardMutex;
  std::vector<float> heard;  // what reaches the device, from the seek on
  audio::ChannelSetDsp(
      out,
      [&](audio::DspHandle, audio::Handle, float* samples, int frames, int channels) {
        std::lock_guard lock(heardMutex);
        heard.insert(heard.end(), samples, samples + static_cast<std::size_t>(frames) * channels);
      },
      0);
  auto sourceSeconds = [&] { return audio::ChannelBytes2Seconds(source_, audio::ChannelGetPosition(source_)); };
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(audio::ChannelPlay(out, false));
  // The engine that computes ahead has read well beyond what is heard...
  if (GetParam() == kTempoEngineSignalsmith) {
    ASSERT_TRUE(WaitUntil([&] { return sourceSeconds() > 3.0; }));
  }
  ASSERT_TRUE(WaitUntil([&] { return processor_->GetPositionSeconds() > 0.3; }));
  // ...yet the position is no further than the time played, give or take the playback
  // buffer (half a second) that engines without a queue count as heard.
  const double played = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_LT(processor_->GetPositionSeconds(), played + 0.7);

  // A seek lands where asked, and what is heard next comes from there: the queue computed
  // at the old place is dropped.
  processor_->SetPositionSeconds(8.0);
  {
    std::lock_guard lock(heardMutex);
    heard.clear();
  }
  EXPECT_NEAR(processor_->GetPositionSeconds(), 8.0, GetParam() == kTempoEngineSpeedy ? 0.7 : 0.1);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(heardMutex);
    return heard.size() / 2 >= 16384u;
  }));
  {
    std::lock_guard lock(heardMutex);
    EXPECT_NEAR(test::PeakFrequency(heard, 2, 0, 16384), 600.0, 6.0);
  }
  // Stopping goes back to the start (as the player stops: the output first, so nothing is
  // read ahead from the start before the stop).
  audio::ChannelStop(out);
  processor_->SetPositionSeconds(0.0);
  EXPECT_NEAR(processor_->GetPositionSeconds(), 0.0, GetParam() == kTempoEngineSpeedy ? 0.7 : 0.1);
}

std::string EngineName(const ::testing::TestParamInfo<int>& info) {
  static const char* const names[] = {"SoundTouch", "Speedy", "Signalsmith"};
  return names[info.param];
}
INSTANTIATE_TEST_SUITE_P(Engines, TempoEngineTest,
                         ::testing::Values(kTempoEngineSoundTouch, kTempoEngineSpeedy, kTempoEngineSignalsmith),
                         EngineName);

// Engine 0 at normal tempo, pitch and rate hands the source on untouched (no splicing, no
// filter) until the first change; the change then takes effect at once with the position
// right, and a seek with the click guard fades in here too.
TEST(SoundTouchNeutral, SourcePassesUntilTheFirstChange) {
  test::TempDir dir;
  const std::string path = dir / "tone.wav";
  WriteWav(path, test::Tone(440.0, 4u * kRate, 2));
  // What the source decodes to by itself.
  std::vector<float> plain;
  {
    audio::Handle source = audio::StreamCreateFile(path, audio::kStreamDecode | audio::kSampleFloat);
    ASSERT_NE(source, 0u);
    plain = RenderAll(source);
    audio::StreamFree(source);
  }
  ASSERT_EQ(plain.size(), 4u * kRate * 2);

  SoundTouchProcessor processor;
  audio::Handle out = processor.CreateStream(audio::StreamCreateFile(path, audio::kStreamDecode | audio::kSampleFloat),
                                             static_cast<float>(kRate));
  ASSERT_NE(out, 0u);
  auto first = RenderAll(out, kRate);
  const std::size_t passed = first.size() / 2;
  ASSERT_GE(passed, std::size_t(kRate));
  EXPECT_TRUE(std::equal(first.begin(), first.end(), plain.begin()));
  EXPECT_NEAR(processor.GetPositionSeconds(), static_cast<double>(passed) / kRate, 0.001);

  processor.SetTempo(50.0f);
  auto rest = RenderAll(out);
  // The rest of the source at 1.5 times.
  EXPECT_NEAR(static_cast<double>(rest.size() / 2), static_cast<double>(4u * kRate - passed) / 1.5, 0.03 * kRate);
  EXPECT_NEAR(test::PeakFrequency(rest, 2, kRate / 2), 440.0, 4.4);
  processor.Release();

  // A constant level shows the fade-in after a seek.
  Settings().preventClick = true;
  WriteWav(path, std::vector<float>(4u * kRate * 2, 0.5f));
  out = processor.CreateStream(audio::StreamCreateFile(path, audio::kStreamDecode | audio::kSampleFloat),
                               static_cast<float>(kRate));
  Settings().preventClick = false;
  ASSERT_NE(out, 0u);
  processor.SetPositionSeconds(2.0);
  auto faded = RenderAll(out, 1024);
  ASSERT_GE(faded.size(), 1024u * 2);
  EXPECT_LT(faded[0], 0.01f);
  EXPECT_NEAR(faded[100 * 2], 0.5f * 100.0f / 220.0f, 0.01f);
  EXPECT_NEAR(faded[1000 * 2], 0.5f, 0.001f);
  processor.Release();
}

// The current processor and how a medium gets its engine.
class CurrentProcessorTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ReleaseTempoProcessor();
    SelectTempoEngine(0);
    Settings().tempoAlgorithm = 0;
  }
  audio::Handle OpenTone() {
    std::string path = dir_ / "tone.wav";
    WriteWav(path, test::Tone(440.0, kRate, 2));
    return audio::StreamCreateFile(path, audio::kStreamDecode | audio::kSampleFloat);
  }
  test::TempDir dir_;
};

TEST_F(CurrentProcessorTest, SelectionKeepsOnlyKnownEngines) {
  for (auto [asked, kept] : {std::pair{0, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}}) {
    SelectTempoEngine(asked);
    ReleaseTempoProcessor();
    ASSERT_NE(CurrentTempoProcessor(), nullptr);
    EXPECT_EQ(CurrentTempoProcessor()->GetEngineType(), kept) << asked;
  }
}

TEST_F(CurrentProcessorTest, LocalFilesFollowTheSettingAndNetworkStreamsUseEngineZero) {
  Settings().tempoAlgorithm = 2;
  audio::Handle source = OpenTone();
  TempoOutput local = CreateTempoOutput(source, kRate, 50.0f, 2.0f, false, false);
  ASSERT_NE(local.stream, 0u);
  EXPECT_EQ(local.engine, kTempoEngineSignalsmith);
  EXPECT_FALSE(local.ownsSource);
  EXPECT_EQ(CurrentTempoProcessor()->GetTempo(), 50.0f);
  EXPECT_EQ(CurrentTempoProcessor()->GetSourceHandle(), source);
  ReleaseTempoProcessor();
  audio::StreamFree(source);

  // A live network stream: engine 0, and the tempo is not applied.
  source = OpenTone();
  TempoOutput live = CreateTempoOutput(source, kRate, 50.0f, 2.0f, true, true);
  ASSERT_NE(live.stream, 0u);
  EXPECT_EQ(live.engine, kTempoEngineSoundTouch);
  EXPECT_TRUE(live.ownsSource);
  EXPECT_EQ(CurrentTempoProcessor()->GetTempo(), 0.0f);
  EXPECT_EQ(CurrentTempoProcessor()->GetPitch(), 2.0f);
}

TEST_F(CurrentProcessorTest, SoundTouchSettingsReachTheTempoStream) {
  AppSettings saved = Settings();
  Settings().antiAliasFilter = false;
  Settings().aaFilterLength = 64;
  Settings().quickAlgorithm = true;
  Settings().sequenceMs = 40;
  Settings().seekWindowMs = 15;
  Settings().overlapMs = 12;
  Settings().preventClick = true;
  SelectTempoEngine(kTempoEngineSoundTouch);
  TempoProcessor* processor = CurrentTempoProcessor();
  processor->SetTempo(25.0f);
  processor->SetPitch(-3.0f);
  processor->SetRate(1.5f);
  audio::Handle out = processor->CreateStream(OpenTone(), kRate);
  ASSERT_NE(out, 0u);
  const std::pair<std::uint32_t, float> expected[] = {
      {audio::kAttribTempoUseAaFilter, 0.0f}, {audio::kAttribTempoAaFilterLength, 64.0f},
      {audio::kAttribTempoUseQuickAlgo, 1.0f}, {audio::kAttribTempoSequenceMs, 40.0f},
      {audio::kAttribTempoSeekWindowMs, 15.0f}, {audio::kAttribTempoOverlapMs, 12.0f},
      {audio::kAttribTempoPreventClick, 1.0f}, {audio::kAttribTempo, 25.0f},
      {audio::kAttribTempoPitch, -3.0f}, {audio::kAttribTempoFreq, 1.5f * kRate}};
  for (auto [attrib, value] : expected) {
    float got = -1.0f;
    EXPECT_TRUE(audio::ChannelGetAttribute(out, attrib, &got)) << std::hex << attrib;
    EXPECT_EQ(got, value) << std::hex << attrib;
  }
  Settings() = saved;
}

TEST_F(CurrentProcessorTest, NoEngineGivesNoStream) {
  Settings().tempoAlgorithm = 1;
  TempoOutput out = CreateTempoOutput(987654u, kRate, 0.0f, 0.0f, false, false);
  EXPECT_EQ(out.stream, 0u);
}

}  // namespace
}  // namespace sonavik
