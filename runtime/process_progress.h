// Whether another process moves on: the sign a process that waits for
// another one (a daemon for its successor, the successor for its
// predecessor) counts its patience from, so that a wait on a busy machine
// does not run out while the other process is merely slow, and a process
// that hangs still does not hold the waiter for ever (Patience). And where
// the other process stands: whether it waits for connections on a
// listening socket the two share, a step that tells what it will not do
// before it.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "runtime/processor_time.h"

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
  // start of the watch and the last look (Moved), less the time the CPU
  // quotas of its control groups held it back meanwhile (ReadQuotaThrottle:
  // a limit set for the process, not the machine's load): time in which a
  // busy machine, not the process, held it back. 0 where /proc cannot tell.
  // The quotas' part is taken from their throttled time while the process
  // stays in one group, at most its wait over the same time; where the
  // quotas cannot be read, the whole wait counts.
  int64_t ProcessorWaitMs() const;

 private:
  pid_t pid_;
  ProcessActivity last_;
  // The quota throttling at the start of the process's stay in its group
  // (or of the watch), its wait for a processor then, and the wait for a
  // busy machine counted before that stay.
  QuotaThrottle stay_quota_;
  int64_t stay_wait_ns_ = -1;
  int64_t counted_before_stay_ns_ = 0;
  int64_t load_wait_ns_ = 0;
};

// How long a process waits for another one (other), the three bounds of
// the wait: it runs out idle_ms milliseconds after the last sign that the
// other one moved on (ProgressWatch::Moved), so that one that stopped is
// not waited for; at the most most_ms of the other one's own time from the
// start of the wait (or its latest renewal): the time it waited for a
// processor of a busy machine does not count (ProgressWatch::
// ProcessorWaitMs), the time it ran or its CPU quota held it back does, so
// that one that hangs or spins is not waited for long however busy the
// machine; and, whatever /proc shows, at the most real_most_ms of real time
// from the start (or renewal), so that no wait lasts for ever, not even for
// a process that a busy machine never lets run. Times are milliseconds of
// one monotonic clock, given by the caller. Holds nothing open.
class Patience {
 public:
  Patience(pid_t other, int64_t idle_ms, int64_t most_ms, int64_t real_most_ms, int64_t now);
  // The milliseconds left at now (0 or less: the patience has run out),
  // after a look at the other process.
  int64_t Left(int64_t now);
  // Begins the wait anew at now (all three bounds).
  void Renew(int64_t now);

 private:
  ProgressWatch progress_;
  int64_t idle_ms_;
  int64_t most_ms_;
  int64_t real_most_ms_;
  int64_t since_;                // the wait began, or was last renewed
  int64_t last_sign_;            // the other process was last seen moving on
  int64_t held_back_since_ = 0;  // its wait for a busy machine at since_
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
