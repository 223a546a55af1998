// zqclientd's own hooks: the blank/BEL converters, and the pid and lock
// files, which only the process that wrote them removes, and the pid file's
// hand-over to a successor.
#include "daemon/clientd/daemon_hooks.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/log_capture.h"
#include "tests/support/tmpdir.h"

namespace zqtest {
namespace {

TEST(BlanksToBel, BothWays) {
  char text[] = " a b  c ";
  BlanksToBel(text);
  EXPECT_STREQ(text, "\aa\ab\a\ac\a");
  BelToBlanks(text);
  EXPECT_STREQ(text, " a b  c ");
  BlanksToBel(nullptr);
  BelToBlanks(nullptr);
}

TEST(PidAndLockFiles, OnlyTheWritingProcessRemovesThem) {
  TempDir dir("pidlock");
  const std::string pid_file = dir.file("d.pid");
  const std::string lock_file = dir.file("d.lock");
  ASSERT_TRUE(WriteFile(lock_file, ""));
  ASSERT_EQ(WritePidFile(pid_file.c_str()), 0);
  SetLockFile(lock_file.c_str());
  EXPECT_EQ(ReadFile(pid_file), std::to_string(getpid()) + "\n");
  EXPECT_STREQ(PidFileName(), pid_file.c_str());

  // A child process that runs the exit handlers leaves both files alone.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RemovePidFile();
    RemoveLockFile();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(PathExists(pid_file));
  EXPECT_TRUE(PathExists(lock_file));

  RemoveLockFile();
  EXPECT_FALSE(PathExists(lock_file));
  EXPECT_STREQ(LockFileName(), "");
  RemovePidFile();
  EXPECT_FALSE(PathExists(pid_file));
}

// The pid file is replaced whole through a new file beside it: a link
// planted at its name is replaced, not followed, and so is one planted at
// the name of the new file. A file that names another process (a
// successor's) is not removed.
TEST(PidAndLockFiles, PidFileIsReplacedNeverFollowedAndLeftToItsProcess) {
  TempDir dir("pidlink");
  const std::string victim = dir.file("victim");
  const std::string pid_file = dir.file("d.pid");
  ASSERT_TRUE(WriteFile(victim, "keep\n"));
  ASSERT_EQ(symlink(victim.c_str(), pid_file.c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), (pid_file + "." + std::to_string(getpid())).c_str()), 0);
  ASSERT_EQ(WritePidFile(pid_file.c_str()), 0);
  EXPECT_EQ(ReadFile(victim), "keep\n");
  struct stat st {};
  ASSERT_EQ(lstat(pid_file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(pid_file), std::to_string(getpid()) + "\n");
  EXPECT_EQ(PidInFile(pid_file.c_str()), getpid());
  EXPECT_FALSE(PathExists(pid_file + "." + std::to_string(getpid())));

  ASSERT_TRUE(WriteFile(pid_file, "1\n"));
  RemovePidFile();
  EXPECT_EQ(ReadFile(pid_file), "1\n");
}

// The hand-over of the pid file: once the successor has written its own,
// the predecessor leaves the file alone at its exit; when the successor ends
// without writing one, the predecessor's file is removed as usual.
TEST(PidAndLockFiles, HandOverLeavesTheSuccessorsFile) {
  TempDir dir("pidhand");
  const std::string pid_file = dir.file("d.pid");
  for (bool successor_writes : {true, false}) {
    SCOPED_TRACE(successor_writes);
    ASSERT_EQ(WritePidFile(pid_file.c_str()), 0);
    pid_t successor = fork();
    ASSERT_GE(successor, 0);
    if (successor == 0) {
      if (successor_writes) {
        WritePidFile(pid_file.c_str());
        pause();
      }
      _exit(0);
    }
    if (!successor_writes) waitpid(successor, nullptr, 0);
    HandOverPidFile(successor);
    RemovePidFile();
    if (successor_writes) {
      EXPECT_EQ(PidInFile(pid_file.c_str()), successor);
      kill(successor, SIGKILL);
      waitpid(successor, nullptr, 0);
    } else {
      EXPECT_FALSE(PathExists(pid_file));
    }
    unlink(pid_file.c_str());
  }
}

TEST(PidAndLockFiles, UnwritablePidFileIsIgnored) {
  LogCapture log;
  EXPECT_EQ(WritePidFile("/nonexistent/dir/d.pid"), -1);
  EXPECT_NE(log.Messages().find("WritePidFile: cannot open /nonexistent/dir/d.pid"), std::string::npos);
  EXPECT_STREQ(PidFileName(), "");
  RemovePidFile();
}

}  // namespace
}  // namespace zqtest
