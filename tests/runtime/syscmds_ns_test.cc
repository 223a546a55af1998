// zq-test-nsrun
// RunSystemCmd with the program's own command log, in /tmp as the machine
// has it: whatever others put there (at the old fixed name /tmp/cmds.log or
// in the way of the log's folder), two programs whose commands run at once,
// and a stop of one of them. Runs in private namespaces with /tmp and /var
// on fresh tmpfs mounts (testing/nsrun).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "runtime/logger.h"
#include "runtime/process.h"
#include "runtime/syscmds.h"
#include "runtime/temp_names.h"
#include "tests/support/log_capture.h"
#include "tests/support/planted.h"
#include "tests/support/tmpdir.h"
#include "tests/support/wait.h"

namespace zqtest {
namespace {

bool InsideNsrun() {
  for (const char* dir : {"/tmp", "/var", "/etc/default"}) {
    struct statfs fs;
    if (statfs(dir, &fs) != 0 || fs.f_type != TMPFS_MAGIC) return false;
  }
  return true;
}

// A command's text that writes the path of its output file (the shell's
// standard error, which the redirection to `to` leaves alone) into the file
// `to`: the test learns where the command log is.
std::string RecordLogPath(const std::string& to) { return "readlink /proc/$$/fd/2 > " + to; }

// Whether path is the program's own command log: "cmds.log" in the folder
// made for the command, "/tmp/zqcmds" and six letters or digits.
bool IsOwnLog(const std::string& path) {
  return std::regex_match(path, std::regex("/tmp/zqcmds[A-Za-z0-9]{6}/cmds\\.log"));
}

class CmdsLog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InsideNsrun()) << "run this test through testing/nsrun";
    saved_ = Cmds_log_name;
    tmp_at_start_ = DirectoryNames("/tmp");
  }
  void TearDown() override { snprintf(Cmds_log_name, sizeof Cmds_log_name, "%s", saved_.c_str()); }
  // What /tmp holds besides the named things and what it held when the test
  // began (this /tmp is the test's alone, but for a checkout that lies under
  // /tmp, which nsrun keeps reachable there).
  std::vector<std::string> TmpBut(std::vector<std::string> expected) const {
    expected.insert(expected.end(), tmp_at_start_.begin(), tmp_at_start_.end());
    std::vector<std::string> rest;
    for (const std::string& name : DirectoryNames("/tmp"))
      if (std::find(expected.begin(), expected.end(), name) == expected.end()) rest.push_back(name);
    return rest;
  }
  std::string saved_;
  std::vector<std::string> tmp_at_start_;
  LogCapture log_{6};
};

// The log is a file of mode 0600 in a folder of mode 0711 made for the
// command; both are root's (the program's user) and go when it ends.
TEST_F(CmdsLog, OutputThroughALogOfTheProgramsOwn) {
  EXPECT_STREQ(Cmds_log_name, "");
  const std::vector<std::string> before = DirectoryNames("/tmp");
  RunSystemCmd(("echo to-the-log; " + RecordLogPath("/var/path") +
                "; stat -c '%a %u %F' \"$(dirname \"$(cat /var/path)\")\" \"$(cat /var/path)\"")
                   .c_str());
  const std::string path = ReadFile("/var/path").substr(0, ReadFile("/var/path").find('\n'));
  EXPECT_TRUE(IsOwnLog(path)) << path;
  EXPECT_TRUE(log_.Has("0|System Command \"echo to-the-log; " + RecordLogPath("/var/path") +
                       "; stat -c '%a %u %F' \"$(dirname \"$(cat /var/path)\")\" \"$(cat /var/path)\" >" +
                       path + " 2>&1\""))
      << log_.Messages();
  EXPECT_TRUE(log_.Has("0|to-the-log"));
  EXPECT_TRUE(log_.Has("0|711 0 directory"));
  EXPECT_TRUE(log_.Has("0|600 0 regular file")) << log_.Messages();
  EXPECT_FALSE(log_.Has("FAILED"));
  EXPECT_FALSE(PathExists(path));
  EXPECT_EQ(DirectoryNames("/tmp"), before);
  EXPECT_STREQ(Cmds_log_name, "");
}

// Whatever another user put at the old fixed name /tmp/cmds.log, or at the
// name of a folder the log had before, stops no command: each runs, its
// output reaches the log, and the planted thing stays as it was, neither
// removed nor written through.
TEST_F(CmdsLog, NothingPutInTmpStopsACommand) {
  const std::string old_name = "/tmp/cmds.log";
  for (Planted kind :
       {Planted::kDirectory, Planted::kLink, Planted::kFifo, Planted::kForeign, Planted::kHardLink}) {
    SCOPED_TRACE(PlantedName(kind));
    Trap trap(kind, old_name, "/tmp/victim");
    if (kind == Planted::kDirectory) {
      ASSERT_EQ(chown(old_name.c_str(), 4242, 4242), 0);
    }
    struct stat planted {};
    ASSERT_EQ(lstat(old_name.c_str(), &planted), 0);
    unlink("/var/ran");
    RunSystemCmd(("echo output-of-the-command; touch /var/ran; " + RecordLogPath("/var/path")).c_str());
    EXPECT_TRUE(PathExists("/var/ran"));
    EXPECT_TRUE(log_.Has("0|output-of-the-command")) << log_.Messages();
    EXPECT_FALSE(log_.Has("FAILED")) << log_.Messages();
    EXPECT_EQ(trap.WrittenThrough(), "");
    struct stat now {};
    ASSERT_EQ(lstat(old_name.c_str(), &now), 0) << "the planted thing was removed";
    EXPECT_EQ(now.st_ino, planted.st_ino);
    if (kind == Planted::kDirectory) {
      EXPECT_EQ(ReadFile(old_name + "/inside"), "foreign\n");
    }
    EXPECT_EQ(TmpBut({"cmds.log", "victim"}), std::vector<std::string>{});
  }

  // In the way of the folder: another user's folder (open to all), a link
  // and a file at the name the last command's folder had, and at the
  // folder's pattern itself.
  const std::string last = ReadFile("/var/path");
  ASSERT_TRUE(IsOwnLog(last.substr(0, last.find('\n')))) << last;
  const std::string last_folder = last.substr(0, last.find("/cmds.log"));
  for (Planted kind : {Planted::kDirectory, Planted::kLink, Planted::kForeign}) {
    SCOPED_TRACE(std::string(PlantedName(kind)) + " at the folder's name");
    ASSERT_TRUE(WriteFile("/var/victim", "kept\n"));
    for (const std::string& at : {last_folder, std::string("/tmp/zqcmdsXXXXXX")}) {
      int reader = -1;
      ASSERT_TRUE(Plant(kind, at, kind == Planted::kLink ? "/var" : "/var/victim", &reader));
      if (kind == Planted::kDirectory) {
        ASSERT_EQ(chown(at.c_str(), 4242, 4242), 0);
        ASSERT_EQ(chmod(at.c_str(), 0777), 0);
      }
    }
    log_.Clear();
    RunSystemCmd(("echo still-runs; " + RecordLogPath("/var/path")).c_str());
    EXPECT_TRUE(log_.Has("0|still-runs")) << log_.Messages();
    const std::string path = ReadFile("/var/path");
    EXPECT_EQ(path.find(last_folder), std::string::npos) << path;
    EXPECT_EQ(ReadFile("/var/victim"), "kept\n");
    EXPECT_TRUE(PathExists(last_folder));
    if (kind == Planted::kDirectory) {
      EXPECT_EQ(DirectoryNames(last_folder), std::vector<std::string>{"inside"});
    }
    EXPECT_EQ(TmpBut({"cmds.log", "victim", last_folder.substr(5), "zqcmdsXXXXXX"}),
              std::vector<std::string>{});
  }
}

// A process forked while a command log of this one lives (as the job runner
// forks the agent's process) makes a log of its own for its commands, and
// leaves the other's file where it is.
TEST_F(CmdsLog, AForkedProcessMakesItsOwn) {
  CommandLog parent("AForkedProcessMakesItsOwn");
  ASSERT_GE(parent.fd(), 0);
  const std::string parent_name = parent.name();
  EXPECT_STREQ(Cmds_log_name, parent_name.c_str());
  EXPECT_TRUE(IsOwnLog(parent_name)) << parent_name;
  const pid_t child = fork();
  if (child == 0) {
    FILE* own = fopen("/var/child.log", "w");
    if (own == nullptr) _exit(2);
    SetLogStream(own);
    RunSystemCmd(("echo from-the-child; " + RecordLogPath("/var/path")).c_str());
    FlushLog();
    _exit(parent_name == Cmds_log_name ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string path = ReadFile("/var/path");
  EXPECT_TRUE(IsOwnLog(path.substr(0, path.find('\n')))) << path;
  EXPECT_EQ(path.find(parent_name), std::string::npos) << path;
  EXPECT_NE(ReadFile("/var/child.log").find("[LOG0] from-the-child\n"), std::string::npos);
  EXPECT_TRUE(PathExists(parent_name));
  EXPECT_EQ(TmpBut({parent_name.substr(5, parent_name.find("/cmds.log") - 5)}), std::vector<std::string>{});
}

// A process of its own that runs a command, logging into its own file; the
// command records where its output goes, says "<tag>-start", waits for the
// FIFO and then says "<tag>-end". With `crash`, the program also holds the
// file "/var/<tag>.held", dumps no core, and a handler of its own ends it on
// SIGSEGV and SIGBUS through EndBySignal, as the daemon's stack dump does.
pid_t StartProgram(const std::string& tag, bool crash = false) {
  const std::string fifo = "/var/" + tag + ".fifo";
  unlink(fifo.c_str());
  if (mkfifo(fifo.c_str(), 0600) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    FILE* own = fopen(("/var/" + tag + ".log").c_str(), "w");
    if (own == nullptr) _exit(2);
    SetLogStream(own);
    static HeldTempName held;
    if (crash) {
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      const std::string path = "/var/" + tag + ".held";
      if (!WriteFile(path, "held\n") || !held.Hold(path.c_str())) _exit(2);
      struct sigaction end {};
      end.sa_handler = [](int signo) { EndBySignal(signo); };
      sigemptyset(&end.sa_mask);
      for (int signo : {SIGSEGV, SIGBUS})
        if (sigaction(signo, &end, nullptr) != 0) _exit(2);
    }
    RunSystemCmd(("echo " + tag + "-start; " + RecordLogPath("/var/" + tag + ".path") + "; cat " + fifo +
                  "; echo " + tag + "-end")
                     .c_str());
    FlushLog();
    _exit(0);
  }
  return child;
}

// The path a program's command recorded (empty while it has not).
std::string RecordedPath(const std::string& tag) {
  const std::string text = ReadFile("/var/" + tag + ".path");
  return text.find('\n') == std::string::npos ? "" : text.substr(0, text.find('\n'));
}

// Lets the command that waits for the FIFO go on: true once it did.
bool Release(const std::string& tag) {
  return WaitUntil([&] {
    const int fd = open(("/var/" + tag + ".fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) close(fd);
    return fd >= 0;
  });
}

// Two programs whose commands run at the same time each have a log of their
// own. One of them stopped by SIGTERM in the middle of its command removes
// its own log and folder and nothing of the other's, whose command goes on
// and whose output reaches its log whole.
TEST_F(CmdsLog, TwoProgramsAtOnceAndAStopOfOne) {
  const pid_t a = StartProgram("a");
  ASSERT_GT(a, 0);
  ASSERT_TRUE(WaitUntil([] { return !RecordedPath("a").empty(); }));
  const pid_t b = StartProgram("b");
  ASSERT_GT(b, 0);
  ASSERT_TRUE(WaitUntil([] { return !RecordedPath("b").empty(); }));
  const std::string a_path = RecordedPath("a"), b_path = RecordedPath("b");
  EXPECT_NE(a_path, b_path);
  EXPECT_TRUE(PathExists(a_path));
  EXPECT_TRUE(PathExists(b_path));

  ASSERT_EQ(kill(a, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(a, &status, 0), a);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_FALSE(PathExists(a_path));
  EXPECT_FALSE(PathExists(a_path.substr(0, a_path.rfind('/'))));
  EXPECT_TRUE(PathExists(b_path)) << "the other program's log went with the stop";

  EXPECT_TRUE(Release("b"));
  ASSERT_EQ(waitpid(b, &status, 0), b);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string b_log = ReadFile("/var/b.log");
  EXPECT_NE(b_log.find("[LOG0] b-start\n"), std::string::npos) << b_log;
  EXPECT_NE(b_log.find("[LOG0] b-end\n"), std::string::npos) << b_log;
  EXPECT_EQ(b_log.find("FAILED"), std::string::npos) << b_log;
  EXPECT_FALSE(PathExists(b_path));
  EXPECT_TRUE(Release("a"));  // the stopped program's command, left running, ends
}

// A program that a crash ends through its own handler (SIGSEGV, SIGBUS,
// which the handler passes to EndBySignal) in the middle of a command
// removes the command's log and its folder, and the other name it holds,
// before it ends by that signal.
TEST_F(CmdsLog, ACrashInTheMiddleOfACommandLeavesNothing) {
  for (int signo : {SIGSEGV, SIGBUS}) {
    SCOPED_TRACE(strsignal(signo));
    unlink("/var/a.path");
    const pid_t a = StartProgram("a", true);
    ASSERT_GT(a, 0);
    ASSERT_TRUE(WaitUntil([] { return !RecordedPath("a").empty(); }));
    const std::string path = RecordedPath("a");
    EXPECT_TRUE(IsOwnLog(path)) << path;
    EXPECT_TRUE(PathExists("/var/a.held"));

    ASSERT_EQ(kill(a, signo), 0);
    int status = 0;
    ASSERT_EQ(waitpid(a, &status, 0), a);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signo) << status;
    EXPECT_FALSE(PathExists(path));
    EXPECT_EQ(TmpBut({}), std::vector<std::string>{});
    EXPECT_FALSE(PathExists("/var/a.held"));
    EXPECT_TRUE(Release("a"));  // the command, left running, ends
  }
}

}  // namespace
}  // namespace zqtest
