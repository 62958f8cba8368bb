// Three episode downloads at once from a local server through the download manager, into
// files of a temporary folder (goal: at least 200 MB/s together).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/GuiDispatch.h"
#include "podcasts/Downloads.h"
#include "tests/net/TestServer.h"

namespace {

constexpr std::size_t kEpisodeBytes = 64u << 20;

void BM_ThreeParallelDownloads(benchmark::State& state) {
  const std::string body(kEpisodeBytes, 'x');
  sonavik::test::TestServer server([&body](sonavik::test::TestServer&, int fd,
                                           const sonavik::test::TestServer::Request&) {
    if (sonavik::test::TestServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: " +
                                                std::to_string(body.size()) + "\r\n\r\n")) {
      sonavik::test::TestServer::Send(fd, body);
    }
  });
  std::string pattern = (std::filesystem::temp_directory_path() / "sonavik-bench-XXXXXX").string();
  const std::string folder = mkdtemp(pattern.data());
  sonavik::ManualGuiDispatch dispatch;
  sonavik::InstallGuiDispatch(&dispatch);
  int round = 0;
  for (auto _ : state) {
    std::vector<sonavik::DownloadRequest> requests;
    for (int i = 0; i < 3; ++i) {
      const std::string name = std::to_string(round) + "-" + std::to_string(i);
      requests.push_back({name, folder + "/" + name + ".mp3", server.Url("/" + name)});
    }
    ++round;
    int finished = 0;
    const auto start = std::chrono::steady_clock::now();
    sonavik::EnqueueDownloads(requests);
    sonavik::SetGuiHandler(sonavik::WM_DOWNLOAD_DONE, [&](const sonavik::GuiMessage& message) {
      ++finished;
      sonavik::OnDownloadFinished(static_cast<std::int32_t>(message.wParam), message.lParam != 0);
    });
    while (finished < 3) {
      dispatch.RunPending();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    for (const auto& request : requests) {
      if (std::filesystem::file_size(request.path) != kEpisodeBytes) state.SkipWithError("short file");
      std::filesystem::remove(request.path);
    }
  }
  sonavik::InstallGuiDispatch(nullptr);
  std::filesystem::remove_all(folder);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 3 * static_cast<int64_t>(kEpisodeBytes));
}
BENCHMARK(BM_ThreeParallelDownloads)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
