// RunSystemCmd with its output file at a path the program chose (the
// program's own command log is tested in syscmds_ns_test.cc), a stop signal
// during the command included, and RebootSystem against a master.ini fixture whose
// RebootCmd writes a marker file.
#include "runtime/syscmds.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/logger.h"
#include "tests/runtime/dirglobals_fixture.h"
#include "tests/support/tmpdir.h"
#include "tests/support/wait.h"
#include "tests/support/zqdir.h"

namespace zqtest {
namespace {

// The whole log text (multi-line messages included).
class FullLog {
 public:
  // Raises the log level to 6 and sends the log to an unnamed temporary file. If tmpfile fails,
  // the stream stays as it was and Text returns an empty string, so checks that expect a message
  // fail.
  FullLog() {
    saved_level_ = log_level;
    log_level = 6;
    file_ = tmpfile();
    if (file_ != nullptr) SetLogStream(file_);
  }
  ~FullLog() {
    if (file_ != nullptr) close_log();
    log_level = saved_level_;
  }
  FullLog(const FullLog&) = delete;
  FullLog& operator=(const FullLog&) = delete;
  // Flushes first, because messages may still sit in the stream's buffer. Reading with pread at an
  // offset of its own leaves the file position alone, so the logger's next write still goes to the
  // end.
  std::string Text() const {
    if (file_ == nullptr) return "";
    fflush(file_);
    std::string text;
    char buf[4096];
    off_t at = 0;
    ssize_t n;
    while ((n = pread(fileno(file_), buf, sizeof buf, at)) > 0) {
      text.append(buf, static_cast<size_t>(n));
      at += n;
    }
    return text;
  }
  bool Contains(const std::string& part) const { return Text().find(part) != std::string::npos; }
  // The flush comes before the cut, or buffered text could reach the file afterwards. Without the
  // rewind the next message would land at the old offset, behind a gap of zero bytes.
  void Clear() {
    fflush(file_);
    if (ftruncate(fileno(file_), 0) == 0) rewind(file_);
  }

 private:
  FILE* file_ = nullptr;
  int saved_level_ = 0;
};

// Points the global Cmds_log_name at a file in a temporary directory for each test and puts the
// old value back afterwards. dir_ must stay declared before cmds_log_ and marker_, whose
// initializers call it.
class SysCmds : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = Cmds_log_name;
    snprintf(Cmds_log_name, sizeof Cmds_log_name, "%s", cmds_log_.c_str());
  }
  void TearDown() override { snprintf(Cmds_log_name, sizeof Cmds_log_name, "%s", saved_.c_str()); }
  TempDir dir_{"syscmds"};
  std::string cmds_log_ = dir_.file("cmds.log");
  std::string marker_ = dir_.file("marker");
  std::string saved_;
  FullLog log_;
};

// The command runs stat on its own output file while that file is in use, so the mode appears in
// the log as one more line of output. Standard output, standard error and the caller's environment
// are each checked by a line of their own.
TEST_F(SysCmds, OutputCopiedIntoTheLogThenRemoved) {
  setenv("ZQ_SYSCMDS_TEST", "from-env", 1);
  std::string command = "echo out-line; echo err-line >&2; echo $ZQ_SYSCMDS_TEST; stat -c 'mode %a' " +
                        cmds_log_;
  RunSystemCmd(command.c_str());
  unsetenv("ZQ_SYSCMDS_TEST");
  // The redirection is appended to the command's text. Read as plain shell it would cover only the
  // last command of the list, so the checks for out-line and err-line show that the earlier ones
  // are captured too.
  std::string line = command + " >" + cmds_log_ + " 2>&1";
  EXPECT_TRUE(log_.Contains("[LOG0] System Command \"" + line + "\"\n")) << log_.Text();
  EXPECT_TRUE(log_.Contains("[LOG0] out-line\n")) << log_.Text();
  EXPECT_TRUE(log_.Contains("[LOG0] err-line\n"));
  EXPECT_TRUE(log_.Contains("[LOG0] from-env\n"));
  EXPECT_TRUE(log_.Contains("[LOG0] mode 600\n"));  // made by this process, mode 0600
  EXPECT_FALSE(log_.Contains("FAILED"));
  EXPECT_FALSE(PathExists(cmds_log_));
}

// The code is the shell's exit status, 3 here, and 127 when the shell finds no such program.
// Output written before the failure is still copied to the log.
TEST_F(SysCmds, FailuresAreLoggedWithTheCode) {
  RunSystemCmd("echo before; exit 3");
  std::string line = "echo before; exit 3 >" + cmds_log_ + " 2>&1";
  EXPECT_TRUE(log_.Contains("[LOG0] Command \"" + line + "\"\n*** FAILED *** Code: 3\n")) << log_.Text();
  EXPECT_TRUE(log_.Contains("[LOG0] before\n"));
  EXPECT_FALSE(PathExists(cmds_log_));

  log_.Clear();
  // The shell kills itself, so there is no exit status and the code is -1.
  RunSystemCmd("kill -9 $$");
  EXPECT_TRUE(log_.Contains("*** FAILED *** Code: -1\n")) << log_.Text();
  log_.Clear();
  RunSystemCmd("/nonexistent/program");
  EXPECT_TRUE(log_.Contains("*** FAILED *** Code: 127\n")) << log_.Text();
}

// The prefix counts in any letter case, and N/A counts anywhere in the text: "touch <marker> #
// N/A" would create the marker if it ran, since the shell takes the rest as a comment.
TEST_F(SysCmds, ServerCommandsAndUnsetValuesAreNotRun) {
  const std::string touch = "touch " + marker_;
  for (const std::string& command : {"SRV:" + touch, "srv:" + touch, "Srv: " + touch,
                                     touch + " # N/A", std::string("N/A"), std::string()}) {
    RunSystemCmd(command.c_str());
    EXPECT_FALSE(PathExists(marker_)) << command;
  }
  RunSystemCmd(nullptr);
  // For "N/A", the empty string and null the marker proves nothing, as they would not touch it;
  // the missing log line does.
  EXPECT_FALSE(log_.Contains("System Command"));
  // "SRV:" only counts at the start.
  RunSystemCmd((touch + " # SRV:x").c_str());
  EXPECT_TRUE(PathExists(marker_));
}

// Opening the link for writing would put "overwritten" into the target. The target must keep its
// text while the command still runs and its output reaches the log.
TEST_F(SysCmds, PlantedLinkIsReplacedNotFollowed) {
  std::string target = dir_.file("precious");
  ASSERT_TRUE(WriteFile(target, "keep me\n"));
  ASSERT_EQ(symlink(target.c_str(), cmds_log_.c_str()), 0);
  RunSystemCmd(("touch " + marker_ + "; echo overwritten").c_str());
  EXPECT_EQ(ReadFile(target), "keep me\n");
  EXPECT_TRUE(PathExists(marker_));  // run, with a file of its own
  EXPECT_TRUE(log_.Contains("[LOG0] overwritten\n")) << log_.Text();
  struct stat st {};
  EXPECT_NE(lstat(cmds_log_.c_str(), &st), 0);  // the link went with the file
}

// A directory with a file in it can be removed by neither unlink nor rmdir, so the output path
// stays blocked. The command is then not started, and the failure is logged with code -1, as for a
// command ended by a signal.
TEST_F(SysCmds, OutputFileThatCannotBeMadeRunsNothing) {
  ASSERT_EQ(mkdir(cmds_log_.c_str(), 0700), 0);
  ASSERT_TRUE(WriteFile(cmds_log_ + "/inside", "x"));
  RunSystemCmd(("touch " + marker_).c_str());
  EXPECT_FALSE(PathExists(marker_));
  EXPECT_TRUE(log_.Contains("RunSystemCmd: cannot remove " + cmds_log_)) << log_.Text();
  EXPECT_TRUE(log_.Contains("*** FAILED *** Code: -1"));
}

TEST_F(SysCmds, StandardInputIsNotPassedOn) {
  // The caller's standard input holds data (as a daemon's holds its
  // connection); the command must not see it.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "secret\n", 7), 7);
  // With the write end closed, a command that did inherit the pipe would count 7 bytes and end
  // instead of waiting for more.
  close(fds[1]);
  int saved = dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
  close(fds[0]);
  RunSystemCmd("wc -c; echo done");
  // Puts the real standard input back before the checks, so that the tests that follow do not
  // inherit the pipe.
  dup2(saved, STDIN_FILENO);
  close(saved);
  EXPECT_TRUE(log_.Contains("[LOG0] 0\n")) << log_.Text();
  EXPECT_TRUE(log_.Contains("[LOG0] done\n"));
}

// The log is copied from the output file, so text left there by an earlier run would show up as
// output of this command.
TEST_F(SysCmds, ExistingFileIsTruncated) {
  ASSERT_TRUE(WriteFile(cmds_log_, "stale text from an earlier run\n"));
  RunSystemCmd("echo fresh");
  EXPECT_FALSE(log_.Contains("stale text"));
  EXPECT_TRUE(log_.Contains("[LOG0] fresh\n"));
  EXPECT_FALSE(PathExists(cmds_log_));
}

// A stop signal while the command runs (it waits for a FIFO) ends the
// program by that signal, and the command log goes with it.
TEST_F(SysCmds, StopSignalDuringTheCommandRemovesTheLog) {
  const std::string fifo = dir_.file("hold");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (int signo : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signo));
    const pid_t child = fork();
    if (child == 0) {
      // cat blocks on the FIFO, which has no writer yet, so the signal arrives in the middle of
      // the command. The _exit after it keeps a child whose command did end from going on with the
      // parent's test.
      RunSystemCmd(("cat " + fifo).c_str());
      _exit(0);
    }
    ASSERT_GT(child, 0);
    // The signal must wait until the log exists; sent earlier, it could end the child before there
    // was anything to remove, and the last check would pass for nothing.
    EXPECT_TRUE(WaitUntil([&] { return PathExists(cmds_log_); }));
    ASSERT_EQ(kill(child, signo), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signo) << status;
    EXPECT_FALSE(PathExists(cmds_log_));
    // The command, left running, goes on to its end.
    const int release = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // Opening and closing the write end gives cat its end of file. With O_NONBLOCK the open fails
    // instead of blocking when nobody reads the FIFO, hence the check.
    if (release >= 0) close(release);
  }
}

// ---- Reboot ---------------------------------------------------------------------------

class Reboot : public SysCmds {};

// The configured command and the default script touch different markers, so the test can tell
// which of them ran.
TEST_F(Reboot, RunsTheConfiguredCommand) {
  ZqDir zq("[Configuration Options]\nRebootCmd=touch " + marker_ + "\n");
  InstallGlobals globals(zq);
  zq.AddBinScript("reboot", "touch " + marker_ + ".default\n");
  RebootSystem();
  EXPECT_TRUE(PathExists(marker_));
  EXPECT_FALSE(PathExists(marker_ + ".default"));
  EXPECT_TRUE(log_.Contains("System Command \"touch " + marker_ + " >"));
  EXPECT_FALSE(log_.Contains("Could not find"));
}

// A RebootCmd that is present but empty or blank switches the reboot off: neither the default
// script nor the "Could not find" message follows. Only a missing key leads to the default.
TEST_F(Reboot, EmptyCommandDoesNothing) {
  for (const char* value : {"", "   "}) {
    ZqDir zq(std::string("[Configuration Options]\nRebootCmd=") + value + "\n");
    InstallGlobals globals(zq);
    zq.AddBinScript("reboot", "touch " + marker_ + ".default\n");
    RebootSystem();
    EXPECT_FALSE(PathExists(marker_ + ".default")) << '"' << value << '"';
    EXPECT_FALSE(log_.Contains("System Command"));
    EXPECT_FALSE(log_.Contains("Could not find"));
  }
}

// Without a RebootCmd key, RebootSystem logs which setting is missing and where to add it, then
// runs the reboot script of the bin directory, whose output reaches the log like that of other
// commands.
TEST_F(Reboot, DefaultRebootOfTheBinDirectory) {
  ZqDir zq("[Configuration Options]\nIsClient=1\n");
  InstallGlobals globals(zq);
  zq.AddBinScript("reboot", "echo rebooting; touch " + marker_ + ".default\n");
  RebootSystem();
  EXPECT_TRUE(PathExists(marker_ + ".default"));
  EXPECT_TRUE(log_.Contains("[LOG0] Could not find [Configuration Options] RebootCmd= in your master.ini\n"));
  EXPECT_TRUE(log_.Contains("[LOG0] Add the RebootCmd= to your master.ini located at " + zq.master_ini() +
                            "\n"));
  EXPECT_TRUE(log_.Contains("[LOG0] Will try default reboot cmd " + zq.sub("bin") + "/reboot\n"));
  EXPECT_TRUE(log_.Contains("[LOG0] rebooting\n"));
}

TEST_F(Reboot, NoRebootAvailable) {
  ZqDir zq("[Configuration Options]\nIsClient=1\n");
  InstallGlobals globals(zq);
  // Present but not executable.
  ASSERT_TRUE(WriteFile(zq.sub("bin/reboot"), "#!/bin/sh\ntouch " + marker_ + "\n"));
  // With no execute bit set, not even root can execute the script, so the result does not depend
  // on the user running the test.
  chmod(zq.sub("bin/reboot").c_str(), 0644);
  RebootSystem();
  EXPECT_FALSE(PathExists(marker_));
  EXPECT_TRUE(log_.Contains("[LOG0] Default reboot cmd is not available!!!!!\n"));
  EXPECT_FALSE(log_.Contains("System Command"));
}

}  // namespace
}  // namespace zqtest
