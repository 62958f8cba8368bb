// Folder scans and playlist writing, on a tree made once in a temporary folder:
//   ScanTree20k      the recursive scan of 20,000 files in 200 folders (warm cache), in
//                    the order the file system lists them
//   AddFolder20k     the same scan followed by the ordinal sort, as Add Folder does
//   WriteM3u100k     saving a playlist of 100,000 items (written, synced and renamed)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "playlist/FolderLoad.h"
#include "playlist/PlaylistFiles.h"

namespace {

class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sonavik-bench-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~BenchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const std::string& Tree() {
  static const BenchFolder folder;
  static const bool made = [] {
    for (int d = 0; d < 200; ++d) {
      const std::string sub = folder.path() + "/Artist " + std::to_string(d % 20) + "/Album " + std::to_string(d);
      std::filesystem::create_directories(sub);
      for (int f = 0; f < 100; ++f) {
        std::ofstream(sub + "/" + std::to_string(100 - f) + " Track é " + std::to_string(f) + (f % 10 ? ".mp3" : ".FLAC"));
      }
      std::ofstream(sub + "/cover.jpg");
    }
    return true;
  }();
  (void)made;
  return folder.path();
}

void ScanTree20k(benchmark::State& state) {
  const std::string& tree = Tree();
  size_t found = 0;
  for (auto _ : state) {
    std::vector<std::string> files;
    sonavik::ScanFolderRecursive(tree, files, 0);
    found = files.size();
  }
  state.counters["files"] = double(found);
}
BENCHMARK(ScanTree20k)->Unit(benchmark::kMillisecond);

void AddFolder20k(benchmark::State& state) {
  const std::string& tree = Tree();
  size_t found = 0;
  for (auto _ : state) found = sonavik::CollectFolderSorted(tree).size();
  state.counters["files"] = double(found);
}
BENCHMARK(AddFolder20k)->Unit(benchmark::kMillisecond);

void WriteM3u100k(benchmark::State& state) {
  std::vector<std::string> items;
  for (int i = 0; i < 100000; ++i) items.push_back("/home/user/Music/Artist " + std::to_string(i % 977) + "/Track " + std::to_string(i) + ".mp3");
  const std::string path = Tree() + "/saved.m3u";
  for (auto _ : state) {
    if (!sonavik::WriteM3uFile(path, items)) state.SkipWithError("write failed");
  }
}
BENCHMARK(WriteM3u100k)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
