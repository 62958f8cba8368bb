// Time from opening an http:// URL to the first byte Read returns (connect, headers and the
// 50 % pre-buffer of a 10 s network buffer), against a local server that sends as fast as it
// can; and the rate at which the reader delivers bytes, with and without ICY metadata.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/net/HttpStreamReader.h"
#include "tests/net/TestServer.h"

namespace sonavik {
namespace {

using test::TestServer;

// Serves `head` then `block` repeatedly, `repeats` times (0: until the client leaves).
TestServer::Handler Repeating(std::string head, std::string block, int repeats) {
  return [head = std::move(head), block = std::move(block), repeats](TestServer&, int fd,
                                                                     const TestServer::Request&) {
    if (!TestServer::Send(fd, head)) return;
    for (int i = 0; repeats == 0 || i < repeats; ++i) {
      if (!TestServer::Send(fd, block)) return;
    }
  };
}

std::string IcyBlock(int interval) {
  std::string block(static_cast<size_t>(interval), '\x55');
  const std::string meta = "StreamTitle='Benchmark';";
  block += static_cast<char>((meta.size() + 15) / 16);
  block += meta;
  block.resize(static_cast<size_t>(interval) + 1 + (meta.size() + 15) / 16 * 16, '\0');
  return block;
}

void FirstByte(benchmark::State& state, const TestServer::Handler& handler) {
  TestServer server(handler);
  char buffer[4096];
  for (auto _ : state) {
    HttpStreamReader reader(server.Url("/stream"));
    if (!reader.Open() || reader.Read(buffer, sizeof buffer) <= 0) {
      state.SkipWithError("the stream did not open");
      break;
    }
    benchmark::DoNotOptimize(buffer[0]);
    state.PauseTiming();  // closing the connection is not part of the start
    reader.Cancel();
    state.ResumeTiming();
  }
}

void BM_FirstByteFile(benchmark::State& state) {
  // An 8 MB file with a length; the buffer is sized for 320 kbps until the decoder knows.
  const std::string block(1 << 20, '\x33');
  FirstByte(state,
            Repeating("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: " +
                          std::to_string(8 * block.size()) + "\r\nAccept-Ranges: bytes\r\n\r\n",
                      block, 8));
}
BENCHMARK(BM_FirstByteFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FirstByteRadio(benchmark::State& state) {
  // A 128 kbps station that sends faster than real time (as servers do for their burst).
  FirstByte(state, Repeating("ICY 200 OK\r\nicy-br: 128\r\nicy-metaint: 16000\r\n"
                             "Content-Type: audio/mpeg\r\n\r\n",
                             IcyBlock(16000), 0));
}
BENCHMARK(BM_FirstByteRadio)->Unit(benchmark::kMillisecond)->UseRealTime();

void Throughput(benchmark::State& state, const std::string& head, const std::string& block) {
  TestServer server(Repeating(head, block, 0));
  HttpStreamReader reader(server.Url("/stream"));
  if (!reader.Open()) {
    state.SkipWithError("the stream did not open");
    return;
  }
  std::string buffer(65536, '\0');
  std::int64_t total = 0;
  for (auto _ : state) {
    const std::int64_t n = reader.Read(buffer.data(), buffer.size());
    if (n <= 0) {
      state.SkipWithError("the stream ended");
      break;
    }
    total += n;
  }
  state.SetBytesProcessed(total);
  reader.Cancel();
}

void BM_ThroughputPlain(benchmark::State& state) {
  Throughput(state, "HTTP/1.0 200 OK\r\n\r\n", std::string(1 << 20, '\x44'));
}
BENCHMARK(BM_ThroughputPlain)->UseRealTime();

void BM_ThroughputIcy(benchmark::State& state) {
  std::string block;
  for (int i = 0; i < 64; ++i) block += IcyBlock(16000);
  Throughput(state, "HTTP/1.0 200 OK\r\nicy-metaint: 16000\r\n\r\n", block);
}
BENCHMARK(BM_ThroughputIcy)->UseRealTime();

}  // namespace
}  // namespace sonavik

BENCHMARK_MAIN();
