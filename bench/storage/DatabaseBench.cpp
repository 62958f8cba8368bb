// The database operations the GUI thread runs while playing: saving and looking up resume
// positions (a track change saves one and looks one up) and adding a song to the history
// (each new stream title: the repeat check, the insert and the pruning to 100 rows). The file
// lives in the build folder, so the figures are those of the real disk with WAL and its
// syncs, not of a memory file system. Time is per operation.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "storage/Database.h"

namespace sonavik {
namespace {

constexpr int kPositions = 10000;
constexpr int kSongs = 1000;

std::string PathOf(int i) { return "/home/listener/Audiobooks/Book " + std::to_string(i) + "/Chapter 01.m4b"; }

// A fresh database file for one benchmark.
class BenchDatabase {
 public:
  explicit BenchDatabase(const std::string& name) {
    folder_ = std::string(SONAVIK_BINARY_DIR) + "/bench-db";
    std::filesystem::create_directories(folder_);
    path_ = folder_ + "/" + name + ".db";
    Remove();
    SetDatabasePathForTesting(path_);
    ok_ = OpenDatabase();
  }
  ~BenchDatabase() {
    CloseDatabase();
    SetDatabasePathForTesting("");
    Remove();
  }
  bool ok() const { return ok_; }

 private:
  void Remove() {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + suffix);
  }
  std::string folder_, path_;
  bool ok_ = false;
};

void BM_SavePosition(benchmark::State& state) {
  BenchDatabase db("save");
  if (!db.ok()) return state.SkipWithError("the database could not be opened");
  int i = 0;
  for (auto _ : state) {
    SavePosition(PathOf(i % kPositions), 60.0 + i);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SavePosition)->Iterations(kPositions)->Unit(benchmark::kMicrosecond);

void BM_LoadPosition(benchmark::State& state) {
  BenchDatabase db("load");
  if (!db.ok()) return state.SkipWithError("the database could not be opened");
  for (int i = 0; i < kPositions; ++i) SavePosition(PathOf(i), 60.0 + i);
  int i = 0;
  double sum = 0;
  for (auto _ : state) sum += LoadPosition(PathOf((i++ * 7919) % kPositions));
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoadPosition)->Iterations(kPositions)->Unit(benchmark::kMicrosecond);

void BM_AddSongToHistory(benchmark::State& state) {
  BenchDatabase db("history");
  if (!db.ok()) return state.SkipWithError("the database could not be opened");
  int i = 0;
  for (auto _ : state) {
    AddSongToHistory("Artist " + std::to_string(i % 37) + " - Song " + std::to_string(i));
    ++i;
  }
  state.counters["rows kept"] = static_cast<double>(ListSongHistory().size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddSongToHistory)->Iterations(kSongs)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace sonavik

BENCHMARK_MAIN();
