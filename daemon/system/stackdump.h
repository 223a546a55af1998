// The crash stack dump: SIGUSR1, SIGSEGV and SIGBUS run a debugger command
// against the own process and copy its output into the log.
//
// The command line is "<dump command> <program path> <pid> >> <temporary
// file>", run through /bin/sh; the temporary file ("/tmp/stack_XXXXXX") is
// copied line by line into the log at level 0 and removed, also by a stop
// signal that ends the program while the command runs (runtime/temp_names.h).
// After SIGUSR1 the program goes on; SIGSEGV and SIGBUS end it by their
// default action through EndBySignal (runtime/process.h), which first
// removes the names the process holds (a command's log and its folder, a
// queued job's include list).
//
// The handler is async-signal-safe: it uses only system calls (_Fork,
// execve, waitpid, open, read, write, unlink, sigaction, sigprocmask, raise)
// and formats its texts itself into fixed buffers. Its log lines have the
// logger's full form ("<time stamp> : [LOG0] <text>") and are written
// straight to the descriptor of the current log stream (standard error when
// no log is open, nothing at log level 200). Their time stamp uses the local
// time offset taken when the handler was installed.
#pragma once

// The dump command when the configuration names none: a batch debugger that
// prints the stack of the process it attaches to.
extern const char kDefaultStackDumpCmd[];

// Remembers the program path (at most 1023 characters) and the dump command
// (NULL or empty: kDefaultStackDumpCmd; at most 511 characters) and installs
// DumpStackOnSignal for SIGUSR1, SIGSEGV and SIGBUS. 0, or -1 (logged) when a
// text is too long or a handler cannot be installed. Call it again to change
// the texts.
int InstallStackDump(const char* program_path, const char* dump_command);

// The signal handler (see above).
void DumpStackOnSignal(int signo);
