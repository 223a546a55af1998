// The free-space shredder: overwrites the free space of the local, writable
// file systems with a pattern byte, before a bare-metal reboot.
//
// Each selected file system is filled by a process of its own with files
// "<mount directory>/<8 characters>.shr" that are removed from the directory
// as soon as they are open; the space returns when the process closes them.
#pragma once

#include <cstdint>

#include "runtime/aplist.h"

inline constexpr int kShredCluster = 32768;  // bytes per write
inline constexpr int kShredMaxFiles = 32;    // open files per file system

// Selects the file systems from the mount table (daemon/mounttab.h) and fills
// them in parallel: a worker process forks one process per file system and
// waits for all. Returns 0 when every file system was filled and its files
// closed, -1 otherwise: nothing selected, "/" missing from the mount table
// when same_disk is set, a failed fork, or a file system that failed.
// The caller's process only waits (SIGCHLD must not be ignored).
int shredder(int pattern, int same_disk);

// The selection: every mounted file system that is not read-only (the mount
// option "ro"), has no ":" in its device (remote), is not mounted on "/proc",
// and, with same_disk, whose device begins with the same 8 characters as the
// device of "/". The 8-character rule is coarse: partitions of "/dev/sda" and
// "/dev/sdb" are told apart, but "/dev/nvme0n1p1" and "/dev/nvme1n1p1", or
// two device-mapper names, count as one disk.
// *dirs receives a new list of the mount directories (heap copies; free it
// with DestroyAP), or NULL when none was selected. Returns the number
// selected, or -1 (with *dirs NULL) when same_disk is set and "/" is not in
// the mount table or memory runs out.
int shredder_select(int same_disk, APLIST* dirs);

// What one file-system fill did.
struct ShredCount {
  uint64_t clusters = 0;  // successful writes
  int files = 0;          // files opened
};

// The work of one file-system process, in the calling process: target is the
// number of free clusters (fs_free_bytes(directory, 32768)). A target of 0 or
// less writes until the file system refuses; otherwise the target becomes
// (target - 1) x 0.9963 and one cluster is written per step while it is above
// 0. A write refused with EFBIG (or SIGXFSZ) or while the target is still
// above 0 goes on in a new file; at most kShredMaxFiles files are open, and a
// fill that would need another one ends there as done. Installs on_sigxfsz
// for its duration. count (when not NULL) receives what was done. Returns 0,
// or -1 when a file could not be created.
int shred_filesystem(const char* directory, int pattern, double target, ShredCount* count);

// The SIGXFSZ handler of the file-system processes: notes the signal (the
// current file reached the file-size limit); the fill logs it and goes on
// with a new file.
void on_sigxfsz(int signo);
