// Hooks and exported values that zqclientd supplies to the shared code: the
// reboot bits, the blank/BEL converters, the display hooks, and the pid and
// lock files with their exit handlers.
#include "daemon/clientd/daemon_hooks.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "daemon/session/session.h"
#include "protocol/profile.h"
#include "runtime/fd.h"
#include "runtime/logger.h"

int save_for_reboot = 0;

void BlanksToBel(char* text) {
  for (; text != nullptr && *text != '\0'; ++text)
    if (*text == ' ') *text = '\a';
}

void BelToBlanks(char* text) {
  for (; text != nullptr && *text != '\0'; ++text)
    if (*text == '\a') *text = ' ';
}

// The daemon shows nothing.
int ShowStatusMessage(void) { return 0; }
int EndStatusWait(void) { return 0; }
int NullHook(void) { return 0; }

namespace {

// The successor's replacement of the pid file is awaited this many times,
// this long apart (10 seconds in all).
constexpr int kHandOverChecks = 2000;
constexpr long kHandOverCheckNs = 5 * 1000 * 1000;

std::string g_lock_file;
std::string g_pid_file;
pid_t g_lock_owner = 0;
pid_t g_pid_owner = 0;

}  // namespace

void SetLockFile(const char* path) {
  g_lock_file = path != nullptr ? path : "";
  g_lock_owner = getpid();
}

int WritePidFile(const char* path) {
  g_pid_file.clear();
  if (path == nullptr || path[0] == '\0') return -1;
  // The file is replaced whole: a reader sees the old process id or the new
  // one, never an empty or partial file.
  const std::string temporary = std::string(path) + "." + std::to_string(getpid());
  UniqueFd fd = CreateFresh(temporary.c_str(), 0644);
  if (!fd) {
    log_printf(0, "WritePidFile: cannot open %s: %s\n", temporary.c_str(), strerror(errno));
    return -1;
  }
  char text[32];
  int n = snprintf(text, sizeof text, "%lu\n", static_cast<unsigned long>(getpid()));
  bool ok = WriteAll(fd.get(), text, static_cast<size_t>(n));
  ok = fd.Close() == 0 && ok;
  if (!ok || rename(temporary.c_str(), path) != 0) {
    log_printf(0, "WritePidFile: cannot write %s: %s\n", path, strerror(errno));
    unlink(temporary.c_str());
    return -1;
  }
  g_pid_file = path;
  g_pid_owner = getpid();
  return 0;
}

pid_t PidInFile(const char* path) {
  UniqueFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  char text[32] = "";
  ssize_t n = ReadFull(fd.get(), text, sizeof text - 1);
  if (n <= 0) return 0;
  text[n] = '\0';
  char* end = nullptr;
  unsigned long value = strtoul(text, &end, 10);
  if (end == text || *end != '\n' || value == 0 || value > static_cast<unsigned long>(INT_MAX)) return 0;
  return static_cast<pid_t>(value);
}

void HandOverPidFile(pid_t successor) {
  if (g_pid_file.empty() || getpid() != g_pid_owner) return;
  const pid_t self = getpid();
  for (int check = 0; check < kHandOverChecks; ++check) {
    if (PidInFile(g_pid_file.c_str()) != self) break;
    // Gone before it wrote its own: nobody took over, and the exit handler
    // removes this process's file.
    if (kill(successor, 0) != 0 && errno == ESRCH) return;
    timespec pause{0, kHandOverCheckNs};
    nanosleep(&pause, nullptr);
  }
  g_pid_file.clear();
}

const char* LockFileName(void) { return g_lock_file.c_str(); }
const char* PidFileName(void) { return g_pid_file.c_str(); }

void RemovePidFile(void) {
  if (g_pid_file.empty() || getpid() != g_pid_owner) return;
  if (PidInFile(g_pid_file.c_str()) == getpid()) unlink(g_pid_file.c_str());
}

void RemoveLockFile(void) {
  if (g_lock_file.empty() || getpid() != g_lock_owner) return;
  unlink(g_lock_file.c_str());
  g_lock_file.clear();
}

void LoadDaemonProfile(void) { Load_Profile(nullptr); }
void FreeDaemonProfile(void) { Free_Profile(); }
