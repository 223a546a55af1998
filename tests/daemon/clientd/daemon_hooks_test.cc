// zqclientd's own hooks: the blank/BEL converters, and the pid and lock
// files, which only the process that wrote them removes, and the pid file's
// hand-over to a successor.
#include "daemon/clientd/daemon_hooks.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/tmpdir.h"

namespace zqtest {
namespace {

mode_t GetUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// The names in a directory, "." and ".." left out.
std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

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

// The pid file is replaced whole through a new file beside it, whose name
// nobody can foretell: a link planted at the pid file's name is replaced, not
// followed, and whatever is planted at the names a new file beside it would
// have had when named after the process id (a directory, a link, a FIFO, a
// file) neither stops the write nor is touched. A file that names another
// process (a successor's) is not removed.
TEST(PidAndLockFiles, PidFileIsReplacedNeverFollowedAndLeftToItsProcess) {
  TempDir dir("pidlink");
  const std::string victim = dir.file("victim");
  const std::string pid_file = dir.file("d.pid");
  ASSERT_TRUE(WriteFile(victim, "keep\n"));
  ASSERT_EQ(symlink(victim.c_str(), pid_file.c_str()), 0);
  // Planted at the names of the coming process ids, as a loop of another user
  // would: each kind in turn, the directory with a file inside.
  const pid_t self = getpid();
  for (pid_t p = self - 20; p < self + 80; ++p) {
    const std::string name = pid_file + "." + std::to_string(p);
    switch (p % 4) {
      case 0:
        ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
        ASSERT_TRUE(WriteFile(name + "/inside", ""));
        break;
      case 1:
        ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
        break;
      case 2:
        ASSERT_EQ(mkfifo(name.c_str(), 0644), 0);
        break;
      default:
        ASSERT_TRUE(WriteFile(name, "planted\n"));
        break;
    }
  }
  ASSERT_EQ(WritePidFile(pid_file.c_str()), 0);
  EXPECT_EQ(ReadFile(victim), "keep\n");
  struct stat st {};
  ASSERT_EQ(lstat(pid_file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u & ~GetUmask());
  EXPECT_EQ(ReadFile(pid_file), std::to_string(self) + "\n");
  EXPECT_EQ(PidInFile(pid_file.c_str()), self);
  // Nothing else beside it: the planted names as they were, no new file left.
  size_t entries = 0;
  for (const std::string& name : ListDir(dir.path())) {
    ++entries;
    if (name == "victim" || name == "d.pid") continue;
    EXPECT_EQ(name.rfind("d.pid.", 0), 0u) << name;
    const pid_t p = static_cast<pid_t>(atol(name.c_str() + 6));
    EXPECT_TRUE(p >= self - 20 && p < self + 80) << name;
  }
  EXPECT_EQ(entries, 102u);
  EXPECT_TRUE(PathExists(pid_file + "." + std::to_string(self - self % 4) + "/inside"));

  ASSERT_TRUE(WriteFile(pid_file, "1\n"));
  RemovePidFile();
  EXPECT_EQ(ReadFile(pid_file), "1\n");
}

// The hand-over of the pid file: from the successor's start the file names
// it (the predecessor writes it), and the predecessor's exit leaves it; a
// successor that ended before it took over has its file removed, unless the
// file names another process by then.
TEST(PidAndLockFiles, HandOverNamesTheSuccessorAtOnce) {
  TempDir dir("pidhand");
  const std::string pid_file = dir.file("d.pid");
  ASSERT_EQ(WritePidFile(pid_file.c_str()), 0);
  pid_t successor = fork();
  ASSERT_GE(successor, 0);
  if (successor == 0) {
    pause();
    _exit(0);
  }
  EXPECT_EQ(HandOverPidFile(successor), 0);
  EXPECT_EQ(PidInFile(pid_file.c_str()), successor);
  RemovePidFile();  // the exit handler of the predecessor
  EXPECT_EQ(PidInFile(pid_file.c_str()), successor);
  RemovePidFileOf(successor + 1);
  EXPECT_EQ(PidInFile(pid_file.c_str()), successor);
  kill(successor, SIGKILL);
  waitpid(successor, nullptr, 0);
  RemovePidFileOf(successor);
  EXPECT_FALSE(PathExists(pid_file));
  // Without a pid file nothing is written.
  ASSERT_EQ(WritePidFile(""), -1);
  EXPECT_EQ(HandOverPidFile(successor), 0);
  EXPECT_FALSE(PathExists(pid_file));
}

TEST(PidAndLockFiles, UnwritablePidFileIsIgnored) {
  LogCapture log;
  EXPECT_EQ(WritePidFile("/nonexistent/dir/d.pid"), -1);
  EXPECT_NE(log.Messages().find("WritePidFile: cannot write /nonexistent/dir/d.pid"), std::string::npos);
  EXPECT_STREQ(PidFileName(), "");
  RemovePidFile();
}

}  // namespace
}  // namespace zqtest
