// Commands with a time limit, the signal escalation of KillPid, process
// existence, wait statuses, the environment and error helpers, and the
// client reachability test through a stand-in ping_check.
#include "runtime/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/callbacks.h"
#include "runtime/gerror.h"
#include "runtime/pingclient.h"
#include "runtime/process_internal.h"
#include "tests/runtime/logger_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/tmpdir.h"
#include "tests/support/wait.h"

namespace zqtest {
namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class Process : public ::testing::Test {
 protected:
  void SetUp() override {
    process_internal::g_pass_ms = 1000;
    process_internal::g_grace_ms = 1000;
    process_internal::g_wait_ms = 1000;
  }
  void TearDown() override {
    process_internal::g_pass_ms = 1000;
    process_internal::g_grace_ms = 1000;
    process_internal::g_wait_ms = 1000;
    SetSystemIdleHook(nullptr);
  }
  LogCapture log_{6};
  TempDir dir_{"zqproc"};
};

TEST(WaitStatus, Codes) {
  struct Case {
    int status, code;
  } cases[] = {{0, 0}, {3 << 8, 3}, {255 << 8, 255}, {SIGTERM, -1}, {SIGKILL | 0x80, -1},
               {-1, -1}, {0x137f, -1}};
  for (const Case& c : cases) EXPECT_EQ(WaitStatusCode(c.status), c.code) << c.status;
}

namespace {
void IgnoreOnce(int) {}
}  // namespace

// EndBySignal, from a handler or not, with the signal blocked, ignored or
// handled meanwhile: the process ends by the signal (SIGQUIT dumps no core
// here: the limit is 0), or with 128 + signo where the default ends nothing.
TEST(EndBySignal, EndsByTheSignalWhateverItsActionAndTheMask) {
  struct Case {
    int signo;
    void (*action)(int);  // before the call
    bool blocked;
    bool from_handler;
    bool by_signal;
  } cases[] = {
      {SIGTERM, SIG_DFL, false, false, true},      {SIGTERM, SIG_IGN, true, false, true},
      {SIGHUP, IgnoreOnce, true, false, true},     {SIGINT, SIG_DFL, false, true, true},
      {SIGQUIT, IgnoreOnce, false, true, true},    {SIGSEGV, SIG_IGN, true, false, true},
      {SIGWINCH, IgnoreOnce, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signo));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      struct rlimit no_core {};
      setrlimit(RLIMIT_CORE, &no_core);
      struct sigaction act {};
      sigemptyset(&act.sa_mask);
      act.sa_handler = c.action;
      sigaction(c.signo, &act, nullptr);
      if (c.blocked) {
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, c.signo);
        sigprocmask(SIG_BLOCK, &one, nullptr);
      }
      if (c.from_handler) {
        // The handler of another signal ends the process by this one.
        static int target;
        target = c.signo;
        struct sigaction via {};
        sigemptyset(&via.sa_mask);
        sigaddset(&via.sa_mask, c.signo);
        via.sa_handler = [](int) { EndBySignal(target); };
        sigaction(SIGUSR2, &via, nullptr);
        raise(SIGUSR2);
      } else {
        EndBySignal(c.signo);
      }
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (c.by_signal) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.signo);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 128 + c.signo);
    }
  }
}

// The end of a command ends the wait at once: with a wait of two minutes
// between two looks, four short commands are done long before the first wait
// would have run out.
TEST_F(Process, CommandsThatEndInTime) {
  process_internal::g_wait_ms = 120000;
  Clock::time_point start = Clock::now();
  EXPECT_EQ(WaitStatusCode(SystemTMax("exit 3", 5)), 3);
  EXPECT_EQ(WaitStatusCode(SystemWait("true")), 0);
  EXPECT_EQ(WaitStatusCode(SystemWait("kill -TERM $$")), -1);  // ended by a signal
  EXPECT_EQ(WaitStatusCode(SystemWait("exec /nonexistent/program")), 127);
  EXPECT_EQ(SystemTMax(nullptr, 1), -1);
  EXPECT_LT(Since(start), kGenerousSeconds) << "a short command was held until its wait ran out";
  EXPECT_TRUE(log_.Count("4|SystemTMax: wpid is ") >= 4);
}

// The shell runs in a session of its own, with default signal dispositions,
// an empty mask and the process environment; the caller's SIGINT, SIGQUIT and
// SIGCHLD dispositions come back afterwards.
TEST_F(Process, ChildSetUp) {
  struct sigaction ign = {}, old_pipe, old_chld;
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old_pipe);
  sigaction(SIGCHLD, &ign, &old_chld);  // would reap the child before the wait
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigprocmask(SIG_BLOCK, &block, &old_mask);
  ASSERT_EQ(SetEnvPrintf("ZQ_PROC_TEST=%s %d", "value with blanks", 7), 0);

  std::string out = dir_.file("out");
  // The shell reads its own mask with builtins: while it waits for a child of
  // its own (grep, say) it blocks every signal for a moment.
  std::string cmd = "{ cut -d' ' -f1,5,6 /proc/$$/stat; while read -r k v; do case $k in SigBlk:|SigIgn:)"
                    " printf '%s\\t%s\\n' \"$k\" \"$v\";; esac; done < /proc/$$/status;"
                    " echo \"$ZQ_PROC_TEST\"; } > " + out + "; true";
  int status = SystemWait(cmd.c_str());
  EXPECT_EQ(WaitStatusCode(status), 0);
  std::vector<std::string> lines = SplitLines(ReadFile(out));
  ASSERT_EQ(lines.size(), 4u) << ReadFile(out);
  // pid, process group and session are the same number, not ours.
  std::string pid = lines[0].substr(0, lines[0].find(' '));
  EXPECT_EQ(lines[0], pid + " " + pid + " " + pid);
  EXPECT_NE(pid, std::to_string(getpid()));
  EXPECT_EQ(lines[1], "SigBlk:\t0000000000000000");
  // Signals 32 and 33 belong to the C library's threads implementation: no
  // program can change their disposition, so they pass through as inherited.
  ASSERT_EQ(lines[2].rfind("SigIgn:\t", 0), 0u);
  unsigned long long ignored = std::stoull(lines[2].substr(8), nullptr, 16);
  EXPECT_EQ(ignored & ~0x180000000ULL, 0u) << lines[2];
  EXPECT_EQ(lines[3], "value with blanks 7");
  EXPECT_TRUE(log_.Has("5|Env-> ZQ_PROC_TEST=value with blanks 7"));

  struct sigaction now;
  sigaction(SIGCHLD, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  sigaction(SIGCHLD, &old_chld, nullptr);
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
}

std::vector<std::string> g_seen;
int g_idle_calls = 0;
void OnWait(void* user, const void* arg) {
  ++*static_cast<int*>(user);
  g_seen.push_back(static_cast<const char*>(arg));
}

// The idle hook of IdleHookAndCallbackOncePerWait. The command waits to read
// a line from the FIFO g_release_fifo; the third call of the hook writes it,
// so the command ends during the third wait, which is made two minutes long.
std::string g_release_fifo;
void ReleaseOnThirdCall() {
  if (++g_idle_calls != 3) return;
  process_internal::g_wait_ms = 120000;
  int fd = -1;
  // Without a reader yet (the shell has not opened the FIFO) the open fails
  // with ENXIO instead of blocking.
  WaitUntil([&] { return (fd = open(g_release_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; });
  if (fd < 0) return;
  ssize_t n = write(fd, "go\n", 3);
  (void)n;
  close(fd);
}

// The idle hook and the wait callbacks run once before each wait and never
// after the command has ended; the end of the command cuts the wait short.
TEST_F(Process, IdleHookAndCallbackOncePerWait) {
  process_internal::g_wait_ms = 50;
  g_release_fifo = dir_.file("release");
  ASSERT_EQ(mkfifo(g_release_fifo.c_str(), 0600), 0);
  const std::string cmd = "read line < " + g_release_fifo;
  int calls = 0;
  g_idle_calls = 0;
  g_seen.clear();
  ASSERT_EQ(add_callback(CALLBACK_SYSTEM_WAIT, OnWait, &calls), 0);
  EXPECT_EQ(SetSystemIdleHook(ReleaseOnThirdCall), nullptr);
  Clock::time_point start = Clock::now();
  EXPECT_EQ(WaitStatusCode(SystemTMax(cmd.c_str(), 0)), 0);
  EXPECT_LT(Since(start), kGenerousSeconds) << "the third wait ran out instead of ending with the command";
  EXPECT_EQ(g_idle_calls, 3);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(g_seen, (std::vector<std::string>(3, cmd)));
  EXPECT_EQ(log_.Count("4|SystemTMax: wpid = 0, Sleeping 1 second"), 3);
  EXPECT_EQ(SetSystemIdleHook(nullptr), ReleaseOnThirdCall);
  del_callback(CALLBACK_SYSTEM_WAIT, OnWait, &calls);
}

// A command that ignores SIGTERM is killed when its limit has passed, with
// every process of its group, and nothing is left behind. The orphaned
// background process comes to this process (a subreaper) so the test can see
// how it ended.
TEST_F(Process, TimeOutKillsTheWholeGroup) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  std::string pids = dir_.file("pids"), term = dir_.file("term");
  std::string cmd = "trap 'echo term >> " + term + "' TERM; "
                    "(trap '' TERM; exec sleep 30) & echo $! > " + pids + "; wait; sleep 30";
  Clock::time_point start = Clock::now();
  EXPECT_EQ(SystemTMax(cmd.c_str(), 1), -1);
  // At least two one-second waits, one second after the group's SIGTERM, the
  // grace.
  EXPECT_GE(Since(start), 3.0);
  // The command is stopped at the first look that finds the limit passed.
  std::vector<unsigned long> elapsed;
  for (const std::string& line : log_.Lines()) {
    unsigned long seconds = 0;
    if (sscanf(line.c_str(), "4|SystemTMax: %lu > 1 ", &seconds) == 1) elapsed.push_back(seconds);
  }
  ASSERT_FALSE(elapsed.empty());
  EXPECT_GE(elapsed.back(), 2u);
  for (size_t i = 0; i + 1 < elapsed.size(); ++i) EXPECT_LE(elapsed[i], 1u) << "looked on past the limit";

  // The shell saw the SIGTERM first (its trap ran), then the group was killed.
  EXPECT_EQ(Trim(ReadFile(term)), "term");
  pid_t bg = static_cast<pid_t>(atoi(ReadFile(pids).c_str()));
  ASSERT_GT(bg, 1);
  // The killed processes that outlived the shell came to this process: reap
  // them. A child that still runs keeps waitpid at 0 and fails the test.
  int bg_status = -1;
  WaitUntil([&] {
    int status;
    pid_t w;
    while ((w = waitpid(-1, &status, WNOHANG)) > 0)
      if (w == bg) bg_status = status;
    return w < 0;
  });
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a process of the group still runs";
  EXPECT_EQ(errno, ECHILD);
  errno = 0;
  EXPECT_EQ(kill(bg, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  // Unless the shell reaped it before it died, the background process came
  // here, ended by SIGKILL.
  if (bg_status != -1) {
    EXPECT_TRUE(WIFSIGNALED(bg_status) && WTERMSIG(bg_status) == SIGKILL);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);

  EXPECT_EQ(log_.Count("1|SystemTMax: Timed out, now killing process group -"), 1);
  EXPECT_EQ(log_.Count("0|KillPid: PID:-"), 1);
  EXPECT_EQ(log_.Count("outlived SIGTERM, sending SIGKILL"), 1);
}

// A timed-out command that obeys SIGTERM ends without SIGKILL, as soon as it
// is gone: a grace of two minutes does not run out.
TEST_F(Process, TimeOutOfAnObedientCommand) {
  process_internal::g_grace_ms = 120000;
  std::string cmd = "exec sleep 300";
  Clock::time_point start = Clock::now();
  EXPECT_EQ(SystemTMax(cmd.c_str(), 1), -1);
  EXPECT_LT(Since(start), kGenerousSeconds) << "the grace ran out although the command had ended";
  EXPECT_EQ(log_.Count("sending SIGKILL"), 0);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // reaped
}

// Starts "sh -c script" as a child of this process, in its own process group.
pid_t Spawn(const std::string& script) {
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// A shell that records each SIGTERM and SIGINT it receives in a file and
// goes on; it writes "ready" once the traps are set. SIGWINCH writes "END":
// the shell runs the traps of pending signals in the order of their numbers,
// so every SIGTERM and SIGINT sent before a SIGWINCH is noted before "END".
std::string Recorder(const std::string& file) {
  return "trap 'echo TERM >> " + file + "' TERM; trap 'echo INT >> " + file + "' INT; trap 'echo END >> " +
         file + "' WINCH; echo ready >> " + file + "; while :; do sleep 0.01; done";
}

// True once the file has some content (within the generous deadline).
bool WaitForFile(const std::string& path) {
  return WaitUntil([&] { return !ReadFile(path).empty(); });
}

// SIGCHLD ignored: this process's ended children vanish at once instead of
// staying zombies that PidExists would still count.
class AutoReap {
 public:
  AutoReap() {
    struct sigaction ign = {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ign, &old_);
  }
  ~AutoReap() { sigaction(SIGCHLD, &old_, nullptr); }

 private:
  struct sigaction old_;
};

TEST_F(Process, KillPidEscalation) {
  struct Case {
    const char* what;
    int count, limit, pass_ms;
    const char* signals;  // as recorded by the process
  } cases[] = {
      // SIGTERM (the first signal), then SIGTERM, SIGINT, -, SIGKILL at passes 1..4.
      {"count 0 limit 6", 0, 6, 250, "ready TERM TERM INT"},
      // The documented escalation: SIGTERM at pass 4, SIGINT at 12, SIGKILL at 21.
      {"count 3 limit 30", 3, 30, 250, "ready TERM TERM INT"},
  };
  // Pass lengths leave a loaded machine time to let the recorder note each
  // signal before the next one (signals of one kind do not queue).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_.Clear();
    AutoReap reap;
    process_internal::g_pass_ms = c.pass_ms;
    std::string file = dir_.file(std::string("signals-") + std::to_string(c.limit));
    pid_t pid = Spawn(Recorder(file));
    ASSERT_TRUE(WaitForFile(file));
    Clock::time_point start = Clock::now();
    // SIGKILL asked: SIGTERM sent. 0: the process was gone before the limit.
    EXPECT_EQ(KillPid(pid, SIGKILL, c.count, c.limit), 0);
    int kill_pass = c.count + 2 * ((c.limit - c.count) / 3);
    EXPECT_GE(Since(start), kill_pass * c.pass_ms / 1000.0) << "SIGKILL before its pass";
    std::string got = ReadFile(file);
    for (char& ch : got)
      if (ch == '\n') ch = ' ';
    EXPECT_EQ(Trim(got), c.signals);
    EXPECT_FALSE(PidExists(pid));
    EXPECT_TRUE(log_.Has("0|KillPid: SIGKILL is not allowed -- using SIGTERM."));
    EXPECT_TRUE(log_.Has("0|KillPid: PID:" + std::to_string(pid) + " Signal:15 Status:0)"));
    kill(-pid, SIGKILL);  // the recorder's last sleep
  }
}

TEST_F(Process, KillPidSafeGivesUp) {
  AutoReap reap;
  // Passes long enough that a loaded machine still lets the recorder note
  // each signal before the next one (signals of one kind do not queue).
  process_internal::g_pass_ms = 250;
  std::string file = dir_.file("safe");
  pid_t pid = Spawn(Recorder(file));
  ASSERT_TRUE(WaitForFile(file));
  // step = (4 - 0) / 2: SIGTERM at pass 1, SIGINT at pass 2, -1 at pass 5.
  EXPECT_EQ(KillPidSafe(pid, SIGKILL, 0, 4), -1);
  EXPECT_TRUE(PidExists(pid));
  // Everything KillPidSafe sent is noted before the end mark.
  ASSERT_EQ(kill(pid, SIGWINCH), 0);
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(file).find("END\n") != std::string::npos; }));
  EXPECT_EQ(ReadFile(file), "ready\nTERM\nTERM\nINT\nEND\n");
  EXPECT_TRUE(log_.Has("0|KillPidSafe: SIGKILL is not allowed -- using SIGTERM."));
  EXPECT_TRUE(log_.Has("0|KillPidSafe: PID:" + std::to_string(pid) + " Signal:15 Status:0)"));
  kill(-pid, SIGKILL);
}

TEST_F(Process, KillPidSpecialCases) {
  AutoReap reap;
  // Signal 0: a liveness test without waiting, not even one pass of two
  // minutes.
  process_internal::g_pass_ms = 120000;
  Clock::time_point start = Clock::now();
  EXPECT_EQ(KillPid(getpid(), 0, 3, 30), 0);
  pid_t gone = Spawn("exit 0");
  ASSERT_TRUE(WaitUntil([&] { return kill(gone, 0) != 0; }));  // ended and reaped
  EXPECT_EQ(KillPid(gone, 0, 3, 30), -1);
  EXPECT_LT(Since(start), kGenerousSeconds) << "a liveness test waited a pass";

  // A process group gets the first signal only (it ignores it and lives on,
  // where SIGINT or SIGKILL would end it); the result is 0 after one pass.
  process_internal::g_pass_ms = 100;
  std::string file = dir_.file("group");
  pid_t leader = Spawn("trap '' TERM; echo ready > " + file + "; while :; do sleep 0.05; done");
  ASSERT_TRUE(WaitForFile(file));
  start = Clock::now();
  EXPECT_EQ(KillPid(-leader, SIGTERM, 3, 30), 0);
  EXPECT_GE(Since(start), 0.1);
  EXPECT_TRUE(PidExists(leader));
  kill(-leader, SIGKILL);

  // pid 0 (the caller's own group) is refused; run it from a child in a
  // group of its own, so a fault ends only that child. The reaping handler
  // goes first, or it could collect the child before the wait below.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &dfl, nullptr);
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    log_level = 200;
    _exit(KillPid(0, SIGTERM, 0, 1) == -1 && KillPidSafe(0, SIGINT, 0, 1) == -1 ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
}

TEST_F(Process, PidExists) {
  EXPECT_EQ(PidExists(getpid()), 1);
  EXPECT_EQ(PidExists(0), 0);
  EXPECT_EQ(PidExists(-getpid()), 0);
  errno = EINVAL;
  EXPECT_EQ(PidExists(1), 1);
  EXPECT_EQ(errno, 0);
  // Without permission to signal (EPERM) a process still exists.
  if (getuid() == 0) {
    pid_t child = fork();
    if (child == 0) {
      if (setuid(65534) != 0) _exit(2);
      _exit(PidExists(1) == 1 && kill(1, 0) == -1 && errno == EPERM ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
  }
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  EXPECT_EQ(PidExists(gone), 0);
}

TEST_F(Process, SetEnvPrintf) {
  EXPECT_EQ(SetEnvPrintf("%s=%s", "ZQ_ENV_A", "one"), 0);
  EXPECT_STREQ(getenv("ZQ_ENV_A"), "one");
  EXPECT_EQ(SetEnvPrintf("ZQ_ENV_A=%d=x", 2), 0);  // replaces; '=' in the value
  EXPECT_STREQ(getenv("ZQ_ENV_A"), "2=x");
  EXPECT_EQ(SetEnvPrintf("ZQ_ENV_B="), 0);
  EXPECT_STREQ(getenv("ZQ_ENV_B"), "");
  EXPECT_EQ(SetEnvPrintf("no equals sign"), -1);
  EXPECT_EQ(SetEnvPrintf("=value"), -1);
  EXPECT_TRUE(log_.Has("5|Env-> ZQ_ENV_A=2=x"));
  unsetenv("ZQ_ENV_A");
  unsetenv("ZQ_ENV_B");
}

TEST(ErrnoWarn, Format) {
  {
    StderrCapture capture;
    errno = ENOENT;
    ErrnoWarn("ZQ: open of %s failed\n", "/x");
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(capture.Text(), "ZQ: open of /x failed because No such file or directory \n");
  }
  {
    StderrCapture capture;
    errno = EACCES;
    ErrnoWarn("no newline %d", 5);
    EXPECT_EQ(capture.Text(), "no newline 5 because Permission denied ");
  }
}

// ping_client with a stand-in ping_check that answers for "good" only and
// records the argument it got.
TEST_F(Process, PingClient) {
  std::string bin = dir_.file("bin");
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  std::string args = dir_.file("args");
  ASSERT_TRUE(WriteFile(bin + "/ping_check",
                        "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + args + "\n[ \"$1\" = good ]\n"));
  ASSERT_EQ(chmod((bin + "/ping_check").c_str(), 0755), 0);
  std::vector<char> bindir(bin.begin(), bin.end());
  bindir.push_back('\0');
  g_bindir = nullptr;
  free_gerror();

  EXPECT_EQ(ping_client("good", 1), -1);  // no bin directory yet
  g_bindir = bindir.data();
  EXPECT_EQ(ping_client("good", 1), 0);
  EXPECT_EQ(ping_client("good", 1), 0);  // same host: no second message
  EXPECT_EQ(ping_client("bad", 1), -7);
  EXPECT_EQ(ping_client("bad", 1), -7);
  std::string odd = "it's $(touch " + dir_.file("owned") + ") `x`";
  EXPECT_EQ(ping_client(odd.c_str(), 0), -7);  // not reported
  EXPECT_EQ(ping_client("", 1), -1);
  EXPECT_EQ(ping_client(nullptr, 1), -1);
  EXPECT_EQ(ping_client(std::string(250, 'h').c_str(), 1), -1);  // would not fit: not run

  std::vector<std::string> texts;
  for (APLIST l = get_gerror_list(G_ZQERR); l != nullptr && *l != nullptr; ++l)
    texts.push_back(static_cast<GerrorRec*>(*l)->text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Client good returns pings on network",
                                             "Could not ping bad on network"}));
  EXPECT_EQ(ReadFile(args), "good\ngood\nbad\nbad\nit's $(touch " + dir_.file("owned") + ") `x`\n");
  EXPECT_FALSE(PathExists(dir_.file("owned")));
  EXPECT_TRUE(log_.Has("1|ping_client: called with emtpy name"));
  EXPECT_TRUE(log_.Has("1|ping_client: Running " + bin + "/ping_check 'good' > /dev/null 2>&1"));
  g_bindir = nullptr;
  free_gerror();
}

}  // namespace
TEST(PeerEnvironment, RefusedNames) {
  for (const char* name :
       {"LD_PRELOAD", "LD_LIBRARY_PATH", "LD_", "PATH", "BASH_ENV", "ENV", "IFS", "SHELLOPTS", "BASHOPTS",
        "PS4", "GCONV_PATH", "LOCPATH", "NLSPATH", "BASH_FUNC_ls%%", "BASH_FUNC_", "BKUPSTDERR"})
    EXPECT_TRUE(IsRefusedPeerEnvName(name)) << name;
  for (const char* name : {"ZQA", "MYPATH", "PATHS", "path", "ld_preload", "XLD_PRELOAD", "BASH_FUNCTION",
                           "ENVX", "KRIXDIR", "EXTRA_OPTS", ""})
    EXPECT_FALSE(IsRefusedPeerEnvName(name)) << name;
}

}  // namespace zqtest
