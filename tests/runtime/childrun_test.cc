// Running a helper program as a child: its standard input and output, and
// the wait procedure its waits go through.
#include "runtime/childrun.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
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
