// Running a helper program as a child: its standard input and output, and
// the wait procedure its waits go through.
#include "runtime/childrun.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include "runtime/fd.h"
#include "runtime/process.h"
#include "tests/support/tmpdir.h"

extern char** environ;

namespace {

TEST(ChildRun, StandardInputIsNullUnlessOneIsHanded) {
  zqtest::TempDir dir;
  std::string path = dir.file("in");
  ASSERT_TRUE(zqtest::WriteFile(path, "script line\n"));
  char arg0[] = "cat";
  char* argv[] = {arg0, nullptr};

  std::string text;
  childrun::Output out;
  out.text = &text;
  int status = childrun::Run("/bin/cat", argv, environ, out, -1);
  EXPECT_EQ(WaitStatusCode(status), 0);
  EXPECT_EQ(text, "");

  UniqueFd in(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(in);
  status = childrun::Run("/bin/cat", argv, environ, out, -1, in.get());
  EXPECT_EQ(WaitStatusCode(status), 0);
  EXPECT_EQ(text, "script line\n");
}

// In a forked child: makes descriptors 40, 60 and 1000 without
// close-on-exec, marks from 50 up, and ends with a status whose bits tell
// what went wrong: 1 descriptor 40 was marked, 2 or 4 descriptor 60 or 1000
// is not marked or closed, 8 a standard descriptor was marked, 16 the set-up
// failed. With refuse_close_range the kernel refuses close_range(2) as an
// older kernel would (ENOSYS), through a seccomp filter.
[[noreturn]] void MarkInChild(bool refuse_close_range) {
  const int fd = open("/dev/null", O_RDONLY);
  if (fd < 0 || dup2(fd, 40) != 40 || dup2(fd, 60) != 60 || dup2(fd, 1000) != 1000) _exit(16);
  if (refuse_close_range) {
#if defined(__x86_64__) && defined(SYS_close_range)
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0 ||
        syscall(SYS_close_range, 5000u, 5000u, 0u) == 0 || errno != ENOSYS)
      _exit(16);
#else
    _exit(0);
#endif
  }
  childrun::CloseOnExecFrom(50);
  int bad = 0;
  if (fcntl(40, F_GETFD) != 0) bad |= 1;
  if (fcntl(60, F_GETFD) != FD_CLOEXEC) bad |= 2;
  if (fcntl(1000, F_GETFD) != FD_CLOEXEC) bad |= 4;
  for (int standard = 0; standard < 3; ++standard)
    if (fcntl(standard, F_GETFD) > 0) bad |= 8;
  _exit(bad);
}

// The descriptors from the lowest up are marked close-on-exec, high ones
// too, and stay open; those below are left alone. Also where the kernel
// refuses close_range(2).
TEST(ChildRun, CloseOnExecFromMarksEveryDescriptorFromTheLowestUp) {
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "close_range refused" : "close_range");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) MarkInChild(refuse);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WaitStatusCode(status), 0);
  }
}

}  // namespace

// The waits for a child go through the wait procedure in force: while a
// program runs, the procedure is called again and again (never with a time
// beyond its slice, and woken at the child's end), both for the child's
// output and for its end; the command's results are those of a plain wait.
// A time-out gives 0 and leaves the child to a later wait.
int g_polls = 0;
int64_t g_longest_ms = 0;
int CountingPoll(pollfd* fds, nfds_t count, int64_t ms) {
  ++g_polls;
  g_longest_ms = std::max(g_longest_ms, ms);
  return poll(fds, count, static_cast<int>(ms));
}

TEST(ChildRun, WaitsGoThroughTheWaitProcedure) {
  ASSERT_EQ(childrun::SetWaitPoll(CountingPoll), nullptr);
  char sh[] = "sh";
  char dash_c[] = "-c";
  char script[] = "sleep 0.3; echo done; exit 3";
  char* argv[] = {sh, dash_c, script, nullptr};
  std::string text;
  childrun::Output out;
  out.text = &text;
  int status = childrun::Run("/bin/sh", argv, environ, out, -1);
  EXPECT_EQ(WaitStatusCode(status), 3);
  EXPECT_EQ(text, "done\n");
  EXPECT_GE(g_polls, 2) << "the output and the end";

  g_polls = 0;
  childrun::Output to_null;
  status = childrun::Run("/bin/sh", argv, environ, to_null, -2);
  EXPECT_EQ(WaitStatusCode(status), 3);
  EXPECT_GE(g_polls, 1);

  char slow[] = "sleep 0.5";
  char* slow_argv[] = {sh, dash_c, slow, nullptr};
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execv("/bin/sh", slow_argv);
    _exit(127);
  }
  g_polls = 0;
  g_longest_ms = 0;
  int wait_status = 0;
  EXPECT_EQ(childrun::WaitChild(pid, &wait_status, 50), 0);
  EXPECT_GE(g_polls, 1);
  EXPECT_LE(g_longest_ms, 50);
  EXPECT_EQ(childrun::WaitChild(pid, &wait_status, -1), pid);
  EXPECT_EQ(WaitStatusCode(wait_status), 0);
  EXPECT_EQ(childrun::WaitChild(pid, &wait_status, -1), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(childrun::SetWaitPoll(nullptr), CountingPoll);
}

// A step run in a copy of the program: what it writes comes back when it
// ends within the time; one that runs over is killed and reaped (no child
// is left) and gives 0 with what came so far; a signal handler of the caller
// does not run in the copy (the signal takes its default action there); and
// output beyond the most wanted is dropped.
void HandleUsr1(int) {}

TEST(ChildRun, CallInChildBoundsTheStep) {
  std::string text;
  EXPECT_EQ(childrun::CallInChild([](int fd) { WriteAll(fd, "answer"); }, &text, 100, 5000), 1);
  EXPECT_EQ(text, "answer");

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(childrun::CallInChild(
                [](int fd) {
                  WriteAll(fd, "part");
                  sleep(30);
                },
                &text, 100, 300),
            0);
  // Far above the step's 300 ms on a busy machine, below the child's 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(text, "part");
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  struct sigaction handler {};
  handler.sa_handler = HandleUsr1;
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGUSR1, &handler, &before), 0);
  EXPECT_EQ(childrun::CallInChild(
                [](int fd) {
                  raise(SIGUSR1);
                  WriteAll(fd, "the caller's handler ran");
                },
                &text, 100, 5000),
            1);
  sigaction(SIGUSR1, &before, nullptr);
  EXPECT_EQ(text, "");

  EXPECT_EQ(childrun::CallInChild([](int fd) { WriteAll(fd, std::string(10000, 'x')); }, &text, 10, 5000), 1);
  EXPECT_EQ(text, std::string(10, 'x'));
}

// A wait begun by the wait procedure itself (a step of its own that waits
// for a child) polls plainly: the procedure is not entered again.
int g_depth = 0;
int g_most_depth = 0;
int NestingPoll(pollfd* fds, nfds_t count, int64_t ms) {
  g_most_depth = std::max(g_most_depth, ++g_depth);
  std::string text;
  childrun::CallInChild([](int fd) { WriteAll(fd, "inner"); }, &text, 100, 5000);
  const int r = poll(fds, count, static_cast<int>(ms));
  --g_depth;
  return r;
}

TEST(ChildRun, WaitOfTheWaitProcedurePollsPlainly) {
  childrun::SetWaitPoll(NestingPoll);
  std::string text;
  EXPECT_EQ(childrun::CallInChild([](int fd) { WriteAll(fd, "outer"); }, &text, 100, 5000), 1);
  childrun::SetWaitPoll(nullptr);
  EXPECT_EQ(text, "outer");
  EXPECT_EQ(g_most_depth, 1);
}
