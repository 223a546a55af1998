// Signs that another process moves on, as /proc shows them.
#include "runtime/process_progress.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/fd.h"

ProcessActivity ReadProcessActivity(pid_t pid) {
  ProcessActivity a;
  if (pid <= 0) return a;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return a;
  char text[1024];
  ssize_t n;
  while ((n = read(fd.get(), text, sizeof text - 1)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return a;
  text[n] = '\0';
  // "pid (comm) state ppid ...": the name may hold anything, parentheses
  // and spaces included, so the fields are counted after its last ')'.
  const char* rest = strrchr(text, ')');
  if (rest == nullptr || rest[1] != ' ' || rest[2] == '\0') return a;
  a.state = rest[2];
  // Fields 3 (the state) to 15 (stime), each followed by one space.
  const char* p = rest + 2;
  uint64_t field[16] = {};
  for (int k = 3; k <= 15; ++k) {
    if (k > 3) {
      char* end = nullptr;
      field[k] = strtoull(p, &end, 10);
      if (end == p) return ProcessActivity{};
      p = end;
    } else {
      ++p;
    }
    if (*p != ' ') return ProcessActivity{};
    ++p;
  }
  a.cpu_ticks = field[14] + field[15];
  a.known = true;
  return a;
}

ProgressWatch::ProgressWatch(pid_t pid) : pid_(pid), last_(ReadProcessActivity(pid)) {}

bool ProgressWatch::Moved() {
  const ProcessActivity now = ReadProcessActivity(pid_);
  if (!now.known) {
    // Gone, or /proc cannot tell: a process that is gone does not move; one
    // that /proc does not show is taken to.
    return !(pid_ > 0 && kill(pid_, 0) != 0 && errno == ESRCH);
  }
  const bool moved =
      now.state == 'R' || now.state == 'D' || (last_.known && now.cpu_ticks != last_.cpu_ticks);
  last_ = now;
  return moved && now.state != 'Z' && now.state != 'X';
}
