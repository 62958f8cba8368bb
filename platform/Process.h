#pragma once
// Running other programs: always with an argument vector (never a shell), standard input
// from /dev/null, standard output and error on one pipe, no other descriptors inherited,
// and a bound on the run time after which the child is killed. The child is always reaped.
#include <chrono>
#include <string>
#include <vector>

namespace sonavik {

struct ProcessResult {
  bool started = false;   // false when the program could not be run at all
  bool timedOut = false;  // killed after the time limit
  int exitCode = -1;      // the exit status, or -1 when killed by a signal
  std::string output;     // standard output and error together
};

// Runs argv[0] (looked up in PATH when it has no "/") and waits for it.
ProcessResult RunProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeLimit,
                         size_t maxOutputBytes = 16 * 1024 * 1024);

}  // namespace sonavik
