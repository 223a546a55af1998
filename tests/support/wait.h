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
// The same in milliseconds, for poll(2) and the like.
inline constexpr int kGenerousMs = static_cast<int>(kGenerousSeconds * 1000);

// The deadline of a wait for the end of a child that holds a whole
// conversation or job (the test peer, a road, a tool): above every limit of
// the test peer (a minute at most, whatever the time divisor), so that a
// program that stops answering is reported by the peer's own message, and far
// above what a loaded machine needs for the work itself.
inline constexpr double kChildSeconds = 180.0;

// Calls condition every pause_ms (5 ms unless a costly look asks for fewer)
// until it returns true (true) or the seconds have passed (false, after one
// last look).
inline bool WaitUntil(const std::function<bool()>& condition, double seconds = kGenerousSeconds,
                      int pause_ms = 5) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return condition();
    usleep(static_cast<useconds_t>(pause_ms) * 1000);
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
