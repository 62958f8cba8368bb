/*
 * Starts a program with posix_spawnp, collects its output through a pipe and waits for it under a
 * single deadline. Both public functions go through Run, which first reads until the pipe closes
 * and then polls for the exit status. A passed deadline or a set cancel flag, in either phase,
 * leads to KillAndReap. Results reach the caller only through ProcessResult.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace sonavik {

namespace {

using Clock = std::chrono::steady_clock;

// The pid must not have been waited for yet, since an unreaped child keeps its number from being
// reused. `group` must match how the child was spawned, because kill(-pid) addresses the group
// whose id is the child's pid. The exit code becomes -1 even if the child had just ended by
// itself.
void KillAndReap(pid_t pid, bool group, ProcessResult& result) {
  if (group) kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = -1;
}

ProcessResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeLimit,
                  size_t maxOutputBytes, bool group, const std::atomic<bool>* cancel) {
  ProcessResult result;
  if (argv.empty()) return result;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // dup2 leaves its copies without close-on-exec, so 1 and 2 survive the exec while the pipe's own
  // descriptors do not.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  // Nothing else of ours reaches the child, also descriptors that libraries opened without
  // close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The child starts with default signal handling and an empty mask, whatever ours is.
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (group) {
    // Group 0 means a new group whose id is the child's own pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // Our copy of the write end has to go, or read would never report the end of the output.
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    return result;
  }
  result.started = true;

  const auto deadline = Clock::now() + timeLimit;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      result.timedOut = true;
      break;
    }
    if (cancel && cancel->load()) {
      result.cancelled = true;
      break;
    }
    pollfd p{pipeFds[0], POLLIN, 0};
    // A cancel flag caps each wait: with 5000 ms left poll sleeps at most 100 ms, with 40 ms left
    // at most 40.
    const int ready = poll(&p, 1, static_cast<int>(cancel ? std::min<long long>(left, 100) : left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // every writer closed: the child is done (or detached its output)
    // Output past the limit is still read, then dropped, so the child does not block on a full
    // pipe. With a limit of 10000 and 8192 bytes stored, a chunk of 4096 adds 1808.
    if (result.output.size() < maxOutputBytes) {
      result.output.append(buffer, std::min<size_t>(static_cast<size_t>(n), maxOutputBytes - result.output.size()));
    }
  }
  close(pipeFds[0]);
  if (result.timedOut || result.cancelled) {
    KillAndReap(pid, group, result);
    return result;
  }
  // The output is closed; give the child the rest of the time to exit.
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return result;
    }
    if (done < 0 && errno != EINTR) return result;
    const bool cancelled = cancel && cancel->load();
    if (Clock::now() >= deadline || cancelled) {
      // Exactly one flag is set; a cancel seen together with the deadline counts as cancelled.
      result.timedOut = !cancelled;
      result.cancelled = cancelled;
      KillAndReap(pid, group, result);
      return result;
    }
    usleep(10000);
  }
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeLimit,
                         size_t maxOutputBytes) {
  return Run(argv, timeLimit, maxOutputBytes, false, nullptr);
}

ProcessResult RunProcessGroup(const std::vector<std::string>& argv, std::chrono::milliseconds timeLimit,
                              size_t maxOutputBytes, const std::atomic<bool>* cancel) {
  return Run(argv, timeLimit, maxOutputBytes, true, cancel);
}

}  // namespace sonavik
