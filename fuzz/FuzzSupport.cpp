/*
 * Gives a fuzz run its own folder tree, byte source and failure report, and bounds folder scans.
 * PrepareFuzzProcess has to come first, because the folder it makes is what ScratchDir returns and
 * where the redirected environment variables point. ScanLimit and the opendir wrapper meet in
 * `scanRoot`: the constructor fills it, __wrap_opendir checks folders against it, and the
 * destructor empties it, which lifts the limit.
 */
#include "fuzz/FuzzSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern "C" DIR* __real_opendir(const char* name);

namespace sonavik::fuzz {
namespace {

std::string scratch;
std::string scanRoot;

void RemoveScratch() {
  std::error_code ignored;
  if (!scratch.empty()) std::filesystem::remove_all(scratch, ignored);
}

// True when `path` resolves to `root` or a folder below it.
bool Inside(const char* path, const std::string& root) {
  char resolved[PATH_MAX];
  if (!realpath(path, resolved)) return true;  // the real call fails the same way
  const std::string r(resolved);
  // The slash test keeps siblings out: with root /tmp/a, /tmp/a/b passes, but /tmp/ab merely
  // shares the prefix and is refused.
  return r == root || (r.size() > root.size() && r.compare(0, root.size(), root) == 0 && r[root.size()] == '/');
}

}  // namespace

void PrepareFuzzProcess() {
  if (!scratch.empty()) return;
  // In memory where the machine has a tmpfs: the settings store syncs every save to disk.
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
  if (access("/dev/shm", W_OK | X_OK) == 0) base = "/dev/shm";
  std::string pattern = base + "/sonavik-fuzz-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so `pattern` holds the real folder name afterwards.
  if (!mkdtemp(pattern.data())) {
    std::perror("sonavik fuzz: no scratch folder");
    std::abort();
  }
  char resolved[PATH_MAX];
  scratch = realpath(pattern.c_str(), resolved) ? resolved : pattern;
  std::atexit(RemoveScratch);
  for (const char* name : {"config", "data", "state", "cache", "runtime", "tmp", "home"}) {
    std::filesystem::create_directories(scratch + "/" + name);
  }
  std::filesystem::permissions(scratch + "/runtime", std::filesystem::perms::owner_all);
  setenv("XDG_CONFIG_HOME", (scratch + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (scratch + "/data").c_str(), 1);
  setenv("XDG_STATE_HOME", (scratch + "/state").c_str(), 1);
  setenv("XDG_CACHE_HOME", (scratch + "/cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (scratch + "/runtime").c_str(), 1);
  setenv("TMPDIR", (scratch + "/tmp").c_str(), 1);
  setenv("HOME", (scratch + "/home").c_str(), 1);
  setenv("SONAVIK_SPEECHD", "0", 1);
  unsetenv("SONAVIK_SPEECH_LOG");
}

const std::string& ScratchDir() { return scratch; }

void WriteWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  // write may take fewer bytes than asked, so the loop resumes at `done`; a result of zero counts
  // as failure, which keeps it from spinning.
  for (std::size_t done = 0; ok && done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // Closes even after a failed write; a close error counts too, since write errors can surface
  // that late.
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (!ok) {
    std::perror(("sonavik fuzz: cannot write " + path).c_str());
    std::abort();
  }
}

ScanLimit::ScanLimit(const std::string& root) {
  char resolved[PATH_MAX];
  scanRoot = realpath(root.c_str(), resolved) ? resolved : root;
}

ScanLimit::~ScanLimit() { scanRoot.clear(); }

std::int64_t MemorySource::Read(void* buffer, std::size_t size) {
  if (cancelled_) return -1;
  // Seek and Read both keep `at_` at or below the size, so the subtraction cannot wrap. With 10
  // bytes and `at_` at 8, a request for 4 returns 2 and the next returns 0.
  const std::size_t n = std::min(size, bytes_.size() - at_);
  std::memcpy(buffer, bytes_.data() + at_, n);
  at_ += n;
  return static_cast<std::int64_t>(n);
}

bool MemorySource::Seek(std::int64_t offset) {
  // The end itself is a valid target; a Read from there returns 0.
  if (cancelled_ || offset < 0 || offset > Size()) return false;
  at_ = static_cast<std::size_t>(offset);
  return true;
}

PickedInput PickReader(const std::uint8_t* data, std::size_t size, int readers) {
  PickedInput picked;
  if (size == 0) return picked;
  // `readers` must be above zero. With 4 readers, a first byte of 6 picks reader 2.
  picked.reader = data[0] % readers;
  picked.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  return picked;
}

void Fail(const char* what, const std::string& detail) {
  if (detail.empty()) {
    std::fprintf(stderr, "%s\n", what);
  } else {
    std::fprintf(stderr, "%s: \"%s\"\n", what, detail.c_str());
  }
  std::abort();
}

}  // namespace sonavik::fuzz

// Linked in place of opendir by targets built with -Wl,--wrap=opendir.
extern "C" DIR* __wrap_opendir(const char* name) {
  const std::string& root = sonavik::fuzz::scanRoot;
  if (!root.empty() && !sonavik::fuzz::Inside(name, root)) {
    errno = EACCES;
    return nullptr;
  }
  return __real_opendir(name);
}
