// Whether another process moves on: the sign a process that waits for
// another one (a daemon for its successor, the successor for its
// predecessor) counts its patience from, so that a wait on a busy machine
// does not run out while the other process is merely slow, and a process
// that hangs still does not hold the waiter for ever.
#pragma once

#include <sys/types.h>

#include <cstdint>

// What /proc/<pid>/stat shows of a process: its state letter and the CPU
// time it has used (user and system, in clock ticks).
struct ProcessActivity {
  bool known = false;  // false: no such process, or /proc cannot tell
  char state = 0;      // 'R' runs or waits for a processor, 'D' waits for a disk, 'S' sleeps...
  uint64_t cpu_ticks = 0;
};

// Reads the activity of the process pid (any process this one may look at).
ProcessActivity ReadProcessActivity(pid_t pid);

// Watches a process for signs that it moves on. Holds nothing open; the
// process need not be a child of the caller.
class ProgressWatch {
 public:
  // Starts watching pid (<= 0: a process that cannot be told about); the
  // first look counts from now.
  explicit ProgressWatch(pid_t pid);
  // Whether the process has moved on since the last look (or since the
  // watch began): it used CPU time, or it runs, waits for a processor or
  // waits for a disk now. True where /proc cannot tell (no procfs, the pid
  // unknown), so that a waiter falls back to the bound of its wait; false
  // once the process has ended (a zombie or gone).
  bool Moved();

 private:
  pid_t pid_;
  ProcessActivity last_;
};
