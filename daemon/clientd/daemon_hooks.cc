// Hooks and exported values that zqclientd supplies to the shared code: the
// reboot bits, the blank/BEL converters, the display hooks, and the pid and
// lock files with their exit handlers.
#include "daemon/clientd/daemon_hooks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    log_printf(0, "WritePidFile: cannot open %s: %s\n", path, strerror(errno));
    return -1;
  }
  char text[32];
  int n = snprintf(text, sizeof text, "%lu\n", static_cast<unsigned long>(getpid()));
  bool ok = WriteAll(fd, text, static_cast<size_t>(n));
  close(fd);
  if (!ok) {
    log_printf(0, "WritePidFile: cannot write %s\n", path);
    return -1;
  }
  g_pid_file = path;
  g_pid_owner = getpid();
  return 0;
}

const char* LockFileName(void) { return g_lock_file.c_str(); }
const char* PidFileName(void) { return g_pid_file.c_str(); }

void RemovePidFile(void) {
  if (g_pid_file.empty() || getpid() != g_pid_owner) return;
  unlink(g_pid_file.c_str());
}

void RemoveLockFile(void) {
  if (g_lock_file.empty() || getpid() != g_lock_owner) return;
  unlink(g_lock_file.c_str());
  g_lock_file.clear();
}

void LoadDaemonProfile(void) { Load_Profile(nullptr); }
void FreeDaemonProfile(void) { Free_Profile(); }
