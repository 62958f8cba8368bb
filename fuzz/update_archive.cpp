// The updater's archive reader: any bytes as a downloaded release archive, unpacked into a
// fresh folder of the scratch folder. Whatever it accepts stays inside that folder: every
// link it made, followed on disk the way the kernel does, never climbs above it, and nothing
// appears or changes beside it. Accepted or refused, the folder can be removed afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "update/UpdateDownload.h"
#include "update/UpdateInstall.h"

namespace {

std::string root;     // what the target may touch
std::string archive;  // the input, as a downloaded archive
std::string dest;     // the folder it is unpacked into
std::string beside;   // a file next to it that must stay as it is
const char kBeside[] = "the user's settings";

void Split(const std::string& path, std::deque<std::string>& into, bool front) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (front) {
    into.insert(into.begin(), parts.begin(), parts.end());
  } else {
    into.insert(into.end(), parts.begin(), parts.end());
  }
}

std::string Below(const std::vector<std::string>& at) {
  std::string path = dest;
  for (const std::string& name : at) path += "/" + name;
  return path;
}

// Follows the link at `at` (names below dest) on disk. False when some step climbs above
// dest or the link is absolute; a chain longer than the kernel follows leads nowhere.
bool StaysInside(std::vector<std::string> at) {
  char target[4096];
  ssize_t n = readlink(Below(at).c_str(), target, sizeof target);
  if (n < 0) return true;
  at.pop_back();
  std::deque<std::string> pending;
  int hops = 1;
  for (;;) {
    const std::string text(target, static_cast<size_t>(n));
    if (text.empty() || text[0] == '/') return false;
    Split(text, pending, true);
    for (;;) {
      if (pending.empty()) return true;
      const std::string part = pending.front();
      pending.pop_front();
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (at.empty()) return false;
        at.pop_back();
        continue;
      }
      at.push_back(part);
      struct stat st {};
      if (lstat(Below(at).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) break;
    }
    if (++hops > 40) return true;
    n = readlink(Below(at).c_str(), target, sizeof target);
    if (n < 0) return true;
    at.pop_back();
  }
}

void CheckLinks() {
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(dest, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_symlink()) continue;
    std::vector<std::string> at;
    for (const auto& name : it->path().lexically_relative(dest)) at.push_back(name.string());
    if (!StaysInside(at)) sonavik::fuzz::Fail("update_archive: a link leads out of the folder", it->path().string());
  }
}

void CheckSurroundings() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root)) names.push_back(entry.path().filename());
  if (names.size() != 3) sonavik::fuzz::Fail("update_archive: something appeared beside the folder");
  struct stat st {};
  if (lstat(beside.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != sizeof kBeside - 1) {
    sonavik::fuzz::Fail("update_archive: the file beside the folder changed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sonavik::fuzz::PrepareFuzzProcess();
  root = sonavik::fuzz::ScratchDir() + "/update";
  archive = root + "/release.tar.gz";
  dest = root + "/Sonavik";
  beside = root + "/Sonavik.ini";
  std::filesystem::create_directories(root);
  sonavik::fuzz::WriteWholeFile(beside, reinterpret_cast<const std::uint8_t*>(kBeside), sizeof kBeside - 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sonavik::fuzz::WriteWholeFile(archive, data, size);
  if (mkdir(dest.c_str(), 0700) != 0) sonavik::fuzz::Fail("update_archive: no fresh folder", dest);
  const sonavik::fuzz::ScanLimit limit(root);
  std::string problem;
  sonavik::UnpackArchive(archive, dest, &problem);
  CheckLinks();  // refused or not: what is on disk
  CheckSurroundings();
  if (!sonavik::RemoveTree(dest)) sonavik::fuzz::Fail("update_archive: the folder cannot be removed", problem);
  return 0;
}
