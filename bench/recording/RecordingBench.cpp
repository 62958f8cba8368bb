// What recording costs the player. A music-like stereo signal (a chord with vibrato and a
// little noise, 44.1 kHz) runs through a user stream with the recorder's tap on it, in blocks
// of 1024 frames as the playback thread hands them over, at 20x real time; the tap's thread
// encodes to a file in the temporary folder. Reported: the CPU the process spent beyond the
// pulling thread (the tap's thread: ring, encoder, file writes) per second of audio, as a
// share of one core ("core_%"), and the frames dropped (must be 0).
//
// A second set encodes the same signal on the benchmark thread alone, for each format.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/AudioEngine.h"
#include "platform/Paths.h"
#include "recording/EncoderTap.h"
#include "recording/RecordingName.h"

namespace sonavik {
namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 1024;

double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Fills interleaved stereo frames of the music-like signal from frame `start`.
void Music(float* out, int frames, std::int64_t start, std::mt19937& random) {
  std::normal_distribution<float> noise(0.0f, 0.01f);
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(start + i) / kRate;
    const double vibrato = 0.003 * std::sin(2 * std::numbers::pi * 5 * t);
    double v = 0;
    for (double hz : {220.0, 277.2, 329.6, 440.0}) v += 0.12 * std::sin(2 * std::numbers::pi * hz * t * (1 + vibrato));
    out[2 * i] = static_cast<float>(v) + noise(random);
    out[2 * i + 1] = static_cast<float>(v * 0.8) + noise(random);
  }
}

std::string BenchFolder() {
  static const std::string folder = [] {
    std::string pattern = TempDir() + "/sonavik-recbench-XXXXXX";
    return std::string(mkdtemp(pattern.data()));
  }();
  return folder;
}

void BM_RecordWhilePlaying(benchmark::State& state) {
  const int format = static_cast<int>(state.range(0));
  const double seconds = 60.0;
  const EncoderFormat settings{kRate, 2, 192};
  double encoderCpu = 0, audio = 0;
  std::int64_t dropped = 0;
  for (auto _ : state) {
    std::mt19937 random(1);
    std::int64_t produced = 0;
    const auto total = static_cast<std::int64_t>(seconds * kRate);
    const audio::Handle stream =
        audio::StreamCreate(kRate, 2, audio::kStreamDecode, [&](audio::Handle, void* buffer, std::uint32_t length) {
          const int frames = static_cast<int>(std::min<std::int64_t>(length / 8, total - produced));
          Music(static_cast<float*>(buffer), frames, produced, random);
          produced += frames;
          return static_cast<std::uint32_t>(frames * 8) | (produced >= total ? audio::kStreamProcEnd : 0u);
        });
    int error = 0;
    OutputFile file = CreateRecordingFile(BenchFolder(), "bench" + RecordingExtension(format), &error);
    auto tap = EncoderTap::Attach(stream, CreateEncoder(format, std::move(file), settings), settings, {}, &error);
    if (!tap) {
      state.SkipWithError("the tap could not start");
      return;
    }
    std::vector<float> block(kBlock * 2);
    const double processBefore = CpuSeconds(RUSAGE_SELF), threadBefore = CpuSeconds(RUSAGE_THREAD);
    const auto start = std::chrono::steady_clock::now();
    std::int64_t pulled = 0;
    while (audio::ChannelGetData(stream, block.data(), kBlock * 8) > 0) {
      pulled += kBlock;
      // 20x real time: the encoder never has to catch up with more than the ring holds.
      std::this_thread::sleep_until(start + std::chrono::microseconds(pulled * 1000000 / kRate / 20));
    }
    const TapResult result = tap->Stop();
    encoderCpu += (CpuSeconds(RUSAGE_SELF) - processBefore) - (CpuSeconds(RUSAGE_THREAD) - threadBefore);
    audio += static_cast<double>(result.framesWritten) / kRate;
    dropped += result.framesDropped;
    audio::StreamFree(stream);
    unlink(result.path.c_str());
  }
  state.counters["core_%"] = 100.0 * encoderCpu / audio;
  state.counters["dropped"] = static_cast<double>(dropped);
}
BENCHMARK(BM_RecordWhilePlaying)->ArgName("format")->Arg(1)->Arg(0)->Arg(2)->Arg(3)->Iterations(2)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_EncodeOnly(benchmark::State& state) {
  const int format = static_cast<int>(state.range(0));
  const EncoderFormat settings{kRate, 2, 192};
  std::mt19937 random(1);
  const int frames = kRate * 10;
  std::vector<float> signal(static_cast<std::size_t>(frames) * 2);
  Music(signal.data(), frames, 0, random);
  double cpu = 0, audio = 0;
  for (auto _ : state) {
    int error = 0;
    auto encoder = CreateEncoder(format, CreateRecordingFile(BenchFolder(), "only" + RecordingExtension(format), &error),
                                 settings);
    const double before = CpuSeconds(RUSAGE_THREAD);
    for (int at = 0; at < frames; at += kBlock) encoder->Write(signal.data() + 2 * at, std::min(kBlock, frames - at));
    encoder->Finish();
    cpu += CpuSeconds(RUSAGE_THREAD) - before;
    audio += 10.0;
    unlink(encoder->Path().c_str());
  }
  state.counters["core_%"] = 100.0 * cpu / audio;
  state.counters["x_realtime"] = audio / cpu;
}
BENCHMARK(BM_EncodeOnly)->ArgName("format")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sonavik

BENCHMARK_MAIN();
