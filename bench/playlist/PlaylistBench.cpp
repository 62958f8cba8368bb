// Reading large playlist files. The files are written once into a temporary folder:
//   PlsManyEntries   a 50 MB PLS of about 700,000 File/Title/Length triples (the first 1,000 count)
//   PlsAfterSections a 50 MB PLS whose 1,000 entries follow a million other sections
//   M3u100k          an M3U of 100,000 entries, each after its #EXTINF line; one in ten in the
//                    Windows code page
// "peak_rss_mb" is the process's peak resident memory after the runs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "playlist/PlaylistFiles.h"

namespace {

// A private folder for the files, removed at exit.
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

const std::string& Folder() {
  static const BenchFolder folder;
  return folder.path();
}

std::string Write(const std::string& name, void (*fill)(std::ofstream&)) {
  const std::string path = Folder() + "/" + name;
  if (!std::filesystem::exists(path)) {
    std::ofstream out(path, std::ios::binary);
    fill(out);
  }
  return path;
}

void FillManyEntries(std::ofstream& out) {
  out << "[playlist]\n";
  for (int i = 1; std::streamoff(out.tellp()) < 50LL * 1000 * 1000; ++i) {
    out << "File" << i << "=Music\\Artist " << i % 977 << "\\Track " << i << ".mp3\n"
        << "Title" << i << "=Artist - Track " << i << "\nLength" << i << "=" << 120 + i % 300 << "\n";
  }
  out << "NumberOfEntries=700000\nVersion=2\n";
}

void FillAfterSections(std::ofstream& out) {
  for (int i = 0; std::streamoff(out.tellp()) < 49LL * 1000 * 1000; ++i) {
    out << "[section" << i << "]\nTitle" << i << "=Some title of a track\n";
  }
  out << "[playlist]\n";
  for (int i = 1; i <= 1000; ++i) out << "File" << i << "=http://radio.test/" << i << "\n";
}

void FillM3u(std::ofstream& out) {
  out << "\xEF\xBB\xBF#EXTM3U\r\n";
  for (int i = 0; i < 100000; ++i) {
    out << "#EXTINF:" << 120 + i % 300 << ",Artist - Track " << i << "\r\n";
    if (i % 10 == 0) out << "Music\\Caf\xE9 " << i << ".mp3\r\n";
    else out << "Music\\Artist " << i % 977 << "\\Track " << i << ".mp3\r\n";
  }
}

void Report(benchmark::State& state, size_t entries) {
  rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["entries"] = double(entries);
  state.counters["peak_rss_mb"] = double(usage.ru_maxrss) / 1024.0;
}

void PlsManyEntries(benchmark::State& state) {
  const std::string path = Write("many.pls", FillManyEntries);
  size_t entries = 0;
  for (auto _ : state) entries = sonavik::ReadPlsFile(path).size();
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(std::filesystem::file_size(path)));
  Report(state, entries);
}
BENCHMARK(PlsManyEntries)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void PlsAfterSections(benchmark::State& state) {
  const std::string path = Write("sections.pls", FillAfterSections);
  size_t entries = 0;
  for (auto _ : state) entries = sonavik::ReadPlsFile(path).size();
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(std::filesystem::file_size(path)));
  Report(state, entries);
}
BENCHMARK(PlsAfterSections)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void M3u100k(benchmark::State& state) {
  const std::string path = Write("list.m3u", FillM3u);
  size_t entries = 0;
  for (auto _ : state) entries = sonavik::ReadM3uFile(path).size();
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(std::filesystem::file_size(path)));
  Report(state, entries);
}
BENCHMARK(M3u100k)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
