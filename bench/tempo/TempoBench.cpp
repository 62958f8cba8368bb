// Renders a generated 10-minute 44.1 kHz stereo WAV file at tempo +50 % through each tempo
// engine (decoding channel -> processor -> offline render), and runs the Debian command-line
// tools on the same file in the same run: soundstretch (SoundTouch) and rubberband (faster
// and finer engines). Reported per run: x real time (audio seconds per wall second), CPU
// seconds of the whole process or child, and for engine 0 the share of one core that
// real-time playback at 1.5x would take.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "effects/tempo/SignalsmithProcessor.h"
#include "effects/tempo/SoundTouchProcessor.h"
#include "effects/tempo/SpeedyProcessor.h"
#include "storage/Settings.h"

extern char** environ;

namespace sonavik {

const std::string& InputFile();

namespace {

constexpr int kRate = 44100;
constexpr double kSeconds = 600.0;
constexpr double kSpeed = 1.5;

double CpuSeconds(const rusage& usage) {
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

// Speech-like material (voiced bursts and pauses) with stretches of music, written as 16-bit
// PCM in blocks so the whole never sits in memory.
const std::string& InputFile() {
  static const std::string path = [] {
    std::string file = (std::filesystem::temp_directory_path() / "sonavik-tempo-bench.wav").string();
    std::ofstream out(file, std::ios::binary);
    const auto frames = static_cast<std::uint32_t>(kSeconds * kRate);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + frames * 4);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(kRate);
    u32(kRate * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(frames * 4);
    std::mt19937 random(11);
    std::uniform_real_distribution<double> f0(100.0, 240.0), length(0.15, 0.35);
    std::normal_distribution<double> noise(0.0, 0.002);
    std::vector<std::int16_t> block;
    double phase = 0.0, pitch = 150.0, segmentEnd = 0.0;
    bool voiced = false;
    for (std::uint32_t i = 0; i < frames; ++i) {
      double t = static_cast<double>(i) / kRate;
      if (t >= segmentEnd) {
        voiced = !voiced;
        pitch = f0(random);
        segmentEnd = t + length(random);
      }
      bool music = std::fmod(t, 120.0) >= 90.0;  // the last 30 s of every 2 minutes
      phase += 2.0 * std::numbers::pi * pitch / kRate;
      double v = noise(random);
      if (music || voiced) {
        for (int h = 1; h <= 6; ++h) v += 0.3 * std::sin(h * phase) / h;
        if (music) v += 0.2 * std::sin(phase * 1.5) + 0.15 * std::sin(phase * 2.52);
      }
      auto sample = static_cast<std::int16_t>(std::clamp(v, -1.0, 1.0) * 32767.0);
      block.push_back(sample);
      block.push_back(sample);
      if (block.size() >= 65536 || i + 1 == frames) {
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
        block.clear();
      }
    }
    return file;
  }();
  return path;
}

namespace {

void Report(benchmark::State& state, double wallSeconds, double cpuSeconds) {
  state.counters["xRT"] = kSeconds / wallSeconds;
  state.counters["cpu_s"] = cpuSeconds;
  state.counters["xRT_cpu"] = kSeconds / cpuSeconds;
  // Playing at 1.5x in real time: the output lasts kSeconds / 1.5 seconds.
  state.counters["core_pct_playing"] = 100.0 * cpuSeconds / (kSeconds / kSpeed);
}

// engine: 0, 1, 2; variant: engine 1 nonlinear on (1) / off (0); engine 2 preset.
void RenderEngine(benchmark::State& state, int engine, int variant) {
  static bool initialized = audio::Init(0, kRate);
  (void)initialized;
  const std::string& path = InputFile();
  Settings().nonlinearSpeedup = variant == 1;
  Settings().signalsmithPreset = variant;
  std::vector<float> block(8192 * 2);
  for (auto _ : state) {
    audio::Handle source = audio::StreamCreateFile(path, audio::kStreamDecode | audio::kSampleFloat);
    std::unique_ptr<TempoProcessor> processor;
    if (engine == 1) processor = std::make_unique<SpeedyProcessor>();
    else if (engine == 2) processor = std::make_unique<SignalsmithProcessor>();
    else processor = std::make_unique<SoundTouchProcessor>();
    processor->SetTempo(50.0f);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    auto start = std::chrono::steady_clock::now();
    audio::Handle out = processor->CreateStream(source, kRate);
    if (out == 0) {
      state.SkipWithError("no stream");
      break;
    }
    std::int64_t frames = 0;
    while (std::int64_t got = audio::RenderStream(out, block.data(), 8192)) {
      if (got < 0) break;
      frames += got;
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    processor->Release();
    if (engine != 0) audio::StreamFree(source);
    state.SetIterationTime(wall);
    Report(state, wall, CpuSeconds(after) - CpuSeconds(before));
    state.counters["out_s"] = static_cast<double>(frames) / kRate;
  }
}

// Real-time playback on the engine's null device (it consumes samples at the real rate):
// the share of one core the whole process takes while one engine plays at 1.5x.
void PlayRealTime(benchmark::State& state, int engine, int variant) {
  static bool initialized = audio::Init(0, kRate);
  (void)initialized;
  constexpr double kPlaySeconds = 15.0;
  Settings().nonlinearSpeedup = variant == 1;
  Settings().signalsmithPreset = variant;
  for (auto _ : state) {
    audio::Handle source = audio::StreamCreateFile(InputFile(), audio::kStreamDecode | audio::kSampleFloat);
    std::unique_ptr<TempoProcessor> processor;
    if (engine == 1) processor = std::make_unique<SpeedyProcessor>();
    else if (engine == 2) processor = std::make_unique<SignalsmithProcessor>();
    else processor = std::make_unique<SoundTouchProcessor>();
    processor->SetTempo(50.0f);
    audio::Handle out = processor->CreateStream(source, kRate);
    if (out == 0 || !audio::ChannelPlay(out, false)) {
      state.SkipWithError("the stream did not play");
      break;
    }
    // The first second fills the buffers; the rest is the steady state.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(std::chrono::duration<double>(kPlaySeconds));
    getrusage(RUSAGE_SELF, &after);
    processor->Release();
    if (engine != 0) audio::StreamFree(source);
    state.SetIterationTime(kPlaySeconds);
    state.counters["core_pct"] = 100.0 * (CpuSeconds(after) - CpuSeconds(before)) / kPlaySeconds;
  }
}

void RunTool(benchmark::State& state, std::vector<std::string> args) {
  const std::string& path = InputFile();
  std::string output = (std::filesystem::temp_directory_path() / "sonavik-tempo-bench-out.wav").string();
  for (auto& arg : args) {
    if (arg == "IN") arg = path;
    if (arg == "OUT") arg = output;
  }
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      state.SkipWithError("the tool is not installed");
      break;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the tool failed");
      break;
    }
    state.SetIterationTime(wall);
    Report(state, wall, CpuSeconds(usage));
  }
  std::filesystem::remove(output);
}

#define TEMPO_BENCH(name, ...)                                                         \
  BENCHMARK_CAPTURE(name, __VA_ARGS__)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond)

TEMPO_BENCH(RenderEngine, engine0_soundtouch, 0, 0);
TEMPO_BENCH(RunTool, soundstretch, std::vector<std::string>{"soundstretch", "IN", "OUT", "-tempo=50"});
TEMPO_BENCH(RenderEngine, engine1_speedy_nonlinear, 1, 1);
TEMPO_BENCH(RenderEngine, engine1_speedy_constant, 1, 0);
TEMPO_BENCH(RenderEngine, engine2_preset1_faster, 2, 1);
TEMPO_BENCH(RunTool, rubberband_faster, std::vector<std::string>{"rubberband", "-T1.5", "IN", "OUT"});
TEMPO_BENCH(RenderEngine, engine2_preset0_finer, 2, 0);
TEMPO_BENCH(RunTool, rubberband_finer, std::vector<std::string>{"rubberband", "-3", "-T1.5", "IN", "OUT"});
TEMPO_BENCH(PlayRealTime, engine0_soundtouch, 0, 0);
TEMPO_BENCH(PlayRealTime, engine1_speedy_nonlinear, 1, 1);
TEMPO_BENCH(PlayRealTime, engine2_preset0_finer, 2, 0);

}  // namespace
}  // namespace sonavik

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The engine's playback thread is stopped before the process exits.
  sonavik::audio::Free();
  std::filesystem::remove(sonavik::InputFile());
  return 0;
}
