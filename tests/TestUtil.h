#pragma once
// Small helpers shared by the tests: a temporary folder removed at the end, file helpers.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace sonavik::test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sonavik-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Runs `work` (returning an exit code, 0 to 125) in a child process and waits for it up to
// `deadline`: the child's exit code, or -1 when it was killed at the deadline or died of a
// signal. Work that never ends thus fails its test instead of stalling the run. Call it
// before the test starts threads of its own.
template <typename Work>
int ExitCodeOfChild(Work work, std::chrono::seconds deadline = std::chrono::seconds(120)) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) _exit(work());
  const auto giveUp = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 || std::chrono::steady_clock::now() > giveUp) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return -1;
}

// True when `check` (returning bool) ends true in a child process within `deadline`.
template <typename Check>
bool FinishesInChild(Check check, std::chrono::seconds deadline = std::chrono::seconds(120)) {
  return ExitCodeOfChild([&] { return check() ? 0 : 1; }, deadline) == 0;
}

}  // namespace sonavik::test
