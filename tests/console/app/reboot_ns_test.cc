// zq-test-nsrun
// The reboot of the recovery environment with the machine-wide calls
// recorded instead of made (no process is signalled, nothing unmounted, the
// machine never restarted): the boot sector onto the diskette as the CCB
// says, init stopped, SIGTERM ignored, and a child that leads its own
// process group kills every process, syncs and restarts the machine. /dev
// is private to the test.
#include "console/app/reboot.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/app/ccb.h"
#include "console/app/sysops.h"
#include "tests/console/app/console_fixture.h"
#include "tests/support/wait.h"
#include "tests/tools/ns_guard.h"

namespace {

using zqtest::ReadFile;
using zqtest::WriteFile;

// Where the recorded calls go (one line each, appended in one write).
std::string g_calls;

void Record(const std::string& line) {
  int fd = open(g_calls.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = line + "\n";
  if (write(fd, text.data(), text.size()) < 0) {
  }
  close(fd);
}

int RecordedSignal(pid_t pid, int sig) {
  struct sigaction term {};
  sigaction(SIGTERM, nullptr, &term);
  std::string line = "kill " + std::to_string(pid) + " " + std::to_string(sig);
  if (pid == -1) {
    line += getpgrp() == getpid() ? " leader" : " member";
    line += term.sa_handler == SIG_IGN ? " term-ignored" : " term-default";
  }
  Record(line);
  return 0;
}

int RecordedUnmount(const char* target) {
  Record(std::string("umount ") + target);
  return 0;
}

int RecordedRestart(void) {
  Record("restart");
  errno = EPERM;
  return -1;
}

class Reboot : public testing::Test {
 protected:
  void SetUp() override {
    if (!zqtest::UnderNsrun()) GTEST_SKIP() << "needs testing/nsrun";
    ASSERT_TRUE(zqtest::PrivateSystemDirs({}));
    g_calls = files_.dir().file("calls");
    // The console's wait after the fork, shortened.
    setenv("ZQ_TEST_TIME_DIVISOR", "60", 1);
    std::string sector;
    for (int i = 0; i < 1024; ++i) sector += static_cast<char>(i * 7);
    boot_ = sector.substr(0, 512);
    ASSERT_TRUE(WriteFile("/dev/sdz", sector));
    zqtest::ConsoleFiles::SetRootDisk("/dev/sdz");
  }
  // Runs reboot_machine(flag) in a child (it never returns) with the calls
  // recorded; the child's exit status and its standard error.
  int RunReboot(int flag, std::string* err) {
    unlink(g_calls.c_str());
    EXPECT_TRUE(WriteFile("/dev/fd0", std::string(1024, '\0')));
    const std::string err_path = files_.dir().file("stderr");
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
      int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 2);
      static ConsoleSysOps ops = kSystemSysOps;
      ops.signal_process = RecordedSignal;
      ops.unmount = RecordedUnmount;
      ops.restart_machine = RecordedRestart;
      g_sysops = &ops;
      reboot_machine(flag);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The rebooting grandchild ends on its own once the restart failed.
    EXPECT_TRUE(zqtest::WaitUntil([&] { return ReadFile(err_path).find("reboot:") != std::string::npos; }));
    *err = ReadFile(err_path);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  zqtest::ConsoleFiles files_;
  std::string boot_;
};

TEST_F(Reboot, BootSectorOntoTheDisketteThenEveryProcessEnds) {
  g_diskette_mounted = 1;
  std::string err;
  EXPECT_EQ(RunReboot(1, &err), 0);
  EXPECT_EQ(ReadFile("/dev/fd0"), boot_ + std::string(512, '\0'));
  EXPECT_EQ(ReadFile(g_calls), "umount /dev/fd0\nkill 1 " + std::to_string(SIGTSTP) + "\nkill -1 " +
                                   std::to_string(SIGKILL) + " leader term-ignored\nrestart\n");
  EXPECT_EQ(err, std::string("reboot: ") + strerror(EPERM) + "\n");
  EXPECT_NE(files_.Log().find("reboot_machine: \nRebooting...\n"), std::string::npos) << files_.Log();
}

TEST_F(Reboot, NoCopyWithoutTheFlagOrWithAutoRebootOff) {
  g_diskette_mounted = 0;
  struct Case {
    const char* ccb;
    int flag;
  };
  const Case cases[] = {
      {"[iVelmor]\n", 0},
      {"[iVelmor]\nAutoReboot=no\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ccb);
    files_.SetCcb(c.ccb);
    std::string err;
    EXPECT_EQ(RunReboot(c.flag, &err), 0);
    EXPECT_EQ(ReadFile("/dev/fd0"), std::string(1024, '\0'));
    EXPECT_EQ(ReadFile(g_calls), "kill 1 " + std::to_string(SIGTSTP) + "\nkill -1 " +
                                     std::to_string(SIGKILL) + " leader term-ignored\nrestart\n");
  }
}

}  // namespace
