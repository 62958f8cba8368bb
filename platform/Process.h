#pragma once
// Running other programs: always with an argument vector (never a shell), standard input
// from /dev/null, standard output and error on one pipe, no other descriptors inherited,
// and a bound on the run time after which the child is killed. The child is always reaped.
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace sonavik {

struct ProcessResult {
  bool started = false;   // false when the program could not be run at all
  bool timedOut = false;  // killed after the time limit
  bool cancelled = false; // killed because the caller asked for it
  int exitCode = -1;      // the exit status, or -1 when killed by a signal
  std::string output;     // standard output and error together
};

// Runs argv[0] (looked up in PATH when it has no "/") and waits for it.
ProcessResult RunProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeLimit,
                         size_t maxOutputBytes = 16 * 1024 * 1024);

// As above, but the child runs in a process group of its own, and that whole group (the
// child and whatever it started) is killed when the time limit passes or `cancel` turns
// true (looked at every 100 ms). For tools that start helpers of their own and must not
// outlive a program that is closing.
ProcessResult RunProcessGroup(const std::vector<std::string>& argv, std::chrono::milliseconds timeLimit,
                              size_t maxOutputBytes, const std::atomic<bool>* cancel);

}  // namespace sonavik
