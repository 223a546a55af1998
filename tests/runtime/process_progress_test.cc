// The signs that another process moves on: a process that uses CPU time or
// runs shows them, one that sleeps stops showing them, one that ended shows
// none, and where /proc cannot tell, the waiter is told that it moves (so
// that it falls back to the bound of its wait).
#include "runtime/process_progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime/fd.h"
#include "tests/support/wait.h"

namespace zqtest {
namespace {

// A child that spins until it is killed, or sleeps until its pipe ends.
class Sibling {
 public:
  explicit Sibling(bool spin) {
    int ends[2];
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(ends[1]);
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

}  // namespace
}  // namespace zqtest
