// Engine benchmarks. Media are made once with the ffmpeg tool into the build tree. Each
// figure has a twin measured the same way on the same file, in process beside in process and
// whole process beside whole process:
//   Decode/<format>           vs  LibavDecode/<format>  (the FFmpeg libraries' own decoding loop in
//                                                        this process: open, read, decode, no output)
//   OpenToFirstSample         (time from StreamCreateFile to the first block handed to the device)
//   PlaybackCpu/<device>      vs  MpvPlaybackCpu        (10 s of a 44.1 kHz stereo MP3 in real time)
// The render command against the ffmpeg tool, both as whole processes, is bench/process/render.sh.
// Counters: "x_realtime" (media seconds per wall second), "x_realtime_cpu" (per CPU second of
// the process, the figure to compare on a loaded machine), "cpu_percent" (of one core), "rss_mb".
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "engine/AudioEngine.h"

namespace {

using namespace sonavik::audio;
using Clock = std::chrono::steady_clock;

// CPU seconds of this process so far, every thread included (the engine decodes ahead on a
// thread of its own).
double ProcessCpuNow() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

const std::string& MediaDir() {
  static const std::string dir = [] {
    std::string path = std::string(SONAVIK_BINARY_DIR) + "/bench-media";
    mkdir(path.c_str(), 0755);
    return path;
  }();
  return dir;
}

// A 10-minute stereo 44.1 kHz file of music-like content (two detuned tones and noise).
std::string Media(const std::string& name, const std::string& codec) {
  std::string path = MediaDir() + "/" + name;
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && info.st_size > 0) return path;
  std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i \"aevalsrc=0.3*sin(2*PI*220*t)+0.2*sin(2*PI*331*t)+0.05*(random(0)-0.5)|"
      "0.3*sin(2*PI*221*t)+0.2*sin(2*PI*330*t)+0.05*(random(1)-0.5):s=44100:d=600\" " +
      codec + " \"" + path + "\"";
  if (std::system(command.c_str()) != 0) return {};
  return path;
}

std::string FormatFile(int format) {
  switch (format) {
    case 0: return Media("ten-minutes.mp3", "-c:a libmp3lame -b:a 192k");
    case 1: return Media("ten-minutes.flac", "-c:a flac");
    default: return Media("ten-minutes.ogg", "-c:a libvorbis -q:a 5");
  }
}
const char* FormatName(int format) { return format == 0 ? "mp3" : format == 1 ? "flac" : "ogg"; }

void Decode(benchmark::State& state) {
  std::string path = FormatFile(int(state.range(0)));
  state.SetLabel(FormatName(int(state.range(0))));
  std::vector<float> buffer(8192 * 2);
  double media = 0, elapsed = 0, cpu = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    const double cpuStart = ProcessCpuNow();
    Handle h = StreamCreateFile(path, kStreamDecode | kSampleFloat);
    if (!h) {
      state.SkipWithError("cannot open");
      return;
    }
    std::int64_t frames = 0, got;
    while ((got = RenderStream(h, buffer.data(), 8192)) > 0) frames += got;
    StreamFree(h);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    cpu += ProcessCpuNow() - cpuStart;
    state.SetIterationTime(seconds);
    media += double(frames) / 44100;
    elapsed += seconds;
  }
  state.counters["x_realtime"] = media / elapsed;
  state.counters["x_realtime_cpu"] = media / cpu;
}
BENCHMARK(Decode)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The anchor of Decode: the same file through the FFmpeg libraries directly, every frame
// decoded and counted; what our engine adds (the decoder's float interleaving, the
// decode-ahead thread, the channel) shows as the difference.
void LibavDecode(benchmark::State& state) {
  std::string path = FormatFile(int(state.range(0)));
  state.SetLabel(FormatName(int(state.range(0))));
  double media = 0, elapsed = 0, cpu = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    const double cpuStart = ProcessCpuNow();
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(format, nullptr) < 0) {
      avformat_close_input(&format);
      state.SkipWithError("cannot open");
      return;
    }
    const AVCodec* decoder = nullptr;
    int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    AVCodecContext* codec = index >= 0 ? avcodec_alloc_context3(decoder) : nullptr;
    if (!codec || avcodec_parameters_to_context(codec, format->streams[index]->codecpar) < 0 ||
        avcodec_open2(codec, decoder, nullptr) < 0) {
      avcodec_free_context(&codec);
      avformat_close_input(&format);
      state.SkipWithError("no decoder");
      return;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::int64_t frames = 0;
    auto drain = [&] {
      while (avcodec_receive_frame(codec, frame) == 0) {
        frames += frame->nb_samples;
        av_frame_unref(frame);
      }
    };
    while (av_read_frame(format, packet) >= 0) {
      if (packet->stream_index == index && avcodec_send_packet(codec, packet) == 0) drain();
      av_packet_unref(packet);
    }
    avcodec_send_packet(codec, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    cpu += ProcessCpuNow() - cpuStart;
    state.SetIterationTime(seconds);
    media += double(frames) / 44100;
    elapsed += seconds;
  }
  state.counters["x_realtime"] = media / elapsed;
  state.counters["x_realtime_cpu"] = media / cpu;
}
BENCHMARK(LibavDecode)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

double ProcessCpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double RssMb(pid_t pid) {
  std::ifstream status(pid ? "/proc/" + std::to_string(pid) + "/status" : "/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

// Device 0 (no sound) or -1 (the sound server's default device, when there is one).
bool OpenDevice(int device) {
  if (IsInitialized()) Free();
  return Init(device, 44100);
}

void OpenToFirstSample(benchmark::State& state) {
  std::string path = Media("ten-minutes.mp3", "-c:a libmp3lame -b:a 192k");
  if (!OpenDevice(int(state.range(0)))) {
    state.SkipWithError("no device");
    return;
  }
  state.SetLabel(state.range(0) == 0 ? "no sound" : "pulse");
  for (auto _ : state) {
    std::atomic<std::int64_t> handedAt{0};  // nanoseconds since start, 0 until the first block
    auto start = Clock::now();
    Handle source = StreamCreateFile(path, kStreamDecode | kSampleFloat);
    Handle stream = TempoCreate(source, kTempoFreeSource);
    // The lowest priority runs last, just before the block goes to the device.
    ChannelSetDsp(stream, [&](DspHandle, Handle, float*, int, int) {
      if (handedAt.load() == 0) {
        handedAt = std::max<std::int64_t>(1, std::chrono::nanoseconds(Clock::now() - start).count());
      }
    }, -2147483647);
    ChannelPlay(stream, false);
    while (handedAt.load() == 0) std::this_thread::yield();
    state.SetIterationTime(double(handedAt.load()) / 1e9);
    StreamFree(stream);
  }
  Free();
}
BENCHMARK(OpenToFirstSample)->Arg(0)->Arg(-1)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void PlaybackCpu(benchmark::State& state) {
  std::string path = Media("ten-minutes.mp3", "-c:a libmp3lame -b:a 192k");
  if (!OpenDevice(int(state.range(0)))) {
    state.SkipWithError("no device");
    return;
  }
  state.SetLabel(state.range(0) == 0 ? "no sound" : "pulse");
  double cpu = 0, wall = 0, rss = 0;
  for (auto _ : state) {
    Handle stream = TempoCreate(StreamCreateFile(path, kStreamDecode | kSampleFloat), kTempoFreeSource);
    double cpuStart = ProcessCpuSeconds(RUSAGE_SELF);
    auto start = Clock::now();
    ChannelPlay(stream, false);
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      rss = std::max(rss, RssMb(0));
    }
    cpu += ProcessCpuSeconds(RUSAGE_SELF) - cpuStart;
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    wall += seconds;
    state.SetIterationTime(seconds);
    StreamFree(stream);
  }
  state.counters["cpu_percent"] = 100.0 * cpu / wall;
  state.counters["rss_mb"] = rss;
  Free();
}
BENCHMARK(PlaybackCpu)->Arg(0)->Arg(-1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void MpvPlaybackCpu(benchmark::State& state) {
  std::string path = Media("ten-minutes.mp3", "-c:a libmp3lame -b:a 192k");
  if (std::system("command -v mpv >/dev/null 2>&1") != 0) {
    state.SkipWithError("mpv is not installed");
    return;
  }
  double cpu = 0, wall = 0, rss = 0;
  for (auto _ : state) {
    double cpuStart = ProcessCpuSeconds(RUSAGE_CHILDREN);
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      const char* ao = std::getenv("PULSE_SERVER") ? "--ao=pulse" : "--ao=null";
      execlp("mpv", "mpv", "--no-config", "--no-video", "--really-quiet", ao, "--length=10", path.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      rss = std::max(rss, RssMb(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    cpu += ProcessCpuSeconds(RUSAGE_CHILDREN) - cpuStart;
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    wall += seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["cpu_percent"] = 100.0 * cpu / wall;
  state.counters["rss_mb"] = rss;
}
BENCHMARK(MpvPlaybackCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
