// Running a helper program as a child and waiting for it: the runtime's
// configured commands, du and the catalog utilities.
//
// While it waits, SIGINT and SIGQUIT are ignored and SIGCHLD has its default
// action in the caller, as system(3) does; the dispositions are restored
// before it returns. Not thread-safe (the programs are single-threaded).
#pragma once

#include <cstddef>
#include <string>

namespace childrun {

// Where the child's standard output goes.
struct Output {
  int fd = -1;                    // a descriptor of the caller's (-1: inherited)
  std::string* text = nullptr;    // or read through a pipe into this text...
  size_t max_text = 64 * 1024;    // ...keeping at most this many bytes
};

// Starts path (absolute) with argv and envp, its standard input on in_fd
// (-1: /dev/null), its standard output as given and its standard error on
// err_fd (-1: inherited; -2: /dev/null). The child gets
// an empty signal mask and default SIGINT/SIGQUIT; descriptors the runtime
// opened are close-on-exec and so not passed on. Waits for the child and
// returns its raw wait status, or -1 (errno set) when it could not be started
// or waited for.
int Run(const char* path, char* const argv[], char* const envp[], const Output& out, int err_fd,
        int in_fd = -1);

}  // namespace childrun
