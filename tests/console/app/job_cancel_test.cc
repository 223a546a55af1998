// Cancelling the archiver agent: the processes are the test's own children,
// found through a fixture directory standing in for /proc (so that no other
// process of the machine can be taken for the agent).
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "console/app/job_launch.h"
#include "tests/console/app/console_fixture.h"
#include "tests/console/app/setup_fixture.h"

namespace {

// A child that sleeps; in a process group of its own when asked.
pid_t Sleeper(bool own_group) {
  pid_t pid = fork();
  if (pid == 0) {
    if (own_group) setpgid(0, 0);
    execl("/bin/sleep", "sleep", "120", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (own_group) setpgid(pid, pid);
  return pid;
}

// The signal that ended the child (waited for; -1 when it exited).
int EndSignal(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

class CancelBkup : public testing::Test {
 protected:
  void Process(pid_t pid, const std::string& cmdline) {
    ASSERT_TRUE(install_.SetProc(std::to_string(pid) + "/cmdline", cmdline));
  }
  zqtest::ConsoleFiles files_;
  zqtest::ConsoleInstall install_;
};

TEST_F(CancelBkup, AgentsGroupGetsTheSignalOthersAreLeftAlone) {
  EXPECT_EQ(cancel_bkup(), 0);  // no agent: nothing to do
  pid_t decoy = Sleeper(true);
  pid_t agent = Sleeper(true);
  // Only the first argument's base name counts, not "bkup" anywhere.
  Process(decoy, std::string("/usr/bin/sleep\0/var/bkup.data\0", 30));
  Process(agent, std::string("/mount/usr/zq/bin/bkup\0-fcbF\0-\0", 31));
  ASSERT_TRUE(install_.SetProc("self/cmdline", "bkup"));
  EXPECT_EQ(cancel_bkup(), 0);
  // Only the first match is signalled: the agent's end shows that the decoy
  // was not taken for it.
  EXPECT_EQ(EndSignal(agent), SIGTERM);
  kill(decoy, SIGKILL);
  EXPECT_EQ(EndSignal(decoy), SIGKILL);
  EXPECT_NE(files_.Log().find("Task cancelled by user\n"), std::string::npos) << files_.Log();
}

TEST_F(CancelBkup, AgentInTheConsolesOwnGroupAlone) {
  pid_t agent = Sleeper(false);
  Process(agent, std::string("bkup\0", 5));
  EXPECT_EQ(cancel_bkup(), 0);
  // The console (this test) is still here; the agent got the signal.
  EXPECT_EQ(EndSignal(agent), SIGTERM);
}

}  // namespace
