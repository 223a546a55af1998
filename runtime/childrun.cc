// Running a helper program as a child: posix_spawn with the descriptors set
// up, then a wait that leaves the terminal's signals to the child and polls
// through the program's wait procedure. And a step of the program's own run
// in a copy of it, waited for with a time limit.
#include "runtime/childrun.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "runtime/fd.h"

namespace childrun {
namespace {

WaitPollProc g_wait_poll = nullptr;
// A wait of the wait procedure's own polls plainly (WaitPoll).
bool g_in_wait_poll = false;

// One poll of a wait without a limit, after which the wait looks again.
constexpr int64_t kWaitSliceMs = 60 * 1000;
// The steps of a wait for a child where the kernel gives no process
// descriptor.
constexpr int64_t kNoPidfdStepMs = 20;

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int PlainPoll(pollfd* fds, nfds_t count, int64_t ms) {
  return poll(fds, count, static_cast<int>(std::clamp<int64_t>(ms, 0, INT_MAX)));
}

// Ignores SIGINT and SIGQUIT and sets SIGCHLD to its default while alive.
class WaitSignals {
 public:
  WaitSignals() {
    struct sigaction ign = {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    struct sigaction dfl = ign;
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGINT, &ign, &old_int_);
    sigaction(SIGQUIT, &ign, &old_quit_);
    sigaction(SIGCHLD, &dfl, &old_chld_);
  }
  ~WaitSignals() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGQUIT, &old_quit_, nullptr);
    sigaction(SIGCHLD, &old_chld_, nullptr);
  }
  WaitSignals(const WaitSignals&) = delete;
  WaitSignals& operator=(const WaitSignals&) = delete;

 private:
  struct sigaction old_int_, old_quit_, old_chld_;
};

class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&fa_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&fa_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &fa_; }
  bool ok() const { return ok_; }

 private:
  posix_spawn_file_actions_t fa_;
  bool ok_;
};

class Attributes {
 public:
  Attributes() {
    ok_ = posix_spawnattr_init(&attr_) == 0;
    if (!ok_) return;
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    sigaddset(&defaults, SIGPIPE);
    ok_ = posix_spawnattr_setsigmask(&attr_, &empty) == 0 &&
          posix_spawnattr_setsigdefault(&attr_, &defaults) == 0 &&
          posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  }
  ~Attributes() { posix_spawnattr_destroy(&attr_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  posix_spawnattr_t* get() { return &attr_; }
  bool ok() const { return ok_; }

 private:
  posix_spawnattr_t attr_;
  bool ok_;
};

int Fail(int err) {
  errno = err;
  return -1;
}

// The descriptor on which the copy of CallInChild writes its result.
constexpr int kChildOutFd = 3;

// In the copy of CallInChild, before its work: it ends when the caller
// (parent) ends, its signal handlers are the default (none of the caller's
// runs in it; what the caller ignores stays ignored), and it keeps no
// descriptor of the caller's but 0 to 2 and out, which becomes kChildOutFd.
// Signals are blocked on entry and unblocked at the end.
void PrepareCopy(pid_t parent, int out) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(0);
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction now {};
    if (sigaction(s, nullptr, &now) != 0) continue;
    if ((now.sa_flags & SA_SIGINFO) == 0 && (now.sa_handler == SIG_DFL || now.sa_handler == SIG_IGN))
      continue;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(s, &dfl, nullptr);
  }
  if (out != kChildOutFd && dup2(out, kChildOutFd) != kChildOutFd) _exit(0);
#ifdef SYS_close_range
  const bool closed = syscall(SYS_close_range, kChildOutFd + 1, ~0U, 0) == 0;
#else
  const bool closed = false;
#endif
  if (!closed) {
    rlimit limit{};
    const int most = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                         ? static_cast<int>(limit.rlim_cur)
                         : 65536;
    for (int fd = kChildOutFd + 1; fd < most; ++fd) close(fd);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

int OpenProcessFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

void CloseOnExecFrom(int lowest) {
  if (lowest < 0) lowest = 0;
#ifdef SYS_close_range
  constexpr unsigned kCloseRangeCloexec = 1u << 2;  // CLOSE_RANGE_CLOEXEC
  if (syscall(SYS_close_range, static_cast<unsigned>(lowest), ~0U, kCloseRangeCloexec) == 0) return;
#endif
  const auto mark = [](int fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  };
  if (DirPtr dir{opendir("/proc/self/fd")}) {
    const int own = dirfd(dir.get());
    while (const dirent* e = readdir(dir.get())) {
      char* end = nullptr;
      const long fd = strtol(e->d_name, &end, 10);
      if (end != e->d_name && *end == '\0' && fd >= lowest && fd <= INT_MAX && fd != own)
        mark(static_cast<int>(fd));
    }
    return;
  }
  long most = sysconf(_SC_OPEN_MAX);
  if (most < 0 || most > (1L << 20)) most = 1L << 20;
  for (long fd = lowest; fd < most; ++fd) mark(static_cast<int>(fd));
}

WaitPollProc SetWaitPoll(WaitPollProc proc) {
  WaitPollProc previous = g_wait_poll;
  g_wait_poll = proc;
  return previous;
}

int WaitPoll(pollfd* fds, nfds_t count, int64_t ms) {
  if (g_wait_poll == nullptr || g_in_wait_poll) return PlainPoll(fds, count, ms);
  g_in_wait_poll = true;
  const int r = g_wait_poll(fds, count, ms);
  const int saved = errno;
  g_in_wait_poll = false;
  errno = saved;
  return r;
}

pid_t WaitChild(pid_t pid, int* status, int64_t ms) {
  UniqueFd pidfd(OpenProcessFd(pid));
  const int64_t deadline = ms < 0 ? -1 : NowMs() + ms;
  for (;;) {
    pid_t w = waitpid(pid, status, WNOHANG);
    if (w == pid) return pid;
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return -1;
    const int64_t left = deadline < 0 ? kWaitSliceMs : deadline - NowMs();
    if (left <= 0) return 0;
    if (!pidfd) {
      WaitPoll(nullptr, 0, std::min(left, kNoPidfdStepMs));
      continue;
    }
    pollfd p{pidfd.get(), POLLIN, 0};
    // A poll that fails for another reason than a signal is not tried again:
    // the wait goes on in steps.
    if (WaitPoll(&p, 1, std::min(left, kWaitSliceMs)) < 0 && errno != EINTR) pidfd.reset();
  }
}

bool ChildCall::Start(const std::function<void(int out_fd)>& work, size_t max) {
  Stop();
  text_.clear();
  max_ = max;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  // Gathered without waiting; the copy's writes block as usual.
  if (fcntl(read_end.get(), F_SETFL, O_NONBLOCK) != 0) return false;
  const pid_t parent = getpid();
  // No signal is taken between the fork and the copy's reset of its
  // handlers.
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  const pid_t pid = fork();
  if (pid == 0) {
    PrepareCopy(parent, write_end.get());
    work(kChildOutFd);
    _exit(0);
  }
  const int fork_error = errno;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) {
    errno = fork_error;
    return false;
  }
  pid_ = pid;
  out_ = std::move(read_end);
  return true;
}

bool ChildCall::Gather() {
  if (!out_) return pid_ > 0;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(out_.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;  // nothing more now
    if (n <= 0) {  // the end, or a pipe that cannot be read: what came is all there is
      out_.reset();
      return true;
    }
    const size_t room = max_ > text_.size() ? max_ - text_.size() : 0;
    text_.append(buf, std::min(static_cast<size_t>(n), room));
  }
}

void ChildCall::Stop() {
  out_.reset();
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

int CallInChild(const std::function<void(int out_fd)>& work, std::string* text, size_t max, int64_t ms) {
  text->clear();
  ChildCall call;
  if (!call.Start(work, max)) return -1;
  // The result is whole once the copy has closed its end of the pipe.
  const int64_t deadline = NowMs() + std::max<int64_t>(ms, 0);
  bool ended = false;
  for (int64_t left = deadline - NowMs(); left > 0 && !ended; left = deadline - NowMs()) {
    pollfd p{call.fd(), POLLIN, 0};
    const int ready = WaitPoll(&p, 1, left);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) ended = call.Gather();
  }
  *text = call.text();
  call.Stop();
  return ended ? 1 : 0;
}

int Run(const char* path, char* const argv[], char* const envp[], const Output& out, int err_fd, int in_fd) {
  FileActions actions;
  Attributes attrs;
  if (!actions.ok() || !attrs.ok()) return Fail(ENOMEM);

  // Configured commands and du are not interactive: their standard input is
  // /dev/null unless the caller hands one, never the caller's own (a
  // daemon's may be its connection).
  if (in_fd >= 0) {
    if (posix_spawn_file_actions_adddup2(actions.get(), in_fd, STDIN_FILENO) != 0) return Fail(ENOMEM);
  } else if (posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0) {
    return Fail(ENOMEM);
  }

  UniqueFd read_end, write_end;
  if (out.text != nullptr) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    if (posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO) != 0)
      return Fail(ENOMEM);
  } else if (out.fd >= 0) {
    if (posix_spawn_file_actions_adddup2(actions.get(), out.fd, STDOUT_FILENO) != 0) return Fail(ENOMEM);
  }
  if (err_fd >= 0) {
    if (posix_spawn_file_actions_adddup2(actions.get(), err_fd, STDERR_FILENO) != 0) return Fail(ENOMEM);
  } else if (err_fd == -2) {
    if (posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0) != 0)
      return Fail(ENOMEM);
  }

  WaitSignals signals;
  pid_t pid;
  int rc = posix_spawn(&pid, path, actions.get(), attrs.get(), argv, envp);
  if (rc != 0) return Fail(rc);
  write_end.reset();

  if (out.text != nullptr) {
    char buf[4096];
    for (;;) {
      pollfd p{read_end.get(), POLLIN, 0};
      const int ready = WaitPoll(&p, 1, kWaitSliceMs);
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;
      ssize_t n = read(read_end.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      size_t room = out.max_text > out.text->size() ? out.max_text - out.text->size() : 0;
      out.text->append(buf, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
    }
    read_end.reset();
  }

  int status = 0;
  return WaitChild(pid, &status, -1) == pid ? status : -1;
}

}  // namespace childrun
