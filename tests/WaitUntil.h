#pragma once
// Waiting on results that arrive on other threads. Test machines are loaded and slow: a
// test waits for the condition itself, with a deadline far above the usual time, instead of
// sleeping a fixed time or looking once.
#include <chrono>
#include <thread>

namespace sonavik::test {

// True as soon as `condition()` holds; false when it still does not after `seconds`.
template <typename Condition>
bool WaitUntil(Condition condition, double seconds = 20.0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace sonavik::test
