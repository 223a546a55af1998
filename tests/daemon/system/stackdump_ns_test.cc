// zq-test-nsrun
// The crash stack dump: SIGUSR1 with stand-in dump commands writes their
// output into the log and the program goes on; SIGSEGV and SIGBUS write the
// dump and end the process by the signal; failures are logged; the command
// inherits no descriptors; signals that interrupt heap, time and log calls do
// not hang the process; a real gdb dump when the debugger may attach. Every
// case runs in a child process of its own. Runs in private namespaces so
// that /tmp (the dump's temporary files) is a fresh tmpfs.
#include "daemon/system/stackdump.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/daemon/mounts_fixture.h"
#include "tests/runtime/logger_fixture.h"
#include "tests/support/wait.h"

namespace zqtest {
namespace {

std::string SelfPath() {
  // readlink writes no terminating zero, so the string is built from the returned count. A failed
  // call gives an empty string, which SetUp refuses.
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Tests install the dump and raise signals inside a forked child, then the parent judges it from
// outside: by its wait status, by the log file it left in dir_ and by the stack_ files remaining
// in /tmp.
class StackDump : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InsideNsrun()) << "run this test through testing/nsrun";
    program_ = SelfPath();
    ASSERT_FALSE(program_.empty());
  }

  // Runs body in a child process with a fresh log (level 0) and no core
  // files; returns the child's wait status. A child that is still running
  // after limit_s seconds is killed (and the test fails).
  int InChild(const std::function<void()>& body, int limit_s = 60) {
    std::string log = dir_.file("dump.log");
    pid_t pid = fork();
    if (pid == 0) {
      struct rlimit none = {0, 0};
      setrlimit(RLIMIT_CORE, &none);
      ResetLogger();
      // POSIX zone strings count westward, so IST-5:30 lies 5 hours 30 minutes east of UTC and
      // prints as +0530. Only the child's environment changes.
      setenv("TZ", "IST-5:30", 1);
      tzset();
      if (OpenLog(log.c_str()) != 0) _exit(90);
      body();
      // This line shows that the body returned normally. The expected message counts include it as
      // the last line, and it is absent when a signal ends the child.
      log_printf(0, "after the dump");
      // _exit skips the destructors and exit handlers inherited through fork, so the child neither
      // unwinds the parent's fixture nor flushes copied stdio buffers.
      _exit(0);
    }
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
    // Polling with WNOHANG, which returns 0 while the child runs, lets the parent keep the
    // deadline; a blocking wait would hang along with the child.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        // The second wait reaps the killed child and stores its SIGKILL status, so Exited0 is
        // false for it.
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the child hung";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status;
  }

  std::vector<std::string> Lines() { return FileLines(dir_.file("dump.log")); }
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (const std::string& line : Lines()) out.push_back(MessageOf(line));
    return out;
  }
  // Finds the dump's temporary files by their name prefix; rfind with position 0 can match only at
  // the start of the name.
  static std::vector<std::string> StackFiles() {
    std::vector<std::string> out;
    for (const std::string& name : Listing("/tmp")) {
      if (name.rfind("stack_", 0) == 0) out.push_back(name);
    }
    return out;
  }

  TempDir dir_{"zqdump"};
  std::string program_;
};

bool Exited0(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

TEST_F(StackDump, Sigusr1WritesTheDumpIntoTheLogAndGoesOn) {
  int status = InChild([&] {
    ASSERT_EQ(InstallStackDump(program_.c_str(), "/bin/echo DUMPED"), 0);
    raise(SIGUSR1);
  });
  ASSERT_TRUE(Exited0(status)) << status;
  std::vector<std::string> lines = Lines();
  std::vector<std::string> msgs = Messages();
  // The five messages are the reason, the command line, the command's single line of output, the
  // continuation notice and the line InChild adds.
  ASSERT_EQ(msgs.size(), 5u) << ReadFile(dir_.file("dump.log"));
  EXPECT_EQ(msgs[0], "Dumping stack because signo=10");
  Regex about("About to run \"/bin/echo DUMPED " + program_ + " ([0-9]+) >> /tmp/stack_[A-Za-z0-9]{6}\"");
  EXPECT_TRUE(about.Matches(msgs[1])) << msgs[1];
  // Skips the program path and one blank, and atoi stops at the blank after the digits. From
  // "/p/test 123 >> /tmp/stack_..." it takes 123, which the echoed output must repeat.
  int child = atoi(msgs[1].c_str() + msgs[1].find(program_) + program_.size() + 1);
  EXPECT_EQ(msgs[2], "DUMPED " + program_ + " " + std::to_string(child));
  EXPECT_EQ(msgs[3], "Continuing program after signal 10");
  EXPECT_EQ(msgs[4], "after the dump");
  // The handler's lines have the logger's own form and time zone.
  for (const std::string& line : lines) {
    EXPECT_TRUE(Regex(std::string(kStampRe) + " : \\[LOG0\\] .*").Matches(line)) << line;
    EXPECT_EQ(line.substr(24, 5), "+0530") << line;
  }
  // strptime fills only the fields in its format, so both structures start zeroed. The lines share
  // one zone, so reading both as UTC with timegm leaves their difference correct.
  struct tm a {};
  struct tm b {};
  ASSERT_NE(strptime(lines[0].c_str(), "%Y-%m-%d %H:%M:%S", &a), nullptr);
  ASSERT_NE(strptime(lines[4].c_str(), "%Y-%m-%d %H:%M:%S", &b), nullptr);
  EXPECT_LE(std::abs(static_cast<long>(timegm(&b) - timegm(&a))), 5L);
  EXPECT_EQ(StackFiles(), std::vector<std::string>{});
}

TEST_F(StackDump, EveryOutputLineBecomesALogLine) {
  int status = InChild([&] {
    // The closing word sh becomes $0 of the script. The program path and number appended to the
    // command then arrive as $1 and $2, which the script ignores.
    InstallStackDump(program_.c_str(),
                     "/bin/sh -c 'printf \"one\\n\\ntwo\\n\"; head -c 3000 /dev/zero | tr \"\\0\" x' sh");
    raise(SIGUSR1);
  });
  ASSERT_TRUE(Exited0(status));
  std::vector<std::string> msgs = Messages();
  // Nine messages: two before the output, three from printf, two pieces of the long line (2047 and
  // 953 characters), then the continuation notice and the child's last line.
  ASSERT_EQ(msgs.size(), 9u) << ReadFile(dir_.file("dump.log"));
  EXPECT_EQ(msgs[2], "one");
  EXPECT_EQ(msgs[3], "");
  EXPECT_EQ(msgs[4], "two");
  // Long lines are cut into pieces of 2047 characters; the last line has no
  // newline of its own.
  EXPECT_EQ(msgs[5], std::string(2047, 'x'));
  EXPECT_EQ(msgs[6], std::string(3000 - 2047, 'x'));
  EXPECT_EQ(msgs[7], "Continuing program after signal 10");
}

TEST_F(StackDump, FailuresAreLoggedAndTheProgramGoesOn) {
  // An empty expected entry stands for the "About to run" line, of which only the start is
  // compared because the number and temporary name vary. The first command fails by exit status,
  // so errno text is "Success", yet its partial output is still logged. The second fails on the
  // program path before any command is announced.
  struct Case {
    std::string program;
    std::string command;
    std::vector<std::string> expected;
  } cases[] = {
      {program_, "/bin/sh -c 'echo partial; exit 3' sh",
       {"Dumping stack because signo=10", "", "partial", program_ + ": could not dump stack. (0) Success",
        "Continuing program after signal 10", "after the dump"}},
      {"/nonexistent/zqclientd", "/bin/echo never",
       {"Dumping stack because signo=10", "Unable to access /nonexistent/zqclientd",
        "/nonexistent/zqclientd: could not dump stack. (2) No such file or directory",
        "Continuing program after signal 10", "after the dump"}},
  };
  for (const Case& c : cases) {
    int status = InChild([&] {
      InstallStackDump(c.program.c_str(), c.command.c_str());
      raise(SIGUSR1);
    });
    ASSERT_TRUE(Exited0(status));
    std::vector<std::string> msgs = Messages();
    ASSERT_EQ(msgs.size(), c.expected.size()) << ReadFile(dir_.file("dump.log"));
    for (size_t i = 0; i < msgs.size(); ++i) {
      if (c.expected[i].empty()) {
        EXPECT_EQ(msgs[i].rfind("About to run \"" + c.command + " ", 0), 0u) << msgs[i];
      } else {
        EXPECT_EQ(msgs[i], c.expected[i]);
      }
    }
    EXPECT_EQ(StackFiles(), std::vector<std::string>{});
  }
}

TEST_F(StackDump, TooLongCommandLineIsNotRun) {
  // The text is 10 + 480 = 490 characters, which installation accepts. Adding the program path,
  // number and redirection exceeds the limit only when the signal arrives, so the refusal appears
  // in the log without an "About to run" line.
  std::string command = "/bin/echo " + std::string(480, 'a');  // fits alone, not with the rest
  int status = InChild([&] {
    ASSERT_EQ(InstallStackDump(program_.c_str(), command.c_str()), 0);
    raise(SIGUSR1);
  });
  ASSERT_TRUE(Exited0(status));
  std::vector<std::string> msgs = Messages();
  ASSERT_EQ(msgs.size(), 4u) << ReadFile(dir_.file("dump.log"));
  EXPECT_EQ(msgs[1], program_ + ": could not dump stack. (36) File name too long");
  EXPECT_EQ(StackFiles(), std::vector<std::string>{});
  // Texts that cannot be kept are refused at installation.
  status = InChild([&] {
    // The child reports through its exit status, because the parent cannot see its return values.
    // A null command is acceptable, as the gdb test shows, so the second call can fail only for
    // its 1024-character path.
    _exit(InstallStackDump(program_.c_str(), std::string(512, 'c').c_str()) == -1 &&
                  InstallStackDump(std::string(1024, 'p').c_str(), nullptr) == -1 &&
                  InstallStackDump(nullptr, nullptr) == -1
              ? 0
              : 1);
  });
  EXPECT_TRUE(Exited0(status));
}

// A stop signal that comes while the dump command runs ends the program by
// that signal, and the temporary file that the command writes by name goes
// with it.
TEST_F(StackDump, StopSignalDuringTheDumpLeavesNoTemporaryFile) {
  for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signo));
    const std::string marker = dir_.file("running");
    // A marker left from the previous signal would satisfy the wait below at once and supply an
    // old process number.
    unlink(marker.c_str());
    // The number is written under another name and then renamed, so the parent never reads a
    // half-written marker. exec keeps the shell's process number for sleep, which makes $$ the
    // right target for the final kill.
    const std::string command =
        "/bin/sh -c 'echo $$ > " + marker + ".new; mv " + marker + ".new " + marker + "; exec sleep 60' sh";
    // InChild returns only after the child has ended, but this test must signal it while the
    // command is still running, so it forks for itself.
    pid_t pid = fork();
    if (pid == 0) {
      struct rlimit none = {0, 0};
      setrlimit(RLIMIT_CORE, &none);
      ResetLogger();
      if (OpenLog(dir_.file("dump.log").c_str()) != 0) _exit(90);
      if (InstallStackDump(program_.c_str(), command.c_str()) != 0) _exit(91);
      raise(SIGUSR1);
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitUntil([&] { return !ReadFile(marker).empty(); })) << ReadFile(dir_.file("dump.log"));
    const pid_t shell = static_cast<pid_t>(atoi(ReadFile(marker).c_str()));
    // One file must exist at this point; otherwise finding none after the signal would prove
    // nothing.
    EXPECT_EQ(StackFiles().size(), 1u);
    ASSERT_EQ(kill(pid, signo), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signo) << status;
    EXPECT_EQ(StackFiles(), std::vector<std::string>{});
    // The sleep may outlive the program that started it. The guard matters because kill with 0
    // would signal the test's own process group.
    if (shell > 0) kill(shell, SIGKILL);
  }
}

TEST_F(StackDump, FaultSignalsDumpAndEndTheProcess) {
  struct Case {
    int signo;
    bool real_fault;
  } cases[] = {{SIGSEGV, true}, {SIGSEGV, false}, {SIGBUS, false}};
  for (const Case& c : cases) {
    int status = InChild([&] {
      InstallStackDump(program_.c_str(), "/bin/echo DUMPED");
      if (c.real_fault) {
        // Writing to a read-only page raises a genuine SIGSEGV at the faulting instruction, unlike
        // raise, which delivers the signal from a call that could simply return.
        void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile char*>(page) = 1;
      } else {
        raise(c.signo);
      }
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.signo);
    std::vector<std::string> msgs = Messages();
    // Four messages, without "after the dump": the child must not get back to InChild's code.
    ASSERT_EQ(msgs.size(), 4u) << ReadFile(dir_.file("dump.log"));
    EXPECT_EQ(msgs[0], "Dumping stack because signo=" + std::to_string(c.signo));
    EXPECT_EQ(msgs[2].rfind("DUMPED " + program_ + " ", 0), 0u) << msgs[2];
    EXPECT_EQ(msgs[3], "Stopping program on signal " + std::to_string(c.signo));
    EXPECT_EQ(StackFiles(), std::vector<std::string>{});
  }
}

TEST_F(StackDump, CommandInheritsNoDescriptors) {
  int status = InChild([&] {
    int fd = open("/dev/null", O_RDONLY);  // no close-on-exec
    // A high number is used as well, so that closing just the first few descriptors would not be
    // enough to pass.
    dup2(fd, 57);
    InstallStackDump(program_.c_str(), "/bin/sh -c '/bin/ls /proc/self/fd' sh");
    raise(SIGUSR1);
  });
  ASSERT_TRUE(Exited0(status));
  std::vector<std::string> msgs = Messages();
  // The shell's 0, 1 (the temporary file) and 2, and ls's own directory.
  ASSERT_EQ(msgs.size(), 8u) << ReadFile(dir_.file("dump.log"));
  // The first two messages and the last two surround the listing, which leaves 8 - 4 = 4
  // descriptor lines. An inherited 57 would add another.
  EXPECT_EQ(std::vector<std::string>(msgs.begin() + 2, msgs.begin() + 6),
            (std::vector<std::string>{"0", "1", "2", "3"}));
}

TEST_F(StackDump, SignalsDuringHeapTimeAndLogCallsDoNotHang) {
  int status = InChild(
      [&] {
        InstallStackDump(program_.c_str(), "/bin/true");
        pid_t self = getpid();
        // The signals come from a separate process, so they land at arbitrary points of the loop
        // below instead of at a chosen call.
        pid_t pinger = fork();
        if (pinger == 0) {
          for (int i = 0; i < 40; ++i) {
            kill(self, SIGUSR1);
            usleep(3000);
          }
          _exit(0);
        }
        time_t now = time(nullptr);
        for (int i = 0; waitpid(pinger, nullptr, WNOHANG) == 0; ++i) {
          // Lengths run from 1 to 200, so short texts fit inside the string object while longer
          // ones go through the heap.
          std::string text(static_cast<size_t>(i % 200) + 1, 'm');
          struct tm tm {};
          localtime_r(&now, &tm);
          char* block = static_cast<char*>(malloc(static_cast<size_t>(i % 4096) + 1));
          block[0] = 1;
          free(block);
          if (i % 50 == 0) log_printf(0, "busy %d %s", i, text.c_str());
        }
      },
      60);
  ASSERT_TRUE(Exited0(status)) << status;
  int dumps = 0;
  for (const std::string& m : Messages()) dumps += m == "Continuing program after signal 10";
  // Pending SIGUSR1 signals merge into one, so 40 sends may give fewer dumps; only one is certain
  // enough to demand.
  EXPECT_GE(dumps, 1);
  EXPECT_EQ(StackFiles(), std::vector<std::string>{});
}

TEST_F(StackDump, DefaultCommandPrintsTheStackWithGdb) {
  if (access("/usr/bin/gdb", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/gdb";
  int status = InChild([&] {
    InstallStackDump(program_.c_str(), nullptr);
    raise(SIGUSR1);
  });
  ASSERT_TRUE(Exited0(status));
  std::string log = ReadFile(dir_.file("dump.log"));
  // Checked before the possible skip, so the default command line is verified even where attaching
  // is forbidden.
  EXPECT_NE(log.find("About to run \"/usr/bin/gdb -batch -n -ex where " + program_ + " "), std::string::npos)
      << log;
  if (log.find("could not dump stack") != std::string::npos) {
    GTEST_SKIP() << "the debugger may not attach here:\n" << log;
  }
  // The bracket closes the log prefix, so this finds frame 0 at the start of a logged line.
  EXPECT_NE(log.find("] #0 "), std::string::npos) << log;
  EXPECT_NE(log.find("DumpStackOnSignal"), std::string::npos) << log;
  EXPECT_NE(log.find("Continuing program after signal 10"), std::string::npos);
}

}  // namespace
}  // namespace zqtest
