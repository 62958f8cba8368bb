// Opening a book and reading its chapters, as an open does on the GUI thread: the decoding
// channel is created, the tag blocks are read and the chapter list parsed. The books are
// made once with the ffmpeg tool in a temporary folder:
//   M4b40   a 20-minute AAC book in MP4 with 40 chapters (the container's chapter list)
//   Mp3100  a 50-minute MP3 (22.05 kHz) with 100 ID3v2 CHAP frames
// The Parse* runs time the chapter readers alone on the tag blocks of those files.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/AudioEngine.h"
#include "playback/Chapters.h"

namespace {

using namespace sonavik;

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

// A book of `chapters` chapters of 30 seconds each, encoded with `codec`.
std::string Book(const std::string& name, int chapters, const std::string& codec) {
  const std::string path = Folder() + "/" + name;
  if (std::filesystem::exists(path)) return path;
  const std::string meta = path + ".txt";
  {
    std::ofstream out(meta);
    out << ";FFMETADATA1\ntitle=Bench book\n";
    for (int i = 0; i < chapters; ++i) {
      out << "[CHAPTER]\nTIMEBASE=1/1000\nSTART=" << i * 30000 << "\nEND=" << (i + 1) * 30000
          << "\ntitle=Chapter title number " << i + 1 << "\n";
    }
  }
  const std::string command = "ffmpeg -loglevel error -y -f lavfi -i \"sine=frequency=300:sample_rate=8000:duration=" +
                              std::to_string(chapters * 30) + "\" -i \"" + meta +
                              "\" -map 0 -map_metadata 1 -map_chapters 1 " + codec + " \"" + path + "\"";
  return std::system(command.c_str()) == 0 ? path : std::string();
}

const std::string& M4b40() {
  static const std::string path = Book("book40.m4b", 40, "-c:a aac -b:a 16k -f mp4");
  return path;
}
const std::string& Mp3100() {
  static const std::string path = Book("book100.mp3", 100, "-ar 22050 -c:a libmp3lame -b:a 32k");
  return path;
}

bool EngineReady() {
  static const bool ready = audio::Init(0, 44100) || audio::LastError() == audio::kErrorAlready;
  return ready;
}

std::vector<Chapter> OpenAndRead(const std::string& path, const std::string& source) {
  const audio::Handle channel = audio::StreamCreateFile(path, audio::kStreamDecode | audio::kSampleFloat);
  ChaptersOpening(source);
  LoadChapters(channel, source);
  std::vector<Chapter> chapters = CurrentChapters();
  audio::StreamFree(channel);
  return chapters;
}

void OpenBook(benchmark::State& state, const std::string& path, size_t expected) {
  if (path.empty() || !EngineReady()) {
    state.SkipWithError("no book or no engine");
    return;
  }
  if (const size_t found = OpenAndRead(path, path).size(); found != expected) {
    const std::string error = "found " + std::to_string(found) + " chapters, engine error " +
                              std::to_string(audio::LastError());
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(OpenAndRead(path, path));
}

void OpenM4b40(benchmark::State& state) { OpenBook(state, M4b40(), 40); }
void OpenMp3100(benchmark::State& state) { OpenBook(state, Mp3100(), 100); }

void ParseMp4List(benchmark::State& state) {
  if (M4b40().empty() || !EngineReady()) return state.SkipWithError("no book");
  const audio::Handle channel = audio::StreamCreateFile(M4b40(), audio::kStreamDecode);
  const std::string list = audio::ChannelGetTags(channel, audio::TagType::Mp4);
  audio::StreamFree(channel);
  for (auto _ : state) benchmark::DoNotOptimize(ParseVorbisChapters(list));
}

void ParseId3v2(benchmark::State& state) {
  if (Mp3100().empty() || !EngineReady()) return state.SkipWithError("no book");
  const audio::Handle channel = audio::StreamCreateFile(Mp3100(), audio::kStreamDecode);
  const std::string tag = audio::ChannelGetTags(channel, audio::TagType::Id3v2);
  audio::StreamFree(channel);
  for (auto _ : state) benchmark::DoNotOptimize(ParseId3v2Chapters(tag));
}

BENCHMARK(OpenM4b40)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenMp3100)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseMp4List)->Unit(benchmark::kMicrosecond);
BENCHMARK(ParseId3v2)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  audio::Free();  // the engine's threads end before the program does
  return 0;
}
