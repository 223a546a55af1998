// zq-test-nsrun
// The signs that another process moves on: a process that uses CPU time or
// runs shows them, one that sleeps stops showing them, one that ended shows
// none, and where /proc cannot tell, the waiter is told that it moves (so
// that it falls back to the bound of its wait); the time it waits for a
// processor is counted, the time a CPU quota holds it back is not. The
// patience of a wait for such a process runs out in real time too, for a
// process that a busy machine never lets run. And whether a process waits
// for connections on a listener it shares with this one, in each of the
// calls such a wait takes. (In private namespaces: the quota's control group
// is made through a private mount.)
#include "runtime/process_progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "runtime/fd.h"
#include "runtime/processor_time.h"
#include "tests/support/cpu_quota.h"
#include "tests/support/wait.h"

namespace zqtest {
namespace {

// A child that spins until it is killed (on the processor `cpu` alone,
// when one is given; with `yielding`, at the nicest priority, 19), or sleeps
// until its pipe ends.
class Sibling {
 public:
  explicit Sibling(bool spin, int cpu = -1, bool yielding = false) {
    int ends[2];
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(ends[1]);
      if (cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(1);
      }
      if (yielding && setpriority(PRIO_PROCESS, 0, 19) != 0) _exit(1);
      if (spin) {
        for (;;) getppid();
      }
      char c;
      while (read(ends[0], &c, 1) < 0) {
      }
      _exit(0);
    }
    close(ends[0]);
    hold_.reset(ends[1]);
  }
  ~Sibling() { End(); }
  Sibling(const Sibling&) = delete;
  Sibling& operator=(const Sibling&) = delete;
  pid_t pid() const { return pid_; }
  // Kills the child, and reaps it unless `zombie`.
  void End(bool zombie = false) {
    if (pid_ <= 0 || ended_) return;
    kill(pid_, SIGKILL);
    if (zombie) {
      siginfo_t info{};
      waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
      return;
    }
    waitpid(pid_, nullptr, 0);
    ended_ = true;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  UniqueFd hold_;
};

TEST(ProcessProgress, ReadsTheStateAndTheCpuTimeOfAProcess) {
  const ProcessActivity self = ReadProcessActivity(getpid());
  ASSERT_TRUE(self.known);
  EXPECT_EQ(self.state, 'R');  // it reads its own /proc entry
  Sibling spinner(true);
  EXPECT_TRUE(WaitUntil([&] { return ReadProcessActivity(spinner.pid()).cpu_ticks > 0; }));
  EXPECT_FALSE(ReadProcessActivity(0).known);
  EXPECT_FALSE(ReadProcessActivity(-1).known);
}

TEST(ProcessProgress, ASpinningProcessMovesOnAndASleepingOneStops) {
  Sibling spinner(true);
  ProgressWatch spinning(spinner.pid());
  // Every look finds it running, or waiting for a processor on a busy
  // machine, or its CPU time grown.
  for (int k = 0; k < 20; ++k) {
    EXPECT_TRUE(spinning.Moved()) << "look " << k;
    usleep(20000);
  }
  Sibling sleeper(false);
  ProgressWatch sleeping(sleeper.pid());
  // Once it sleeps in its read, it shows no sign; two looks in a row (the
  // first may still see the CPU time of its start).
  EXPECT_TRUE(WaitUntil([&] { return !sleeping.Moved() && !sleeping.Moved(); }));
}

TEST(ProcessProgress, AnEndedProcessDoesNotMoveAndAnUnknownOneIsTakenToMove) {
  Sibling spinner(true);
  ProgressWatch watch(spinner.pid());
  EXPECT_TRUE(watch.Moved());
  spinner.End(/*zombie=*/true);
  EXPECT_TRUE(WaitUntil([&] { return ReadProcessActivity(spinner.pid()).state == 'Z'; }));
  EXPECT_FALSE(watch.Moved()) << "a zombie";
  const pid_t gone = spinner.pid();
  spinner.End();
  EXPECT_FALSE(ProgressWatch(gone).Moved()) << "a process that is gone";
  // Where /proc cannot tell: the bound of the wait decides.
  EXPECT_TRUE(ProgressWatch(0).Moved());
}

// Two processes that spin on one processor take turns: each waits for it
// about half the time, and the watch counts that wait; a watch of a process
// that cannot be told about counts none.
TEST(ProcessProgress, TheTimeAProcessWaitsForAProcessorIsCounted) {
  if (access("/proc/self/schedstat", R_OK) != 0) GTEST_SKIP() << "no /proc/PID/schedstat on this system";
  EXPECT_GE(ReadProcessActivity(getpid()).processor_wait_ns, 0);
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &allowed)) ++cpu;
  Sibling first(true, cpu);
  Sibling second(true, cpu);
  ProgressWatch watch(first.pid());
  EXPECT_TRUE(WaitUntil([&] { return watch.Moved() && watch.ProcessorWaitMs() >= 100; }))
      << watch.ProcessorWaitMs();
  ProgressWatch unknown(0);
  unknown.Moved();
  EXPECT_EQ(unknown.ProcessorWaitMs(), 0);
}

// Milliseconds of the monotonic clock.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The first processor this process may run on.
int FirstProcessor() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
  int cpu = 0;
  while (!CPU_ISSET(cpu, &allowed)) ++cpu;
  return cpu;
}

// How long a patience for the process lasts: the milliseconds from its start
// until it runs out, looked at every 10 ms; -1 when it has not run out
// within the seconds.
int64_t PatienceLasts(pid_t pid, int64_t idle_ms, int64_t most_ms, int64_t real_most_ms, double seconds) {
  const int64_t start = NowMs();
  Patience patience(pid, idle_ms, most_ms, real_most_ms, start);
  int64_t ran_out = -1;
  WaitUntil(
      [&] {
        const int64_t now = NowMs();
        if (patience.Left(now) > 0) return false;
        ran_out = now - start;
        return true;
      },
      seconds, 10);
  return ran_out;
}

// A process that a busy machine hardly lets run (at priority 19 beside a
// spinning process on its only processor: it runs about a seventieth of the
// time, and waits, runnable, for the rest) shows a sign of moving on at
// every look, and has little time of its own: neither the patience for the
// moments between signs nor the bound of 10 seconds of its own time runs
// out for minutes. The bound of 3 seconds in real time does, and nothing
// before it.
TEST(ProcessProgress, APatienceForAProcessThatABusyMachineStarvesRunsOutInRealTime) {
  const int cpu = FirstProcessor();
  Sibling hog(true, cpu);
  Sibling starved(true, cpu, /*yielding=*/true);
  const int64_t lasted = PatienceLasts(starved.pid(), 500, 10 * 1000, 3000, kGenerousSeconds);
  ASSERT_GE(lasted, 0) << "did not run out within a minute";
  EXPECT_GE(lasted, 3000) << "ran out before the bound in real time";
}

// A process in a control group whose CPU quota lets it run a hundredth of a
// processor, spinning: most of its time the quota holds it back, which the
// kernel counts as a wait for a processor, but which is the process's own
// limit, not the machine's load. A patience of 2 seconds of its own time runs
// out after about 2 seconds, whatever the load, not after the 200 it would
// take to run 2 seconds.
TEST(ProcessProgress, TheTimeACpuQuotaHoldsAProcessBackIsItsOwn) {
  CpuQuotaGroup group(1000, 100000);
  if (!group.ok()) GTEST_SKIP() << group.why();
  Sibling spinner(true);
  ASSERT_TRUE(group.Add(spinner.pid()));
  const QuotaThrottle before = ReadQuotaThrottle(spinner.pid());
  ASSERT_TRUE(before.known) << "the group's throttling cannot be read";
  const int64_t lasted = PatienceLasts(spinner.pid(), 500, 2000, 10 * 60 * 1000, kGenerousSeconds);
  ASSERT_GE(lasted, 0) << "did not run out within a minute";
  EXPECT_GE(lasted, 2000);
  const QuotaThrottle after = ReadQuotaThrottle(spinner.pid());
  EXPECT_EQ(after.group, before.group);
  EXPECT_GT(after.throttled_ns, before.throttled_ns);
  EXPECT_GT(group.ThrottledUs(), 0);
  // Where no quota holds a process back, its throttling reads as none.
  Sibling free(true);
  const QuotaThrottle none = ReadQuotaThrottle(free.pid());
  if (none.known) {
    EXPECT_NE(none.group, before.group);
  }
  EXPECT_FALSE(ReadQuotaThrottle(0).known);
}

// A listening TCP socket on the loopback address (blocking, as a daemon's
// is until it polls).
UniqueFd Listener() {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(listen(fd.get(), 8), 0);
  return fd;
}

// What a child does once it has told its parent it is about to: its wait,
// given the listener the test asks about, another listener and the read end
// of a pipe that stays quiet.
using Wait = std::function<void(int listener, int other, int quiet)>;

// A child of this process that makes one wait (a blocking call) and stays
// in it until it is killed; the parent goes on once the child is blocked in
// it (it sleeps, after its word that it was about to make the call).
class Waiter {
 public:
  Waiter(const Wait& wait, int listener, int other) {
    int told[2];
    int quiet[2];
    EXPECT_EQ(pipe2(told, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(quiet, O_CLOEXEC), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(told[0]);
      char c = 'w';
      if (write(told[1], &c, 1) != 1) _exit(1);
      wait(listener, other, quiet[0]);
      _exit(1);
    }
    close(told[1]);
    close(quiet[0]);
    quiet_.reset(quiet[1]);
    char c = 0;
    EXPECT_EQ(read(told[0], &c, 1), 1);
    close(told[0]);
    EXPECT_TRUE(WaitUntil([&] { return ReadProcessActivity(pid_).state == 'S'; }));
  }
  ~Waiter() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  UniqueFd quiet_;
};

// Each call a wait for connections takes, on the listener (under its own
// number or another one), is told from the same calls on another socket or
// for writing, and from other waits.
TEST(ProcessProgress, AWaitForConnectionsOnTheListenerIsToldFromOtherWaits) {
  const UniqueFd listener = Listener();
  const UniqueFd other = Listener();
  auto poll_on = [](int fd, short events) {
    return [fd, events](int, int, int quiet) {
      pollfd p[2] = {{quiet, POLLIN, 0}, {fd, events, 0}};
      poll(p, 2, -1);
    };
  };
  auto select_on = [](bool for_reading) {
    return [for_reading](int listener, int, int quiet) {
      fd_set read_set, write_set;
      FD_ZERO(&read_set);
      FD_ZERO(&write_set);
      FD_SET(quiet, &read_set);
      FD_SET(listener, for_reading ? &read_set : &write_set);
      select(std::max(listener, quiet) + 1, &read_set, for_reading ? nullptr : &write_set, nullptr, nullptr);
    };
  };
  auto epoll_on = [](bool listener_too, bool with_mask) {
    return [listener_too, with_mask](int listener, int, int quiet) {
      const int epfd = epoll_create1(EPOLL_CLOEXEC);
      epoll_event e{};
      e.events = EPOLLIN;
      e.data.fd = quiet;
      epoll_ctl(epfd, EPOLL_CTL_ADD, quiet, &e);
      e.data.fd = listener;
      if (listener_too) epoll_ctl(epfd, EPOLL_CTL_ADD, listener, &e);
      epoll_event got{};
      sigset_t none;
      sigemptyset(&none);
      if (with_mask)
        epoll_pwait(epfd, &got, 1, -1, &none);
      else
        epoll_wait(epfd, &got, 1, -1);
    };
  };
  struct Case {
    const char* what;
    Wait wait;
    bool waits_for_connections;
  };
  const Case cases[] = {
      {"poll", poll_on(listener.get(), POLLIN), true},
      {"ppoll",
       [](int listener, int, int quiet) {
         pollfd p[2] = {{quiet, POLLIN, 0}, {listener, POLLIN, 0}};
         sigset_t none;
         sigemptyset(&none);
         ppoll(p, 2, nullptr, &none);
       },
       true},
      {"select", select_on(true), true},
      {"pselect",
       [](int listener, int, int) {
         fd_set read_set;
         FD_ZERO(&read_set);
         FD_SET(listener, &read_set);
         sigset_t none;
         sigemptyset(&none);
         pselect(listener + 1, &read_set, nullptr, nullptr, nullptr, &none);
       },
       true},
      {"epoll_wait", epoll_on(true, false), true},
      {"epoll_pwait", epoll_on(true, true), true},
      {"accept", [](int listener, int, int) { accept(listener, nullptr, nullptr); }, true},
      {"accept4", [](int listener, int, int) { accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }, true},
      {"poll on the listener under another number",
       [](int listener, int, int quiet) {
         const int moved = fcntl(listener, F_DUPFD_CLOEXEC, 200);
         close(listener);
         pollfd p[2] = {{quiet, POLLIN, 0}, {moved, POLLIN, 0}};
         poll(p, 2, -1);
       },
       true},
      {"poll on another listener", poll_on(other.get(), POLLIN), false},
      {"poll on the listener for writing", poll_on(listener.get(), POLLOUT), false},
      {"select on the listener for writing", select_on(false), false},
      {"epoll_wait without the listener", epoll_on(false, false), false},
      {"accept on another listener", [](int, int other, int) { accept(other, nullptr, nullptr); }, false},
      {"a read of a quiet pipe",
       [](int, int, int quiet) {
         char c;
         (void)!read(quiet, &c, 1);
       },
       false},
      {"a sleep", [](int, int, int) { pause(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Waiter waiter(c.wait, listener.get(), other.get());
    EXPECT_EQ(WaitsForConnectionsOn(waiter.pid(), listener.get()), c.waits_for_connections);
  }
  // A process that runs waits for nothing; nor does one that is gone or
  // unknown, and a descriptor that is no socket names no wait.
  Sibling spinner(true);
  for (int k = 0; k < 10; ++k) EXPECT_FALSE(WaitsForConnectionsOn(spinner.pid(), listener.get())) << k;
  {
    Waiter polling(poll_on(listener.get(), POLLIN), listener.get(), other.get());
    UniqueFd quiet(open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(WaitsForConnectionsOn(polling.pid(), quiet.get()));
    EXPECT_FALSE(WaitsForConnectionsOn(polling.pid(), -1));
  }
  EXPECT_FALSE(WaitsForConnectionsOn(0, listener.get()));
  EXPECT_FALSE(WaitsForConnectionsOn(-1, listener.get()));
}

}  // namespace
}  // namespace zqtest
