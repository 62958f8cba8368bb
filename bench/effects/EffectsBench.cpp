// Effect chain speed, offline through the real chain (ApplyEffects on an engine stream, pulled
// with RenderStream on this thread, one core): 10 minutes of 44.1 kHz stereo through every
// effect at once and through each alone, then the same work in the ffmpeg tool in one run
// (three equalizer bands + acompressor + aecho with -filter_threads 1; afir with the same
// 2-second response). Prints CPU seconds (of this thread, or of the ffmpeg child) and times
// real time for each line, so a loaded machine does not skew the comparison.
//
//   effects_bench [seconds-of-audio [name-part]]   (default 600; name-part: only the lines whose
//                                                   name holds it; "ffmpeg": only the ffmpeg lines)
//
// "EQ+Freeverb" gives the share of one core that real-time playback with those two costs:
// 100 / (times real time) percent.
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "effects/EffectChain.h"
#include "effects/EffectParams.h"
#include "effects/spatial/Spatial3d.h"
#include "engine/AudioEngine.h"
#include "storage/Settings.h"

namespace {

using namespace sonavik;
constexpr int kRate = 44100;

std::string WorkDir() {
  std::string dir = std::string(SONAVIK_BINARY_DIR) + "/bench-media";
  mkdir(dir.c_str(), 0755);
  return dir;
}

void WriteFloatWav(const std::string& path, const std::vector<float>& samples, int channels) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const std::uint32_t bytes = static_cast<std::uint32_t>(samples.size() * 4);
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(3);
  u16(static_cast<std::uint16_t>(channels));
  u32(kRate);
  u32(kRate * channels * 4);
  u16(static_cast<std::uint16_t>(channels * 4));
  u16(32);
  out.write("data", 4);
  u32(bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

// A 2-second stereo room response: decaying noise, 60 dB down at the end.
std::string ResponseFile() {
  const std::string path = WorkDir() + "/response-2s.wav";
  std::mt19937 random(5);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> ir(2 * 2 * kRate);
  for (size_t i = 0; i < ir.size(); ++i) ir[i] = noise(random) * std::pow(10.0f, -3.0f * (i / 2) / (2.0f * kRate));
  ir[0] = ir[1] = 0.5f;
  WriteFloatWav(path, ir, 2);
  return path;
}

// Music-like stereo (two detuned tone pairs and a little noise), one second looped.
std::vector<float> SourceSecond() {
  std::vector<float> s(2 * kRate);
  std::mt19937 random(1);
  std::uniform_real_distribution<float> noise(-0.025f, 0.025f);
  for (int i = 0; i < kRate; ++i) {
    const double t = static_cast<double>(i) / kRate;
    s[2 * i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 331 * t)) + noise(random);
    s[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * 221 * t) + 0.2 * std::sin(2 * M_PI * 330 * t)) + noise(random);
  }
  return s;
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// CPU seconds to render `seconds` of audio through the chain as `configure` sets it.
double RenderSeconds(double seconds, const std::function<void()>& configure) {
  Settings() = AppSettings{};
  ResetEffectParamValues();
  configure();
  static const std::vector<float> second = SourceSecond();
  const std::int64_t total = static_cast<std::int64_t>(seconds * kRate);
  auto produced = std::make_shared<std::int64_t>(0);
  const audio::Handle stream = audio::StreamCreate(
      kRate, 2, audio::kStreamDecode, [produced, total](audio::Handle, void* buffer, std::uint32_t length) -> std::uint32_t {
        float* out = static_cast<float*>(buffer);
        const std::int64_t frames = std::min<std::int64_t>(length / 8, total - *produced);
        for (std::int64_t i = 0; i < frames; ++i) {
          const std::int64_t at = (*produced + i) % kRate;
          out[2 * i] = second[2 * at];
          out[2 * i + 1] = second[2 * at + 1];
        }
        *produced += frames;
        return static_cast<std::uint32_t>(frames * 8) | (*produced >= total ? audio::kStreamProcEnd : 0u);
      });
  if (!stream) return -1.0;
  ApplyEffects(stream);
  std::vector<float> block(4096 * 2);
  const double start = ThreadCpuSeconds();
  while (audio::RenderStream(stream, block.data(), 4096) > 0) {
  }
  const double elapsed = ThreadCpuSeconds() - start;
  RemoveAllEffects(stream);
  audio::StreamFree(stream);
  return elapsed;
}

// Wall milliseconds from switching convolution on for a playing stream to its stage being in
// place, the first time in the process: reading the response, transforming it and planning
// the transforms. This is what delays the first block the user hears with the effect.
double ConvolutionSwitchOnMs(const std::string& response) {
  Settings() = AppSettings{};
  ResetEffectParamValues();
  Settings().convolutionIR = response;
  const audio::Handle stream = audio::StreamCreate(
      kRate, 2, audio::kStreamDecode, [](audio::Handle, void*, std::uint32_t) -> std::uint32_t { return audio::kStreamProcEnd; });
  if (!stream) return -1.0;
  // A player switching the effect on is already playing a file: its decoders are loaded.
  if (const audio::Handle file = audio::StreamCreateFile(response, audio::kStreamDecode | audio::kSampleFloat)) {
    audio::StreamFree(file);
  }
  ApplyEffects(stream);
  Settings().dspEnabled[kGroupConvolution] = true;
  const auto start = std::chrono::steady_clock::now();
  ApplyEffects(stream);
  const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  RemoveAllEffects(stream);
  audio::StreamFree(stream);
  return elapsed;
}

double TimeCommand(const std::string& command) {
  const double start = ChildrenCpuSeconds();
  if (std::system(command.c_str()) != 0) return -1.0;
  return ChildrenCpuSeconds() - start;
}

const char* onlyLines = nullptr;

bool Wanted(const char* name) { return onlyLines == nullptr || std::strstr(name, onlyLines) != nullptr; }

void Line(const char* name, double audioSeconds, double elapsed) {
  if (elapsed <= 0) std::printf("%-34s failed\n", name);
  else std::printf("%-34s %8.3f s CPU  %8.1fx real time\n", name, elapsed, audioSeconds / elapsed);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 600.0;
  if (argc > 2) onlyLines = argv[2];
  if (!audio::Init(0, kRate)) {
    std::fprintf(stderr, "engine init failed: %d\n", audio::LastError());
    return 1;
  }
  const std::string response = ResponseFile();
  auto enable = [](int group) { Settings().dspEnabled[group] = true; };
  auto eq = [] {
    Settings().dspEnabled[kGroupEq] = true;
    SetEffectParam(18, 6);
    SetEffectParam(19, -3);
    SetEffectParam(20, 4);
  };
  auto convolution = [&] {
    Settings().dspEnabled[kGroupConvolution] = true;
    Settings().convolutionIR = response;
  };
  auto centre = [] {
    Settings().dspEnabled[kGroupCenterCancel] = true;
    SetEffectParam(27, 80);
  };
  auto width = [] {
    Settings().dspEnabled[kGroupStereoWidth] = true;
    SetEffectParam(26, 150);
  };
  // 3D in its heavier mode (six virtual speakers); the mode is set directly, as the chain does
  // when the parameter changes.
  auto spatial = [](int mode) {
    return [mode] {
      Settings().dspEnabled[kGroup3d] = true;
      SetEffectParam(33, static_cast<float>(mode));
      Set3dMode(mode);
    };
  };
  auto run = [&](const char* name, const std::function<void()>& configure) {
    if (Wanted(name)) Line(name, seconds, RenderSeconds(seconds, configure));
  };
  std::printf("%.0f s of 44.1 kHz stereo, one thread\n", seconds);
  if (Wanted("convolution switch-on")) {
    std::printf("%-34s %8.1f ms wall (first in the process)\n", "convolution switch-on (2 s)", ConvolutionSwitchOnMs(response));
  }
  run("no effects (engine + volume stage)", [] {});
  run("Freeverb", [] { Settings().reverbAlgorithm = 1; });
  run("DX8 reverb", [] { Settings().reverbAlgorithm = 2; });
  run("I3DL2 reverb", [] { Settings().reverbAlgorithm = 3; });
  run("echo", [&] { enable(kGroupEcho); });
  run("EQ (preamp + 3 bands)", eq);
  run("compressor", [&] { enable(kGroupCompressor); });
  run("stereo width", width);
  run("centre cancel", centre);
  run("convolution (2 s response)", convolution);
  run("3D (binaural)", spatial(0));
  run("3D (5.1)", spatial(1));
  run("EQ + compressor + echo", [&] {
         eq();
         enable(kGroupCompressor);
         enable(kGroupEcho);
       });
  run("EQ + Freeverb (playback load)", [&] {
         eq();
         Settings().reverbAlgorithm = 1;
       });
  run("everything (Freeverb)", [&] {
         Settings().reverbAlgorithm = 1;
         enable(kGroupEcho);
         eq();
         enable(kGroupCompressor);
         width();
         centre();
         convolution();
       });
  run("everything with 3D (5.1)", [&] {
         Settings().reverbAlgorithm = 1;
         enable(kGroupEcho);
         eq();
         enable(kGroupCompressor);
         width();
         centre();
         convolution();
         spatial(1)();
       });
  audio::Free();
  if (onlyLines != nullptr && std::strcmp(onlyLines, "ffmpeg") != 0) return 0;

  // The same work in the ffmpeg tool, on the same kind of source, one filter thread.
  const std::string source = "-f lavfi -i \"aevalsrc=0.3*sin(2*PI*220*t)+0.2*sin(2*PI*331*t)+0.025*(random(0)-0.5)|"
                             "0.3*sin(2*PI*221*t)+0.2*sin(2*PI*330*t)+0.025*(random(1)-0.5):s=44100:d=" +
                             std::to_string(static_cast<int>(seconds)) + "\"";
  const std::string ffmpeg = "ffmpeg -nostdin -v error -filter_threads 1 -filter_complex_threads 1 ";
  const double baseline = TimeCommand(ffmpeg + source + " -f null -");
  Line("ffmpeg: source alone", seconds, baseline);
  const double chain = TimeCommand(ffmpeg + source +
                                   " -af \"equalizer=f=50:t=o:w=2.5:g=6,equalizer=f=1000:t=o:w=2.5:g=-3,"
                                   "equalizer=f=12000:t=o:w=2.5:g=4,acompressor,aecho=0.7:0.3:300:0.4\" -f null -");
  Line("ffmpeg: EQ x3 + compressor + echo", seconds, chain);
  if (chain > 0 && baseline > 0) Line("ffmpeg: the same less the source", seconds, chain - baseline);
  const double afir = TimeCommand(ffmpeg + source + " -i \"" + response +
                                  "\" -filter_complex \"[0:a][1:a]afir\" -f null -");
  Line("ffmpeg: afir (2 s response)", seconds, afir);
  if (afir > 0 && baseline > 0) Line("ffmpeg: afir less the source", seconds, afir - baseline);
  return 0;
}
