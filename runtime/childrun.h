// Running a helper program as a child and waiting for it: the runtime's
// configured commands, du and the catalog utilities; and a step of this
// program's own that may block (a name look-up) run in a copy of it.
//
// While it waits, SIGINT and SIGQUIT are ignored and SIGCHLD has its default
// action in the caller, as system(3) does; the dispositions are restored
// before it returns. Not thread-safe (the programs are single-threaded).
//
// Every wait for a child goes through one poll procedure (WaitPoll), which a
// program that must tend a descriptor of its own while it waits (a daemon's
// listener) replaces with its own (SetWaitPoll).
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "runtime/fd.h"

namespace childrun {

// A poll(2) over the descriptors for up to ms milliseconds (0 or more): the
// number of descriptors with events (revents set), 0 at the time-out, -1 on
// failure with errno set (EINTR when a signal ended the wait early).
typedef int (*WaitPollProc)(pollfd* fds, nfds_t count, int64_t ms);
// Sets the procedure that the waits of this runtime poll through (NULL: a
// plain poll); returns the previous one. The procedure stays in force until
// it is replaced.
WaitPollProc SetWaitPoll(WaitPollProc proc);
// Polls through the procedure in force; a wait begun from within that
// procedure (a step of its own that waits) polls plainly.
int WaitPoll(pollfd* fds, nfds_t count, int64_t ms);

// A descriptor (close-on-exec, owned by the caller) that becomes readable
// when the process ends (any process, not only a child of the caller: a
// zombie counts as ended); -1 with errno set where the kernel has none
// (ENOSYS) or the process is gone (ESRCH).
int OpenProcessFd(pid_t pid);

// Waits up to ms milliseconds (negative: without limit) for the child pid to
// end, polling through WaitPoll (woken at the child's end by a process
// descriptor; in short steps where the kernel has none), and reaps it.
// Returns pid with *status set to its wait status, 0 when the time passed
// first, or -1 when the wait failed (errno set; ECHILD when pid is no child).
pid_t WaitChild(pid_t pid, int* status, int64_t ms);

// Runs work in a forked copy of this process, for a step that may block for
// longer than the caller can wait (a name look-up). The copy holds no
// descriptor of the caller's but 0 to 2 and the write end of a pipe, which
// work gets (what it writes there is the result); its signal handlers are
// reset to the default and its signal mask emptied; it ends with _exit(0)
// after work (no exit handler, no stdio buffer flushed), and at once when the
// caller ends. The wait for it goes through WaitPoll. Returns 1 when work
// ended within ms milliseconds, with *text what it wrote (at most max bytes;
// the rest is read and dropped); 0 when the time passed first (the copy is
// killed and reaped, *text holds what came); -1 when it could not be started
// (errno set).
int CallInChild(const std::function<void(int out_fd)>& work, std::string* text, size_t max, int64_t ms);

// A step run in a copy of this process as CallInChild runs it, but not
// waited for, so that several can be on their way at once: the caller polls
// fd() and gathers what the copy wrote (Gather) as it comes. The copy is
// killed and reaped when the object goes (or at Stop), unless it was reaped
// already. Not copyable.
class ChildCall {
 public:
  ChildCall() = default;
  ~ChildCall() { Stop(); }
  ChildCall(const ChildCall&) = delete;
  ChildCall& operator=(const ChildCall&) = delete;

  // Starts work in a copy, keeping at most max bytes of what it writes.
  // False (errno set) when the copy could not be started.
  bool Start(const std::function<void(int out_fd)>& work, size_t max);
  // The descriptor that becomes readable when the copy writes or ends
  // (close-on-exec, owned by the object); -1 once its end was read, or when
  // none was started.
  int fd() const { return out_.get(); }
  // The copy's process id until it is reaped (Stop); -1 when none was
  // started.
  pid_t pid() const { return pid_; }
  // Reads what the copy has written, without waiting. True once the copy has
  // closed its end: what it wrote is whole (text()).
  bool Gather();
  // What the copy wrote so far (at most max bytes; the rest is read and
  // dropped).
  const std::string& text() const { return text_; }
  // Kills the copy (unless it was reaped already) and reaps it.
  void Stop();

 private:
  pid_t pid_ = -1;
  UniqueFd out_;
  std::string text_;
  size_t max_ = 0;
};

// In a child about to execute a program (after fork): marks every
// descriptor from lowest up close-on-exec, so that none of the caller's
// reaches the program, whatever its number; they stay open until the exec.
// One close_range(2) call where the kernel has it (Linux 5.11), else the
// descriptors that /proc/self/fd lists, else each number up to the
// descriptor limit (at most 2^20). Fit for the child of a fork of a
// single-threaded program (the /proc walk allocates).
void CloseOnExecFrom(int lowest);

// Where the child's standard output goes.
struct Output {
  int fd = -1;                  // a descriptor of the caller's (-1: inherited)
  std::string* text = nullptr;  // or read through a pipe into this text...
  size_t max_text = 64 * 1024;  // ...keeping at most this many bytes
};

// Starts path (absolute) with argv and envp, its standard input on in_fd
// (-1: /dev/null), its standard output as given and its standard error on
// err_fd (-1: inherited; -2: /dev/null). The child gets
// an empty signal mask and default SIGINT/SIGQUIT; descriptors the runtime
// opened are close-on-exec and so not passed on. Waits for the child and
// returns its raw wait status, or -1 (errno set) when it could not be started
// or waited for. The waits (for its output and for its end) go through
// WaitPoll.
int Run(const char* path, char* const argv[], char* const envp[], const Output& out, int err_fd,
        int in_fd = -1);

}  // namespace childrun
