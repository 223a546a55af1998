// Whether another process moves on: the sign a process that waits for
// another one (a daemon for its successor, the successor for its
// predecessor) counts its patience from, so that a wait on a busy machine
// does not run out while the other process is merely slow, and a process
// that hangs still does not hold the waiter for ever. And where the other
// process stands: whether it waits for connections on a listening socket
// the two share, a step that tells what it will not do before it.
#pragma once

#include <sys/types.h>

#include <cstdint>

// What /proc/<pid>/stat and /proc/<pid>/schedstat show of a process: its
// state letter, the CPU time it has used (user and system, in clock ticks)
// and the time it has waited for a processor (runnable, not running).
struct ProcessActivity {
  bool known = false;  // false: no such process, or /proc cannot tell
  char state = 0;      // 'R' runs or waits for a processor, 'D' waits for a disk, 'S' sleeps...
  uint64_t cpu_ticks = 0;
  int64_t processor_wait_ns = -1;  // -1 where /proc cannot tell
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
  // The milliseconds the process has waited for a processor between the
  // start of the watch and the last look (Moved): time in which a busy
  // machine, not the process, held it back. 0 where /proc cannot tell.
  int64_t ProcessorWaitMs() const;

 private:
  pid_t pid_;
  ProcessActivity first_;
  ProcessActivity last_;
};

// Whether the process pid is blocked, as /proc shows it now, in a wait for
// connections on `listener`, a listening socket of this process that the
// other one holds too (inherited or passed on; the same socket, under any
// descriptor number): in poll, ppoll, select, pselect6 or an epoll wait
// whose descriptors include it for reading, or in accept or accept4 on it.
// False when the process runs or waits for anything else, and where /proc
// cannot tell: no procfs, a process this one may not trace (the system call
// and the memory of another process are shown only to a process that may),
// a process of another system-call numbering. The process need not be a
// child of the caller.
bool WaitsForConnectionsOn(pid_t pid, int listener);
