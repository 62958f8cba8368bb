// The settings file with the playlist of a full folder scan in it (100,000 items, the scan
// cap): WritePlaylistState and ReadPlaylistState as the player calls them at exit and at
// start, SaveSettings and LoadSettings with that playlist in the file, and LoadSettings on a
// damaged file of 16 MiB (the read cap) made of nothing but section headers, the worst case
// for the parser. peak_rss_MiB is the process's high-water mark so far: run one benchmark
// per process (--benchmark_filter) to read it for that case alone.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "storage/IniFile.h"
#include "storage/Settings.h"

namespace sonavik {
namespace {

constexpr int kItems = 100000;

class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sonavik-bench-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    SetSettingsPath(path_ + "/Sonavik.ini");
  }
  ~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

PlaylistStateRecord FullScan() {
  PlaylistStateRecord record;
  record.items.reserve(kItems);
  for (int i = 0; i < kItems; ++i) {
    record.items.push_back("/home/listener/Music/Artist " + std::to_string(i / 1000) + "/Album " +
                           std::to_string(i / 12) + "/" + std::to_string(i % 12 + 1) +
                           " - A track title of usual length.flac");
  }
  record.currentTrack = kItems / 2;
  record.lastFile = record.items[kItems / 2];
  record.lastPosition = 83.25;
  return record;
}

// A settings file as the player leaves it: every key, then the full playlist.
void PrepareFile(const PlaylistStateRecord& record) {
  Settings() = AppSettings{};
  Settings().rememberState = true;
  SaveSettings();
  WritePlaylistState(record, true);
}

double PeakRssMiB() {
  rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_WritePlaylistState(benchmark::State& state) {
  BenchFolder folder;
  const PlaylistStateRecord record = FullScan();
  PrepareFile(record);
  for (auto _ : state) {
    if (!WritePlaylistState(record, true)) state.SkipWithError("write failed");
  }
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_WritePlaylistState)->Unit(benchmark::kMillisecond);

void BM_ReadPlaylistState(benchmark::State& state) {
  BenchFolder folder;
  PrepareFile(FullScan());
  for (auto _ : state) {
    const PlaylistStateRecord read = ReadPlaylistState();
    if (read.items.size() != kItems) state.SkipWithError("items lost");
    benchmark::DoNotOptimize(read);
  }
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_ReadPlaylistState)->Unit(benchmark::kMillisecond);

void BM_SaveSettingsWithPlaylist(benchmark::State& state) {
  BenchFolder folder;
  PrepareFile(FullScan());
  for (auto _ : state) {
    if (!SaveSettings()) state.SkipWithError("save failed");
  }
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_SaveSettingsWithPlaylist)->Unit(benchmark::kMillisecond);

void BM_LoadSettingsWithPlaylist(benchmark::State& state) {
  BenchFolder folder;
  PrepareFile(FullScan());
  for (auto _ : state) {
    LoadSettings();
    LoadEffectSettings();
  }
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_LoadSettingsWithPlaylist)->Unit(benchmark::kMillisecond);

// 16 MiB of "[\n": eight million empty sections, each a header line.
void BM_LoadDamagedFileAtTheCap(benchmark::State& state) {
  BenchFolder folder;
  std::string text;
  text.reserve(IniFile::kMaxFileBytes);
  while (text.size() + 2 <= IniFile::kMaxFileBytes) text += "[\n";
  {
    FILE* file = std::fopen((folder.path() + "/Sonavik.ini").c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
  text = {};
  for (auto _ : state) {
    LoadSettings();
    LoadEffectSettings();
  }
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_LoadDamagedFileAtTheCap)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sonavik

BENCHMARK_MAIN();
