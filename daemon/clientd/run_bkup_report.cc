// The job runner's watch over the server and the agent while data moves, the
// reaping of the agent, and the exit status and its text.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "daemon/clientd/run_bkup_internal.h"
#include "protocol/acks.h"
#include "runtime/childrun.h"
#include "runtime/exitstatus.h"
#include "runtime/logger.h"
#include "runtime/process.h"
#include "runtime/records.h"

namespace {

// While a job's data moves, the throttled check reads the server's messages and then either
// cancels the agent or keeps the session alive. Afterwards the agent is reaped, and its raw wait
// status is turned into an exit status and that into a text. Signals go to the negated pid, so the
// agent must lead its own process group. Both timers read one replaceable clock.
time_t SystemClock(void) { return time(nullptr); }

}  // namespace

RunBkupClockProc g_run_bkup_clock = SystemClock;
StreamRoad g_run_bkup_road = StreamRoad::kChosen;
pid_t Agent_cancelled_by_server = 0;

int checkNetworkAndChild(pid_t pid, time_t* last_keepalive, time_t* last_check) {
  time_t now = g_run_bkup_clock();
  // The first test covers a clock that was set back: the check then runs at once instead of
  // pausing until time catches up. With *last_check at 100, calls at 100 to 102 return here and
  // one at 103 checks.
  if (now >= *last_check && now < *last_check + 3) return 0;
  return CheckNetworkAndChildNow(pid, last_keepalive, last_check);
}

int CheckNetworkAndChildNow(pid_t pid, time_t* last_keepalive, time_t* last_check) {
  time_t now = g_run_bkup_clock();
  log_printf(4, "Checking network and child process status (pid %d)\n", static_cast<int>(pid));
  GetInfoMessages();
  *last_check = now;
  if (State.Service_state == CS_ERROR) {
    log_printf(0, "About to cancel agent process group %d [count=%d]\n", -static_cast<int>(pid), 1);
    Agent_cancelled_by_server = pid;
    if (KillPid(-pid, SIGTERM, 3, 30) != 0)
      log_printf(0, "KillPid(%d,SIGTERM,3,30) failed (errno=%d)\n", -static_cast<int>(pid), errno);
  } else if (now - *last_keepalive > 45) {
    SendKeepAlive(300);
    *last_keepalive = now;
  }
  errno = 0;
  return 0;
}

int AgentExitStatus(int wait_status) {
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  return wait_status;
}

std::string RunExitText(int status) {
  // 143 is 128 + 15 (SIGTERM), so this case must come before the general signal text.
  if (status == 143) return "Terminated by server";
  char text[128];
  if (status > 128) {
    snprintf(text, sizeof text, "Terminated by signal %d", status - 128);
    return text;
  }
  BkupExitText(status, text, sizeof text);
  return text;
}

int ReapAgent(pid_t pid, int limit) {
  int status = 0;
  // Gives 1 when the agent was reaped, 0 while it still runs and -1 on failure. A limit of 30
  // seconds becomes 300 tenths, then 30000 milliseconds.
  auto poll_for = [&](int tenths) -> int {
    const pid_t r = childrun::WaitChild(pid, &status, static_cast<int64_t>(tenths) * 100);
    return r == pid ? 1 : r == 0 ? 0 : -1;
  };
  int r = poll_for(limit * 10);
  if (r == 0) {
    log_printf(0, "%s: agent %d still runs after %d seconds; cancelling its process group\n", "ReapAgent",
               static_cast<int>(pid), limit);
    kill(-pid, SIGTERM);
    r = poll_for(50);
    if (r == 0) {
      log_printf(0, "%s: agent %d outlived SIGTERM; killing its process group\n", "ReapAgent",
                 static_cast<int>(pid));
      kill(-pid, SIGKILL);
      r = childrun::WaitChild(pid, &status, -1) == pid ? 1 : -1;
    }
  }
  if (r < 0) {
    log_printf(0, "%s:%d: waitpid error: %s\n", "run_bkup", __LINE__, strerror(errno));
    return -1;
  }
  return status;
}
