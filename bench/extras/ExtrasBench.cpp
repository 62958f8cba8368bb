// The loudness measurement (decode + EBU R128 integrated loudness and sample peak) of a
// generated 10-minute 44.1 kHz stereo file, as FLAC and as MP3, reported as x real time on
// the CPU time of the whole process (decoding thread included); and the skip-silence stage
// on 10 minutes of speech-like audio, reported as the share of one core it takes while
// playing at normal speed.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "playback/Loudness.h"
#include "playback/SilenceSkip.h"

namespace sonavik {
namespace {

constexpr int kRate = 44100;
constexpr double kSeconds = 600.0;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Speech-like bursts with pauses, and music under them, made once by the ffmpeg tool.
std::string TestFile(const std::string& extension, const std::string& codec) {
  static const std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "sonavik-extras-XXXXXX").string();
    return std::string(mkdtemp(pattern.data()));
  }();
  const std::string path = dir + "/ten-minutes" + extension;
  if (std::filesystem::exists(path)) return path;
  const std::string expr =
      "0.3*sin(2*PI*180*t)*(0.55+0.45*sin(2*PI*4*t))*lt(mod(t\\,3.5)\\,2)+0.1*sin(2*PI*440*t)*lt(mod(t\\,60)\\,20)";
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i \"aevalsrc=" + expr + "|" +
                              expr + ":s=44100:d=600\" " + codec + " \"" + path + "\"";
  if (std::system(command.c_str()) != 0) return {};
  return path;
}

void Measure(benchmark::State& state, const std::string& path) {
  if (path.empty()) {
    state.SkipWithError("the test file could not be made");
    return;
  }
  double cpu = 0.0;
  for (auto _ : state) {
    const double before = CpuSeconds();
    LoudnessMeasure measure;
    if (!MeasureLoudness(path, &measure)) state.SkipWithError("not measured");
    cpu += CpuSeconds() - before;
    benchmark::DoNotOptimize(measure);
  }
  const double runs = double(state.iterations());
  state.counters["xRealTimeCpu"] = kSeconds * runs / cpu;
  state.counters["cpuSeconds"] = cpu / runs;
}

void BM_LoudnessFlac(benchmark::State& state) { Measure(state, TestFile(".flac", "-c:a flac")); }
void BM_LoudnessMp3(benchmark::State& state) { Measure(state, TestFile(".mp3", "-c:a libmp3lame -b:a 192k")); }

void BM_SkipSilenceWhilePlaying(benchmark::State& state) {
  // Ten minutes of speech-like audio in memory, handed over in the playback thread's blocks.
  const size_t frames = size_t(kRate * kSeconds);
  std::vector<float> audio(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    const double t = double(i) / kRate;
    const double voiced = std::fmod(t, 3.5) < 2.0 ? 1.0 : 0.0;
    const float s = float(0.3 * std::sin(2 * std::numbers::pi * 180 * t) * (0.55 + 0.45 * std::sin(2 * std::numbers::pi * 4 * t)) * voiced);
    audio[2 * i] = audio[2 * i + 1] = s;
  }
  constexpr int kBlock = 2048;
  std::vector<float> block(kBlock * 2);
  double cpu = 0.0;
  for (auto _ : state) {
    SilenceSkipper skipper(kRate, 2);
    skipper.SetEnabled(true);
    const double before = CpuSeconds();
    for (size_t at = 0; at + kBlock <= frames; at += kBlock) {
      std::copy(audio.begin() + long(at * 2), audio.begin() + long((at + kBlock) * 2), block.begin());
      benchmark::DoNotOptimize(skipper.Process(block.data(), kBlock, 2));
    }
    cpu += CpuSeconds() - before;
    state.counters["savedSeconds"] = skipper.SavedSeconds();
  }
  // Share of one core while playing at normal speed: CPU seconds per second of audio.
  state.counters["corePercent"] = 100.0 * cpu / (kSeconds * double(state.iterations()));
}

BENCHMARK(BM_LoudnessFlac)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoudnessMp3)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SkipSilenceWhilePlaying)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace sonavik

BENCHMARK_MAIN();
