// URL channels end to end, on loopback:
//  - the time from CreateUrlChannel to the first decoded sample against a server that sends
//    as fast as it can (a 128 kbps station with its burst, a file with a length, an HLS
//    playlist of AAC segments);
//  - the CPU time of playing a 128 kbps ICY station in real time on device 0 ("No sound"),
//    beside playing the same MP3 from a local file (counters: CPU ms per second of audio).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/AudioEngine.h"
#include "playback/UrlSource.h"
#include "tests/net/TestServer.h"

namespace sonavik {
namespace {

using test::TestServer;
using Clock = std::chrono::steady_clock;

constexpr int kMetaInterval = 16000;
constexpr double kPlaySeconds = 10.0;

// A 128 kbps MP3 of `seconds`, made once with the ffmpeg tool.
const std::string& Mp3Path() {
  static const std::string path = [] {
    const std::string file = (std::filesystem::temp_directory_path() / "sonavik-url-bench.mp3").string();
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"sine=frequency=440:duration=60\" "
                                "-ac 2 -ar 44100 -c:a libmp3lame -b:a 128k " + file + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return std::string();
    return file;
  }();
  return path;
}

std::string Mp3Bytes() {
  std::ifstream in(Mp3Path(), std::ios::binary);
  std::stringstream data;
  data << in.rdbuf();
  return data.str();
}

std::string WithIcy(const std::string& audio) {
  std::string out;
  for (size_t at = 0; at < audio.size(); at += kMetaInterval) {
    out += audio.substr(at, kMetaInterval);
    std::string meta = "StreamTitle='Block " + std::to_string(at / kMetaInterval) + "';";
    meta.resize((meta.size() + 15) / 16 * 16, '\0');
    out += char(meta.size() / 16) + meta;
  }
  return out;
}

const char* kIcyHead = "ICY 200 OK\r\nicy-name: Bench\r\nicy-br: 128\r\nicy-metaint: 16000\r\nContent-Type: audio/mpeg\r\n\r\n";

struct Engine {
  Engine() { audio::Init(0, 44100); }
  ~Engine() { audio::Free(); }
};

void FirstSample(benchmark::State& state, TestServer& server, const std::string& path = "/stream") {
  std::vector<float> buffer(4096);
  for (auto _ : state) {
    int error = 0;
    const audio::Handle channel = CreateUrlChannel(server.Url(path), audio::kStreamDecode | audio::kSampleFloat, &error);
    std::int64_t got = 0;
    while (channel && got == 0) got = audio::ChannelGetData(channel, buffer.data(), std::uint32_t(buffer.size() * 4));
    if (got <= 0) {
      state.SkipWithError("no sample");
      break;
    }
    state.PauseTiming();
    audio::StreamFree(channel);
    state.ResumeTiming();
  }
}

void BM_OpenToFirstSampleRadio(benchmark::State& state) {
  const std::string stream = WithIcy(Mp3Bytes());
  TestServer server([&](TestServer&, int fd, const TestServer::Request&) {
    if (TestServer::Send(fd, kIcyHead)) TestServer::Send(fd, stream);
  });
  FirstSample(state, server);
}
BENCHMARK(BM_OpenToFirstSampleRadio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_OpenToFirstSampleFile(benchmark::State& state) {
  const std::string file = Mp3Bytes();
  TestServer server([&](TestServer&, int fd, const TestServer::Request&) {
    if (TestServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nAccept-Ranges: bytes\r\nContent-Length: " +
                                 std::to_string(file.size()) + "\r\n\r\n")) {
      TestServer::Send(fd, file);
    }
  });
  FirstSample(state, server);
}
BENCHMARK(BM_OpenToFirstSampleFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_OpenToFirstSampleHls(benchmark::State& state) {
  // A playlist of two-second AAC segments, cut by the ffmpeg tool.
  const std::string dir = (std::filesystem::temp_directory_path() / "sonavik-url-bench-hls").string();
  std::filesystem::create_directories(dir);
  const std::string command = "ffmpeg -nostdin -loglevel error -y -i " + Mp3Path() +
                              " -t 20 -c:a aac -b:a 128k -f hls -hls_time 2 -hls_playlist_type vod -hls_segment_filename " +
                              dir + "/seg%d.ts " + dir + "/list.m3u8 >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    state.SkipWithError("ffmpeg could not cut the segments");
    return;
  }
  TestServer server([&](TestServer&, int fd, const TestServer::Request& request) {
    const std::string name = request.path.substr(request.path.rfind('/') + 1);
    std::ifstream in(dir + "/" + (name.find(".ts") != std::string::npos ? name : "list.m3u8"), std::ios::binary);
    std::stringstream body;
    body << in.rdbuf();
    if (TestServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.str().size()) + "\r\n\r\n")) {
      TestServer::Send(fd, body.str());
    }
  });
  FirstSample(state, server, "/hls/list.m3u8");
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OpenToFirstSampleHls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Plays `channel` on device 0 for kPlaySeconds; reports CPU ms per second of audio.
void PlayAndMeasure(benchmark::State& state, audio::Handle channel, std::atomic<double>* serverCpu = nullptr) {
  if (!channel || !audio::ChannelPlay(channel, false)) {
    state.SkipWithError("cannot play");
    return;
  }
  const double cpu = CpuSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(kPlaySeconds));
  const bool stillPlaying = audio::ChannelIsActive(channel) == audio::ActiveState::Playing;
  audio::StreamFree(channel);  // ends the connection, so the server's thread ends too
  if (serverCpu) {
    for (int i = 0; i < 100 && serverCpu->load() == 0.0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double used = CpuSeconds() - cpu - (serverCpu ? serverCpu->load() : 0.0);
  if (!stillPlaying) state.SkipWithError("playback stopped or stalled");
  state.counters["cpu_ms_per_audio_s"] = used * 1000.0 / kPlaySeconds;
  state.counters["cpu_percent"] = used * 100.0 / kPlaySeconds;
}

void BM_PlayRadioRealTime(benchmark::State& state) {
  const std::string stream = WithIcy(Mp3Bytes());
  const size_t perSecond = kMetaInterval + 1 + 32;  // a second of audio and its metadata, roughly
  // The server runs in this process: its own CPU time is taken off the measure.
  std::atomic<double> serverCpu{0.0};
  TestServer server([&](TestServer& s, int fd, const TestServer::Request&) {
    struct Account {
      std::atomic<double>& total;
      ~Account() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        total = total + double(now.tv_sec) + now.tv_nsec / 1e9;
      }
    } account{serverCpu};
    if (!TestServer::Send(fd, kIcyHead)) return;
    // A burst of eight seconds, as stations send, then real time.
    size_t at = std::min(stream.size(), 8 * perSecond);
    if (!TestServer::Send(fd, stream.substr(0, at))) return;
    while (at < stream.size() && !s.stopping()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      const size_t n = std::min(stream.size() - at, perSecond / 4);
      if (!TestServer::Send(fd, stream.substr(at, n))) return;
      at += n;
    }
  });
  Engine engine;
  for (auto _ : state) {
    int error = 0;
    PlayAndMeasure(state, CreateUrlChannel(server.Url("/radio"), audio::kSampleFloat, &error), &serverCpu);
  }
}
BENCHMARK(BM_PlayRadioRealTime)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_PlayFileRealTime(benchmark::State& state) {
  Engine engine;
  for (auto _ : state) PlayAndMeasure(state, audio::StreamCreateFile(Mp3Path(), audio::kSampleFloat));
}
BENCHMARK(BM_PlayFileRealTime)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace sonavik

BENCHMARK_MAIN();
