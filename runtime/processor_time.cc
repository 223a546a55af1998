// The processor time of a process, as /proc/<pid>/schedstat shows it.
#include "runtime/processor_time.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "runtime/fd.h"

namespace {

// What the schedstat file at path shows.
ProcessorTime ReadSchedstat(const std::string& path) {
  ProcessorTime t;
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return t;
  // "ran waited slices\n": three decimal numbers (nanoseconds, nanoseconds,
  // a count).
  char text[96];
  const ssize_t n = ReadFull(fd.get(), text, sizeof text - 1);
  if (n <= 0) return t;
  text[n] = '\0';
  char* end = nullptr;
  errno = 0;
  const unsigned long long ran = strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != ' ') return t;
  const char* next = end + 1;
  const unsigned long long waited = strtoull(next, &end, 10);
  if (errno != 0 || end == next || *end != ' ' || ran > INT64_MAX || waited > INT64_MAX) return t;
  t.ran_ns = static_cast<int64_t>(ran);
  t.waited_ns = static_cast<int64_t>(waited);
  t.known = true;
  return t;
}

}  // namespace

ProcessorTime ReadProcessorTime(pid_t pid) {
  if (pid <= 0) return ProcessorTime{};
  return ReadSchedstat("/proc/" + std::to_string(pid) + "/schedstat");
}

ProcessorTime ReadOwnProcessorTime(void) { return ReadSchedstat("/proc/thread-self/schedstat"); }
