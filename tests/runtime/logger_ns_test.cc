// zq-test-nsrun
// The logger's fixed paths: the default log /tmp/program.log and the fallback
// file /var/log/vantrel-logger. Runs in private namespaces with /tmp and /var
// on fresh tmpfs mounts.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstring>

#include "tests/runtime/logger_fixture.h"

namespace zqtest {
namespace {

constexpr const char* kProgramLog = "/tmp/program.log";

// True when /tmp, /var and /etc/default are tmpfs mounts, as testing/nsrun
// makes them in its private mount namespace.
bool InsideNsrun() {
  for (const char* dir : {"/tmp", "/var", "/etc/default"}) {
    struct statfs fs;
    if (statfs(dir, &fs) != 0 || fs.f_type != TMPFS_MAGIC) return false;
  }
  return true;
}

class LoggerFixedPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    // Never touch the machine's own /tmp and /var.
    ASSERT_TRUE(InsideNsrun()) << "run this test through testing/nsrun";
    ResetLogger();
    unlink(kProgramLog);
    unlink("/tmp/target");
  }
  void TearDown() override { ResetLogger(); }
};

std::vector<std::string>* g_seen;

int Collect(const char* text) {
  g_seen->push_back(text);
  return 0;
}

TEST_F(LoggerFixedPaths, FirstMessageOpensProgramLog) {
  ASSERT_TRUE(WriteFile(kProgramLog, "left over\n"));
  ASSERT_TRUE(WriteFile("/tmp/program_1.log", "left over\n"));
  mode_t old = umask(077);
  EXPECT_EQ(log_printf(0, "hello"), 6);
  umask(old);
  std::vector<std::string> lines = FileLines(kProgramLog);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(Regex(std::string(kStampRe) + " : \\[LOG0\\] hello").Matches(lines[0])) << lines[0];
  EXPECT_FALSE(PathExists("/tmp/program_1.log"));
  struct stat st;
  ASSERT_EQ(lstat(kProgramLog, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_STREQ(log_fname, kProgramLog);
}

// The start-up clean-up of the default log and its numbered files removes
// only regular files of the program's own user: other users' logs (and links)
// stay as they are, and none of them receives a line.
TEST_F(LoggerFixedPaths, CleanupLeavesOtherUsersFiles) {
  std::vector<std::string> seen;
  g_seen = &seen;
  g_errmsg_proc = Collect;
  struct Planted {
    const char* path;
    bool others;  // owned by user nobody
  } planted[] = {{kProgramLog, false},
                 {"/tmp/program_1.log", true},
                 {"/tmp/program_2.log", false},
                 {"/tmp/program_3.log", true}};
  for (const Planted& p : planted) {
    ASSERT_TRUE(WriteFile(p.path, std::string("kept ") + p.path + "\n"));
    if (p.others) {
      ASSERT_EQ(chown(p.path, 65534, 65534), 0);
    }
  }
  ASSERT_TRUE(WriteFile("/tmp/target", "precious\n"));
  ASSERT_EQ(symlink("/tmp/target", "/tmp/program_4.log"), 0);
  EXPECT_GT(log_printf(0, "hello"), 0);
  EXPECT_EQ(ReadFile("/tmp/program_1.log"), "kept /tmp/program_1.log\n");
  EXPECT_FALSE(PathExists("/tmp/program_2.log"));
  EXPECT_EQ(ReadFile("/tmp/program_3.log"), "kept /tmp/program_3.log\n");
  EXPECT_EQ(ReadFile("/tmp/target"), "precious\n");
  EXPECT_EQ(FileLines(kProgramLog).size(), 1u);
  EXPECT_TRUE(seen.empty());

  // Another user's file under the name itself is neither removed nor written:
  // the log goes to /dev/null.
  ResetLogger();
  g_errmsg_proc = Collect;
  ASSERT_TRUE(WriteFile(kProgramLog, "theirs\n"));
  ASSERT_EQ(chown(kProgramLog, 65534, 65534), 0);
  EXPECT_GT(log_printf(0, "not into theirs"), 0);
  EXPECT_EQ(ReadFile(kProgramLog), "theirs\n");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0],
            std::string("Fatal error opening logfile /tmp/program.log because: ") + strerror(EEXIST) + "\n");
  for (const char* path : {"/tmp/program_1.log", "/tmp/program_3.log", "/tmp/program_4.log"}) unlink(path);
}

TEST_F(LoggerFixedPaths, NullNameMeansProgramLog) {
  ASSERT_EQ(open_log(nullptr), 0);
  log_printf(0, "x");
  EXPECT_EQ(FileLines(kProgramLog).size(), 1u);
}

TEST_F(LoggerFixedPaths, SymlinkAtProgramLogIsNotFollowed) {
  std::vector<std::string> seen;
  g_seen = &seen;
  g_errmsg_proc = Collect;
  // A link to a file that exists is no old log to remove: it stays, is not
  // followed, and the log goes to /dev/null.
  ASSERT_TRUE(WriteFile("/tmp/target", "precious\n"));
  ASSERT_EQ(symlink("/tmp/target", kProgramLog), 0);
  EXPECT_GT(log_printf(0, "must not land in the target"), 0);
  EXPECT_EQ(ReadFile("/tmp/target"), "precious\n");
  struct stat st;
  ASSERT_EQ(lstat(kProgramLog, &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0],
            std::string("Fatal error opening logfile /tmp/program.log because: ") + strerror(ELOOP) + "\n");
  seen.clear();

  // A link to a file that does not exist yet is refused: the log goes to
  // /dev/null and the target is never made.
  ResetLogger();
  g_errmsg_proc = Collect;
  unlink(kProgramLog);
  unlink("/tmp/target");
  ASSERT_EQ(symlink("/tmp/target", kProgramLog), 0);
  EXPECT_GT(log_printf(0, "must not create the target"), 0);
  EXPECT_FALSE(PathExists("/tmp/target"));
  ASSERT_EQ(lstat(kProgramLog, &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::string("Fatal error opening logfile /tmp/program.log because: ") + strerror(ELOOP) + "\n");

  // Simple mode refuses links to existing files as well.
  ResetLogger();
  ASSERT_TRUE(WriteFile("/tmp/target", "precious\n"));
  log_level = 100;
  std::string screen;
  {
    StderrCapture capture;
    EXPECT_EQ(log_printf(0, "simple"), 0);
    screen = capture.Text();
  }
  EXPECT_EQ(ReadFile("/tmp/target"), "precious\n");
  EXPECT_EQ(screen, std::string("Error opening logfile /tmp/program.log because: ") + strerror(ELOOP) + "\n");
}

TEST_F(LoggerFixedPaths, SizeCheckFailureGoesToFallbackFile) {
  std::vector<std::string> seen;
  g_seen = &seen;
  g_errmsg_proc = Collect;
  SetLogRotation("p", 0, 1, 2);
  ASSERT_EQ(open_log("/tmp/base.log"), 0);
  ASSERT_EQ(mkfifo("/tmp/pipe.log", 0600), 0);
  int reader = open("/tmp/pipe.log", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(OpenLog("/tmp/pipe.log"), 0);
  EXPECT_EQ(log_printf(0, "lost %s", "line"), 0);
  const std::string reason =
      std::string("Error checking logfile size /tmp/base.log because: ") + strerror(ESPIPE) + "\n";
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], reason);
  EXPECT_EQ(ReadFile("/var/log/vantrel-logger"), "lost line\n" + reason);
  close_log();
  close(reader);
}

TEST_F(LoggerFixedPaths, ChildrenDoNotInheritTheLog) {
  ASSERT_EQ(open_log(nullptr), 0);
  FILE* stream = SetLogStream(nullptr);
  ASSERT_NE(stream, nullptr);
  int fd = fileno(stream);
  std::string out;
  ASSERT_EQ(RunShell("test -e /proc/self/fd/" + std::to_string(fd) + " && echo open || echo closed", &out), 0);
  EXPECT_EQ(out, "closed\n");
}

}  // namespace
}  // namespace zqtest
