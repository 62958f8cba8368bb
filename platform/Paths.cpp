#include "platform/Paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace sonavik {

namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  // XDG says relative values are invalid and must be ignored.
  if (value && value[0] == '/') return value;
  return fallback;
}

std::string StripSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Reads XDG_<name>_DIR from user-dirs.dirs; empty when absent.
std::string UserDir(const char* name) {
  std::ifstream in(EnvOr("XDG_CONFIG_HOME", HomeDir() + "/.config") + "/user-dirs.dirs");
  const std::string prefix = std::string("XDG_") + name + "_DIR=";
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::string value = line.substr(prefix.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) value = HomeDir() + value.substr(5);
    if (!value.empty() && value[0] == '/') return StripSlash(value);
  }
  return {};
}

}  // namespace

std::string HomeDir() {
  const char* home = std::getenv("HOME");
  if (home && home[0]) return StripSlash(home);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return StripSlash(pw->pw_dir);
  return "/tmp";
}

std::string ExecutableDir() {
  std::vector<char> buffer(4096);
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return ".";
  std::string path(buffer.data(), static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsInstalledMode() {
  const std::string dir = ExecutableDir();
  struct stat st {};
  if (stat((dir + "/installed.txt").c_str(), &st) == 0) return true;
  return access(dir.c_str(), W_OK) != 0;
}

std::string ConfigDir() { return StripSlash(EnvOr("XDG_CONFIG_HOME", HomeDir() + "/.config")) + "/Sonavik"; }
std::string DataDir() { return StripSlash(EnvOr("XDG_DATA_HOME", HomeDir() + "/.local/share")) + "/Sonavik"; }
std::string StateDir() { return StripSlash(EnvOr("XDG_STATE_HOME", HomeDir() + "/.local/state")) + "/Sonavik"; }
std::string CacheDir() { return StripSlash(EnvOr("XDG_CACHE_HOME", HomeDir() + "/.cache")) + "/Sonavik"; }

std::string MusicDir() {
  std::string dir = UserDir("MUSIC");
  return dir.empty() ? HomeDir() + "/Music" : dir;
}

std::string DownloadsDir() {
  std::string dir = UserDir("DOWNLOAD");
  return dir.empty() ? HomeDir() + "/Downloads" : dir;
}

std::string PicturesDir() {
  std::string dir = UserDir("PICTURES");
  return dir.empty() ? HomeDir() + "/Pictures" : dir;
}

std::string TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  return (tmp && tmp[0] == '/') ? StripSlash(tmp) : "/tmp";
}

bool MakeDirs(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) MakeDirs(path.substr(0, slash));
  if (mkdir(path.c_str(), 0700) == 0) return true;
  return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ReadWholeFile(const std::string& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return false;
  content = std::move(buffer).str();
  return true;
}

bool WriteFileAtomic(const std::string& path, const std::string& content, unsigned mode) {
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = fchmod(fd, mode) == 0;
  const char* data = content.data();
  size_t left = content.size();
  while (ok && left > 0) {
    const ssize_t n = write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) { ok = false; break; }
    data += n;
    left -= static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace sonavik
