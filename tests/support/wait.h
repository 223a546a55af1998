// Waiting for a condition instead of for a fixed time: a test that sleeps and
// then asserts fails on a loaded machine and passes a program that is merely
// slow to go wrong. WaitUntil looks at the condition itself, every few
// milliseconds, up to a deadline generous enough that only a program that
// never gets there reaches it.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

namespace zqtest {

// The deadline of a wait for something that a working program does at once:
// long enough for any loaded machine, short of the test time-out.
inline constexpr double kGenerousSeconds = 60.0;

// Calls condition every 5 ms until it returns true (true) or the seconds have
// passed (false, after one last look).
inline bool WaitUntil(const std::function<bool()>& condition, double seconds = kGenerousSeconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return condition();
    usleep(5000);
  }
}

// True while the process waits in the system call of the number (SYS_read,
// SYS_flock, ...), as /proc/<pid>/syscall shows it: what a test waits for
// before it acts on a program that must be blocked there.
inline bool InSystemCall(pid_t pid, long number) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string first;
  return static_cast<bool>(in >> first) && first == std::to_string(number);
}

}  // namespace zqtest
