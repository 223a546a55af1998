// zqclientd's own hooks: the blank/BEL converters, and the pid and lock
// files, which only the process that wrote them removes.
#include "daemon/clientd/daemon_hooks.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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

TEST(PidAndLockFiles, UnwritablePidFileIsIgnored) {
  EXPECT_EQ(WritePidFile("/nonexistent/dir/d.pid"), -1);
  EXPECT_STREQ(PidFileName(), "");
  RemovePidFile();
}

}  // namespace
}  // namespace zqtest
