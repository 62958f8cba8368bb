// Renders a generated 10-minute 44.1 kHz stereo WAV file through the 3D renderer in each
// mode (blocks of 1024 frames, as the playback thread hands them over), and runs ffmpeg's
// HRTF filter on the same file with the same HRTF in the same run. Reported per run: x real
// time (audio seconds per wall second), CPU seconds of the process or child, x real time
// on CPU time, and the share of one core real-time playback would take.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "effects/EffectParams.h"
#include "effects/spatial/Spatial3d.h"

// POSIX leaves this declaration to the program. It has to stand outside the namespace to name the
// C library's variable; RunFfmpeg passes it on so that the child gets this process's environment.
extern char** environ;

namespace sonavik {
namespace {

constexpr int kRate = 44100;
constexpr double kSeconds = 600.0;
constexpr int kBlock = 1024;
// Bytes before the first sample, which Render3d skips: 12 for RIFF, size and WAVE, 24 for the fmt
// chunk and 8 for the data chunk's head. It must match what InputFile writes.
constexpr std::size_t kWavHeader = 44;

// User plus system time, with the microsecond parts added as fractions of a second.
double CpuSeconds(const rusage& usage) {
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Music-like stereo material: a few drifting partials per channel over faint noise, 16-bit PCM.
const std::string& InputFile() {
  // The lambda runs on the first call only, and later calls return the stored path. The output
  // stream is destroyed when the lambda returns, so the file is flushed and closed before anyone
  // reads it.
  static const std::string path = [] {
    std::string file = (std::filesystem::temp_directory_path() / "sonavik-spatial-bench.wav").string();
    std::ofstream out(file, std::ios::binary);
    const auto frames = static_cast<std::uint32_t>(kSeconds * kRate);
    // Writes the integer's bytes in host order, which is the order WAV needs on a little-endian
    // machine.
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size leaves out its own 8 bytes: 44 - 8 = 36 of header plus 4 bytes per frame. 600
    // s at 44,100 Hz is 26,460,000 frames, so 105,840,036.
    u32(36 + frames * 4);
    out.write("WAVEfmt ", 8);
    // The fmt chunk: 16 bytes of body, format 1 (PCM), 2 channels, the rate, 176,400 bytes per
    // second, 4 bytes per frame, 16 bits per sample.
    u32(16);
    u16(1);
    u16(2);
    u32(kRate);
    u32(kRate * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(frames * 4);
    // The fixed seed makes the noise repeat from run to run.
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0.0, 0.01);
    std::vector<std::int16_t> block;
    for (std::uint32_t i = 0; i < frames; ++i) {
      double t = static_cast<double>(i) / kRate;
      double drift = 1.0 + 0.05 * std::sin(2 * std::numbers::pi * t / 7.0);
      double left = 0.3 * std::sin(2 * std::numbers::pi * 220 * drift * t) + 0.1 * std::sin(2 * std::numbers::pi * 880 * t);
      double right = 0.3 * std::sin(2 * std::numbers::pi * 330 * drift * t) + 0.1 * std::sin(2 * std::numbers::pi * 1320 * t);
      // Left comes before right, which gives the interleaving WAV expects. The clamp keeps a noise
      // peak from overflowing the 16-bit conversion.
      for (double v : {left + noise(random), right + noise(random)})
        block.push_back(static_cast<std::int16_t>(std::clamp(v, -1.0, 1.0) * 32767.0));
      // Written out every 65,536 samples (32,768 frames) to keep memory small; the second
      // condition writes the shorter rest, here 16,224 frames.
      if (block.size() >= 65536 || i + 1 == frames) {
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
        block.clear();
      }
    }
    return file;
  }();
  return path;
}

// Both times cover the whole file. With 6 s of wall time and 3 s of CPU, xRT is 100, xRT_cpu is
// 200 and playback would take 0.5 percent of a core.
void Report(benchmark::State& state, double wallSeconds, double cpuSeconds) {
  state.counters["xRT"] = kSeconds / wallSeconds;
  state.counters["cpu_s"] = cpuSeconds;
  state.counters["xRT_cpu"] = kSeconds / cpuSeconds;
  state.counters["core_pct_playing"] = 100.0 * cpuSeconds / kSeconds;
}

// mode 0 Binaural, 1 5.1; `moving`: the rotation turns by 5 degrees every 100 ms, so every
// few blocks the sources move and are crossfaded.
void Render3d(benchmark::State& state, int mode, bool rear, bool moving) {
  // These settings go through free functions, not an object made here, so each case first resets
  // the effect parameters; otherwise the rotation left by the rotating case could carry over.
  ResetEffectParamValues();
  Set3dMode(mode);
  Set3dRearSpeaker(rear);
  // Fetched before the loop, because the first call writes the file and that must not be timed.
  const std::string& path = InputFile();
  std::vector<std::int16_t> pcm(2 * kBlock);
  std::vector<float> block(2 * kBlock);
  for (auto _ : state) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    auto start = std::chrono::steady_clock::now();
    // Engine setup lies inside the timed part, as does reading the file, just as the ffmpeg runs
    // include process start and decoding.
    if (!Init3dEngine(kRate)) {
      state.SkipWithError(Last3dError().c_str());
      break;
    }
    std::ifstream in(path, std::ios::binary);
    in.seekg(kWavHeader);
    std::int64_t frames = 0;
    float rotation = 0.0f;
    // A short last read sets the fail state but still delivers bytes, so gcount() is checked too.
    // Here the last block has 864 frames; the read after it delivers none and ends the loop.
    while (in.read(reinterpret_cast<char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2)) ||
           in.gcount() > 0) {
      int got = static_cast<int>(in.gcount() / 4);
      for (int i = 0; i < 2 * got; ++i) block[i] = pcm[i] * (1.0f / 32768.0f);
      // True for the one block that starts within 1024 frames after a multiple of 4410 (100 ms).
      // Blocks starting at 0, 5120 (remainder 710) and 9216 (remainder 396) turn the rotation; one
      // at 4096 does not.
      if (moving && frames % (kRate / 10) < got) {
        rotation = rotation >= 180.0f ? -180.0f : rotation + 5.0f;
        SetEffectParam(32, rotation);
      }
      if (!Process3dBlock(block.data(), got, 1.0f)) {
        state.SkipWithError(Last3dError().c_str());
        // Leaves only the read loop; the figures below are still set.
        break;
      }
      benchmark::DoNotOptimize(block.data());
      frames += got;
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    // The benchmarks are registered with manual time, so this value is what the library reports as
    // the run's time.
    state.SetIterationTime(wall);
    Report(state, wall, CpuSeconds(after) - CpuSeconds(before));
    // Seconds of audio rendered: 600 when the whole file went through, less when rendering stopped
    // early.
    state.counters["out_s"] = static_cast<double>(frames) / kRate;
  }
}

void RunFfmpeg(benchmark::State& state, std::string filter) {
  // One filter thread keeps the comparison on a single core's work, and the null output format
  // discards the result, so no encoding or writing is measured.
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin", "-nostats", "-filter_threads", "1",
                                   "-i", InputFile(), "-af", filter, "-f", "null", "-"};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change or go away while argv is in use.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // Looks ffmpeg up in PATH and returns the error number directly, with 0 for success. The file
    // actions are freed right after, so both outcomes release them.
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      state.SkipWithError("ffmpeg is not installed");
      break;
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the resource use of this one child, so CPU time of earlier ffmpeg runs does
    // not add up into it.
    wait4(pid, &status, 0, &usage);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    state.SetIterationTime(wall);
    Report(state, wall, CpuSeconds(usage));
  }
}

// One iteration, because Report sets the counters for a single pass over the file. Manual time
// makes the library use the wall time measured in the loop.
#define SPATIAL_BENCH(name, ...) \
  BENCHMARK_CAPTURE(name, __VA_ARGS__)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond)

SPATIAL_BENCH(Render3d, binaural, 0, true, false);
SPATIAL_BENCH(Render3d, surround_rear_on, 1, true, false);
SPATIAL_BENCH(Render3d, surround_rear_off, 1, false, false);
SPATIAL_BENCH(Render3d, surround_rotating, 1, true, true);
SPATIAL_BENCH(RunFfmpeg, sofalizer_freq, std::string("sofalizer=sofa=") + kDefaultHrtfFile + ":type=freq");
SPATIAL_BENCH(RunFfmpeg, sofalizer_time, std::string("sofalizer=sofa=") + kDefaultHrtfFile + ":type=time");
// anull passes the audio through unchanged, so this run shows what process start and decoding cost
// without the HRTF filter.
SPATIAL_BENCH(RunFfmpeg, decode_only, std::string("anull"));

}  // namespace
}  // namespace sonavik

// Written out instead of BENCHMARK_MAIN so that the input file, over 100 MB, can be removed once
// the last benchmark has run.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(sonavik::InputFile());
  return 0;
}
