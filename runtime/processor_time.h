// How much of a process's time went to processors: the time it ran and the
// time it waited, runnable, for a processor (/proc/<pid>/schedstat). What is
// left of its real time it spent asleep: waiting for a peer, a pipe or a
// disk. So a process can tell a child that waits for the network from one
// that a busy machine does not let run.
#pragma once

#include <sys/types.h>

#include <cstdint>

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
