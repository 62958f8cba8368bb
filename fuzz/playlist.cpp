// M3U, M3U8 and PLS playlists: the first byte says which kind, the rest is the file. Entries
// are resolved against a small folder tree in the scratch folder; folder scans cannot leave
// it (FuzzSupport), so entries such as "/" or ".." cost nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "playlist/PlaylistFiles.h"

namespace {
std::string folder;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sonavik::fuzz::PrepareFuzzProcess();
  folder = sonavik::fuzz::ScratchDir() + "/lists";
  // A few audio files and folders for entries to name: "music", "music/inner", "b.ogg" ...
  std::filesystem::create_directories(folder + "/music/inner");
  for (const char* name : {"a.mp3", "music/b.ogg", "music/c.txt", "music/inner/d.flac", "music/inner/e.MID"}) {
    sonavik::fuzz::WriteWholeFile(folder + "/" + name, reinterpret_cast<const std::uint8_t*>("x"), 1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kNames[] = {"list.m3u", "list.m3u8", "list.pls", "LIST.PLS"};
  const std::string path = folder + "/" + kNames[data[0] % 4];
  sonavik::fuzz::WriteWholeFile(path, data + 1, size - 1);
  const sonavik::fuzz::ScanLimit limit(folder);
  const std::vector<std::string> entries = sonavik::ExpandOpenedPath(path);
  std::filesystem::remove(path);
  for (const std::string& entry : entries) {
    if (entry.empty() || entry.find('\0') != std::string::npos) {
      std::fprintf(stderr, "playlist: an entry of %zu bytes that names no file\n", entry.size());
      std::abort();
    }
  }
  return 0;
}
