// Files the console writes at fixed names in /tmp ("/tmp/netset",
// "/tmp/netset1", "/tmp/driveinfo", "/tmp/HardwareInfo", "/tmp/NetworkInfo"),
// where another user of the machine may have put something first.
//
// Each file is made anew (CreateFresh: whatever stands at the name is
// removed, then the file is created with O_EXCL|O_NOFOLLOW), so a planted
// link, FIFO or file is never opened or written through. Programs write it
// through their standard output, never through a shell redirection of the
// name. It is read back only while the name still names the file made: the
// same device and inode, a regular file, not a link.
#pragma once

#include <string>

#include "runtime/fd.h"

// Makes the file anew (mode 0644) and returns it open for reading and
// writing, owned by the caller; invalid (logged with console_log_errno)
// when it cannot be made.
UniqueFd MakeTmpFile(const char* path);

// Runs the command line through /bin/sh with its standard output on fd, at
// the descriptor's offset (so after what an earlier command wrote there);
// standard error is inherited. The raw wait status, or -1 when it could not
// be run.
int RunToFile(const std::string& command, int fd);

// Makes the file anew and runs the command into it. The raw wait status, or
// -1 when the file could not be made or the command not run. *kept (when
// given) receives the open file, else it is closed.
int RunIntoFile(const std::string& command, const char* path, UniqueFd* kept = nullptr);

// Pages the file with "more <path>" with the screen suspended
// (RunShellCommand) when path still names the file open on fd (NamesFile);
// otherwise
// logs and runs nothing. The pager's exit status, or -1.
int PageTmpFile(const char* path, int fd);
