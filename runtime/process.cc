// Shell commands with a time limit, signalling with escalation, and small
// process and environment helpers.
#include "runtime/process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "runtime/callbacks.h"
#include "runtime/childrun.h"
#include "runtime/logger.h"
#include "runtime/process_internal.h"
#include "runtime/temp_names.h"

namespace process_internal {

int g_pass_ms = 1000;
int g_grace_ms = 1000;
int g_wait_ms = 1000;

}  // namespace process_internal

std::string ShellQuote(const char* text) {
  std::string word = "'";
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    if (*p == '\'')
      word += "'\\''";
    else
      word += *p;
  }
  word += '\'';
  return word;
}

namespace {

using process_internal::g_grace_ms;
using process_internal::g_pass_ms;
using process_internal::g_wait_ms;

SystemIdleProc g_idle_hook = nullptr;

constexpr const char* kShell = "/bin/sh";

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Sleeps ms milliseconds, resuming after signal handlers; a pause like any
// wait, through the program's wait procedure (childrun.h).
void SleepMs(int ms) {
  const double end = Now() + ms / 1000.0;
  for (int left = ms; left > 0; left = static_cast<int>((end - Now()) * 1000.0)) {
    if (childrun::WaitPoll(nullptr, 0, left) < 0 && errno != EINTR) return;
  }
}

// Waits one wait pass (g_wait_ms, a second), or less when the child behind
// pidfd ends first; through the program's wait procedure (childrun.h).
void WaitOneSecond(int pidfd) {
  struct pollfd p = {pidfd, POLLIN, 0};
  double end = Now() + g_wait_ms / 1000.0;
  for (;;) {
    int ms = static_cast<int>((end - Now()) * 1000.0);
    if (ms <= 0) return;
    int n = pidfd >= 0 ? childrun::WaitPoll(&p, 1, ms) : childrun::WaitPoll(nullptr, 0, ms);
    if (n > 0) return;  // the child ended
    if (n < 0 && errno != EINTR) {
      SleepMs(ms);
      return;
    }
  }
}

// The child of SystemTMax: only async-signal-safe calls from here on.
[[noreturn]] void ExecShell(char* const argv[], char* const envp[]) {
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) (void)sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  (void)sigprocmask(SIG_SETMASK, &none, nullptr);
  (void)setsid();
  execve(kShell, argv, envp);
  _exit(127);
}

// After the time-out signals: gives the group the grace period, then kills
// what is left of it, and reaps the shell in any case. Returns the shell's pid
// once reaped (for the wpid line).
pid_t EndTimedOutCommand(pid_t pid) {
  bool reaped = false;
  int status;
  double end = Now() + g_grace_ms / 1000.0;
  for (;;) {
    if (!reaped) {
      pid_t w = waitpid(pid, &status, WNOHANG);
      reaped = w == pid || (w < 0 && errno == ECHILD);
    }
    if (reaped && kill(-pid, 0) != 0 && errno == ESRCH) return pid;
    if (Now() >= end) break;
    SleepMs(50);
  }
  log_printf(1, "%s: process group %ld outlived SIGTERM, sending SIGKILL\n", "SystemTMax",
             -static_cast<long>(pid));
  (void)kill(-pid, SIGKILL);
  if (!reaped) {
    (void)kill(pid, SIGKILL);  // in case the shell left its group
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return pid;
}

struct SavedSignals {
  struct sigaction intr, quit, chld;
};

void SetWaitSignals(SavedSignals* saved) {
  struct sigaction ign, dfl;
  memset(&ign, 0, sizeof ign);
  memset(&dfl, 0, sizeof dfl);
  ign.sa_handler = SIG_IGN;
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGINT, &ign, &saved->intr);
  sigaction(SIGQUIT, &ign, &saved->quit);
  sigaction(SIGCHLD, &dfl, &saved->chld);
}

void RestoreSignals(const SavedSignals& saved) {
  sigaction(SIGINT, &saved.intr, nullptr);
  sigaction(SIGQUIT, &saved.quit, nullptr);
  sigaction(SIGCHLD, &saved.chld, nullptr);
}

// The body of KillPid and KillPidSafe; `safe` selects the escalation without
// SIGKILL and the log texts.
int KillWithEscalation(const char* name, pid_t pid, int sig, int count, int limit, bool safe) {
  if (sig == SIGKILL) {
    log_printf(0, "%s: SIGKILL is not allowed -- using SIGTERM.\n", name);
    sig = SIGTERM;
  }
  if (sig != 0 && (pid == 0 || pid == -1)) {
    log_printf(0, "%s: refusing to send signal %d to pid %d\n", name, sig, static_cast<int>(pid));
    errno = EINVAL;
    return -1;
  }
  int status = kill(pid, sig);
  int err = errno;
  log_printf(0, "%s: PID:%d Signal:%d Status:%d)\n", name, static_cast<int>(pid), sig, status);
  errno = err;
  if (sig == 0) return status;

  int step = 0;
  if (safe) {
    if (limit > 0 && limit != count) step = (limit - count) / 2;
  } else if (limit > 0) {
    step = (limit - count) / 3;
  }
  SleepMs(g_pass_ms);
  if (pid <= 0) return 0;
  for (int r = 1; PidExists(pid); ++r) {
    int pass_sig = 0;
    if (!safe && r == count + 2 * step)
      pass_sig = SIGKILL;
    else if (r == count + step)
      pass_sig = SIGINT;
    else if (r == count + 1)
      pass_sig = SIGTERM;
    if (r > limit) return -1;
    if (pass_sig != 0) (void)kill(pid, pass_sig);
    SleepMs(g_pass_ms);
  }
  return 0;
}

}  // namespace

int SystemTMax(const char* command, int limit) {
  static const char* const kName = "SystemTMax";
  if (command == nullptr) return -1;
  // Everything the child needs is made before the fork.
  std::string cmd = command;
  char arg0[] = "sh";
  char arg1[] = "-c";
  char* argv[] = {arg0, arg1, cmd.data(), nullptr};
  char* const* envp = environ;

  // Set before the fork: a child that ends at once must not be reaped by an
  // inherited SIGCHLD disposition of SIG_IGN.
  SavedSignals saved;
  SetWaitSignals(&saved);
  pid_t pid = fork();
  if (pid == 0) ExecShell(argv, envp);
  if (pid < 0) {
    int err = errno;
    RestoreSignals(saved);
    log_printf(0, "%s: fork failed for \"%s\": %s\n", kName, command, strerror(err));
    errno = err;
    return -1;
  }
  errno = 0;
  double start = Now();
  // A descriptor that becomes readable when the child ends (always
  // close-on-exec); -1 on old kernels, which then sleep whole seconds.
  int pidfd = childrun::OpenProcessFd(pid);

  int result = -1;
  for (;;) {
    int status = 0;
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w < 0 && errno == EINTR) continue;
    if (w == pid) {
      result = status;
      log_printf(4, "%s: wpid is %d, errno=%d\n", kName, static_cast<int>(w), errno);
      break;
    }
    if (w < 0) {
      log_printf(4, "%s: wpid is %d, errno=%d\n", kName, -1, errno);
      result = -1;
      break;
    }
    if (g_idle_hook != nullptr) g_idle_hook();
    run_callback(CALLBACK_SYSTEM_WAIT, command);
    WaitOneSecond(pidfd);
    log_printf(4, "%s: wpid = %d, Sleeping 1 second\n", kName, static_cast<int>(w));
    if (limit <= 0) {
      errno = 0;
      continue;
    }
    unsigned long elapsed = static_cast<unsigned long>(Now() - start);
    log_printf(4, "%s: %lu > %lu \n", kName, elapsed, static_cast<unsigned long>(limit));
    if (elapsed <= static_cast<unsigned long>(limit)) {
      errno = 0;
      continue;
    }
    result = -1;
    log_printf(1, "%s: Timed out, now killing process group %ld\n", kName, -static_cast<long>(pid));
    KillPid(-pid, SIGTERM, 0, 6);
    (void)kill(pid, SIGTERM);
    pid_t reaped = EndTimedOutCommand(pid);
    log_printf(4, "%s: wpid is %d, errno=%d\n", kName, static_cast<int>(reaped), errno);
    break;
  }
  if (pidfd >= 0) close(pidfd);
  RestoreSignals(saved);
  return result;
}

int SystemWait(const char* command) { return SystemTMax(command, 0); }

namespace {

// What SaveStartSignals copied, once it has.
bool g_start_saved = false;
sigset_t g_start_mask;
sigset_t g_start_ignored;

}  // namespace

void SaveStartSignals(void) {
  sigset_t mask;
  sigset_t ignored;
  sigemptyset(&ignored);
  if (sigprocmask(SIG_BLOCK, nullptr, &mask) != 0) sigemptyset(&mask);
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction now {};
    if (sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) sigaddset(&ignored, s);
  }
  g_start_mask = mask;
  g_start_ignored = ignored;
  g_start_saved = true;
}

void RestoreStartSignals(void) {
  sigset_t mask;
  sigset_t ignored;
  sigemptyset(&mask);
  sigemptyset(&ignored);
  if (g_start_saved) {
    mask = g_start_mask;
    ignored = g_start_ignored;
  }
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  for (int s = 1; s < NSIG; ++s) {
    if (s == SIGKILL || s == SIGSTOP) continue;
    action.sa_handler = sigismember(&ignored, s) == 1 ? SIG_IGN : SIG_DFL;
    sigaction(s, &action, nullptr);  // the numbers the C library keeps for itself refuse
  }
  sigprocmask(SIG_SETMASK, &mask, nullptr);
}

void EndBySignal(int signo) {
  // From here on no handler runs: a fault inside the removal below ends the
  // process by that fault (the kernel gives a fault it cannot deliver to a
  // handler the default action), never a handler that comes back here.
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, nullptr);
  UnlinkTempNames();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(signo, &dfl, nullptr);
  raise(signo);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signo);
  sigprocmask(SIG_UNBLOCK, &one, nullptr);
  _exit(128 + signo);
}

SystemIdleProc SetSystemIdleHook(SystemIdleProc hook) {
  SystemIdleProc previous = g_idle_hook;
  g_idle_hook = hook;
  return previous;
}

int WaitStatusCode(int status) { return (status & 0x7f) != 0 ? -1 : (status >> 8) & 0xff; }

int PidExists(pid_t pid) {
  errno = 0;
  if (pid <= 0) return 0;
  return kill(pid, 0) == 0 || errno == EPERM ? 1 : 0;
}

int KillPid(pid_t pid, int sig, int count, int limit) {
  return KillWithEscalation("KillPid", pid, sig, count, limit, false);
}

int KillPidSafe(pid_t pid, int sig, int count, int limit) {
  return KillWithEscalation("KillPidSafe", pid, sig, count, limit, true);
}

int SetEnvPrintf(const char* format, ...) {
  char text[1024] = "";
  va_list args;
  va_start(args, format);
  if (format == nullptr || vsnprintf(text, sizeof text, format, args) < 0) text[0] = '\0';
  va_end(args);
  log_printf(5, "Env-> %s\n", text);
  char* eq = strchr(text, '=');
  if (eq == nullptr || eq == text) {
    log_printf(0, "SetEnvPrintf: not of the form NAME=value: %s\n", text);
    return -1;
  }
  *eq = '\0';
  if (setenv(text, eq + 1, 1) != 0) {
    *eq = '=';
    log_printf(0, "Failed to set environment (no memory): %s\n", text);
    return -1;
  }
  return 0;
}

bool IsRefusedPeerEnvName(std::string_view name) {
  static constexpr std::string_view kPrefixes[] = {"LD_", "BASH_FUNC_"};
  static constexpr std::string_view kNames[] = {"PATH",      "BASH_ENV", "ENV",       "IFS",
                                                "SHELLOPTS", "BASHOPTS", "PS4",       "GCONV_PATH",
                                                "LOCPATH",   "NLSPATH",  "BKUPSTDERR"};
  for (std::string_view prefix : kPrefixes)
    if (name.substr(0, prefix.size()) == prefix) return true;
  for (std::string_view refused : kNames)
    if (name == refused) return true;
  return false;
}

void ErrnoWarn(const char* format, ...) {
  int err = errno;
  char message[2048] = "";
  va_list args;
  va_start(args, format);
  if (format == nullptr || vsnprintf(message, sizeof message, format, args) < 0) message[0] = '\0';
  va_end(args);
  size_t len = strlen(message);
  bool newline = len > 0 && message[len - 1] == '\n';
  if (newline) message[len - 1] = '\0';
  fprintf(stderr, "%s because %s %s", message, strerror(err), newline ? "\n" : "");
  errno = err;
}
