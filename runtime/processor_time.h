// How much of a process's time went to processors: the time it ran and the
// time it waited, runnable, for a processor (/proc/<pid>/schedstat). What is
// left of its real time it spent asleep: waiting for a peer, a pipe or a
// disk. So a process can tell a child that waits for the network from one
// that a busy machine does not let run. And how much of such a wait the CPU
// quota of the process's control groups caused (the kernel counts the time
// a quota holds a runnable process back as a wait for a processor too): a
// limit set for that process, not the load of the machine.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// What /proc/<pid>/schedstat shows of a process. Time the process waits for
// a processor now (runnable since it last ran) is counted only once it gets
// one.
struct ProcessorTime {
  bool known = false;     // false: no such process, or the kernel does not tell
  int64_t ran_ns = 0;     // on a processor
  int64_t waited_ns = 0;  // runnable, waiting for a processor
};

// Reads the processor time of the process pid (any process this one may look
// at).
ProcessorTime ReadProcessorTime(pid_t pid);
// Reads the processor time of the calling thread (it runs now: its waits so
// far are counted).
ProcessorTime ReadOwnProcessorTime(void);

// What the CPU bandwidth control shows of the control groups of a process:
// the group the process is in, in the hierarchy that has the cpu controller
// (cgroup v1 "cpu", else v2), and the time the quotas of that group and of
// every group above it have held their processes back (their cpu.stat:
// "throttled_time" of v1, "throttled_usec" of v2), summed. That sum counts
// each processor on which a group was held back, so it may exceed the time
// the process itself was held back; only its growth while the process stays
// in one group means anything, and that only up to the process's own wait
// for a processor over the same time.
struct QuotaThrottle {
  bool known = false;  // false: no such process, no cpu hierarchy mounted, or its files cannot be read
  std::string group;   // the hierarchy and the group's path in it, to tell a move
  int64_t throttled_ns = 0;
};

// Reads the quota throttling of the process pid (any process this one may
// look at), through the hierarchy's mount that /proc/self/mountinfo shows.
QuotaThrottle ReadQuotaThrottle(pid_t pid);
