// Full-mode writes are indivisible with respect to signal handlers that log,
// leave the signal mask as they found it, and survive an error procedure that
// logs while the writer reports a failure.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tests/runtime/logger_fixture.h"

namespace zqtest {
namespace {

using LoggerSignals = LoggerTest;

volatile sig_atomic_t g_ticks = 0;
volatile sig_atomic_t g_handler_mask_changed = 0;

void TickHandler(int) {
  int saved_errno = errno;
  sigset_t before = CurrentMask();
  log_printf(0, "tick %d", static_cast<int>(g_ticks));
  sigset_t after = CurrentMask();
  if (!SameMask(before, after)) g_handler_mask_changed = 1;
  g_ticks = g_ticks + 1;
  errno = saved_errno;
}

TEST_F(LoggerSignals, HandlerThatLogsNeverBreaksALine) {
  constexpr int kLines = 20000;
  g_ticks = 0;
  g_handler_mask_changed = 0;
  SetLogRotation("stress", 0, 64, 100);
  ASSERT_EQ(open_log("stress.log"), 0);

  struct sigaction action = {};
  struct sigaction old_action;
  action.sa_handler = TickHandler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &action, &old_action), 0);
  const sigset_t start_mask = CurrentMask();
  struct itimerval timer = {};
  timer.it_interval.tv_usec = 100;
  timer.it_value.tv_usec = 100;
  ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);

  int mask_changes = 0;
  int short_writes = 0;
  for (int i = 0; i < kLines; ++i) {
    sigset_t before = CurrentMask();
    if (log_printf(0, "main %d", i) <= 0) ++short_writes;
    sigset_t after = CurrentMask();
    if (!SameMask(before, after)) ++mask_changes;
    // Give the timer a chance now and then while no write is in progress.
    if (i % 1000 == 999) usleep(500);
  }
  struct itimerval stop = {};
  ASSERT_EQ(setitimer(ITIMER_REAL, &stop, nullptr), 0);
  ASSERT_EQ(sigaction(SIGALRM, &old_action, nullptr), 0);
  EXPECT_TRUE(SameMask(start_mask, CurrentMask()));
  EXPECT_EQ(mask_changes, 0);
  EXPECT_EQ(short_writes, 0);
  EXPECT_EQ(g_handler_mask_changed, 0);
  EXPECT_GT(g_ticks, 0);
  close_log();

  const Regex message(std::string(kStampRe) + " : \\[LOG0\\] (main|tick) [0-9]+");
  const Regex moving(std::string(kStampRe) + " : Current log size = [0-9]+; Moving log file\\.\\.\\.  ");
  const Regex started("\\[9\\.1\\.0-2\\.20161130_2144, pid = [0-9]+\\]: started \\(Log level=0\\)");
  const Regex limit("Log size limit reached, starting new log file\\. For prior logs, check stress-0\\*\\.log");
  const Regex closed(std::string(kStampRe) + " : pid=[0-9]+ [0-9]+ : Log Closed");
  std::set<std::string> files = Listing(dir());
  EXPECT_GT(files.size(), 3u);  // rotation took place under the signals too
  std::vector<bool> main_seen(kLines, false);
  int ticks_seen = 0;
  int bad_lines = 0;
  for (const std::string& name : files) {
    for (const std::string& line : FileLines(file(name))) {
      if (message.Matches(line)) {
        std::string text = MessageOf(line);
        int n = std::stoi(text.substr(text.find(' ') + 1));
        if (text.rfind("main ", 0) == 0) {
          if (n >= 0 && n < kLines && !main_seen[n]) {
            main_seen[n] = true;
          } else {
            ++bad_lines;
          }
        } else {
          ++ticks_seen;
        }
      } else if (!moving.Matches(line) && !started.Matches(line) && !limit.Matches(line) &&
                 !closed.Matches(line)) {
        if (++bad_lines < 5) ADD_FAILURE() << name << ": " << line;
      }
    }
  }
  EXPECT_EQ(bad_lines, 0);
  EXPECT_EQ(std::count(main_seen.begin(), main_seen.end(), true), kLines);
  EXPECT_EQ(ticks_seen, g_ticks);
}

std::vector<std::string>* g_proc_seen;

int LoggingErrorProc(const char* text) {
  g_proc_seen->push_back(text);
  return log_printf(0, "procedure saw: %s", text);
}

TEST_F(LoggerSignals, ErrorProcedureThatLogsDoesNotDeadlock) {
  std::string errlog = file("errlog");
  g_errlog = errlog.c_str();
  SetLogRotation("fifo", 0, 1, 2);
  ASSERT_EQ(open_log("base.log"), 0);
  // A FIFO as the rotation stream: its position cannot be taken, so the
  // writer reports through ErrMsgPrintf while it holds its lock.
  std::string fifo = file("pipe.log");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(OpenLog(fifo.c_str()), 0);

  std::vector<std::string> seen;
  g_proc_seen = &seen;
  g_errmsg_proc = LoggingErrorProc;
  const std::string reason =
      "Error checking logfile size " + file("base.log") + " because: " + strerror(ESPIPE) + "\n";
  std::string screen;
  sigset_t before = CurrentMask();
  {
    StderrCapture capture;
    EXPECT_EQ(log_printf(0, "message %d", 7), 0);
    EXPECT_EQ(log_printf(0, "message %d", 8), 0);  // the lock was released
    screen = capture.Text();
  }
  EXPECT_TRUE(SameMask(before, CurrentMask()));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], reason);
  // Inside the writer the procedure's own log call goes to standard error.
  EXPECT_EQ(screen, "procedure saw: " + reason + "\n" + "procedure saw: " + reason + "\n");
  EXPECT_EQ(ReadFile(errlog), "message 8\n" + reason);

  // Outside the writer the procedure's messages reach the log as usual.
  g_errmsg_proc = nullptr;
  close_log();
  close(reader);
  ASSERT_EQ(open_log("after.log"), 0);
  g_errmsg_proc = LoggingErrorProc;
  EXPECT_EQ(ErrMsgPrintf("plain %s", "report"), 28);  // the procedure's result: the characters logged
  std::vector<std::string> lines = FileLines(file("after.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(MessageOf(lines[0]), "procedure saw: plain report");
}

}  // namespace
}  // namespace zqtest
