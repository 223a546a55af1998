// Hooks and exported values that zqclientd supplies to the shared code: the
// reboot bits, the blank/BEL converters, the display hooks, and the pid and
// lock files with their exit handlers.
#include "daemon/clientd/daemon_hooks.h"

#include <fcntl.h>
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
#include "runtime/dirglobals.h"
#include "runtime/fd.h"
#include "runtime/hostnames.h"
#include "runtime/logger.h"
#include "runtime/master.h"
#include "runtime/records.h"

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

// Writes the process id as "%lu\n" into the file at path, replaced whole
// (ReplaceFileWhole): a reader finds the old process id or the new one, never
// none or a part, and nothing planted beside the file is opened or followed.
// Mode 0644 less the file-creation mask. 0, or -1 (logged by the caller,
// errno set) with nothing left behind.
int ReplacePidFile(const std::string& path, pid_t pid) {
  const mode_t mask = umask(0);
  umask(mask);
  const std::string text = std::to_string(static_cast<unsigned long>(pid)) + "\n";
  return ReplaceFileWhole(path.c_str(), text, 0644 & ~mask) ? 0 : -1;
}

}  // namespace

void SetLockFile(const char* path) {
  g_lock_file = path != nullptr ? path : "";
  g_lock_owner = getpid();
}

int WritePidFile(const char* path) {
  g_pid_file.clear();
  if (path == nullptr || path[0] == '\0') return -1;
  if (ReplacePidFile(path, getpid()) != 0) {
    log_printf(0, "WritePidFile: cannot write %s: %s\n", path, strerror(errno));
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

int HandOverPidFile(pid_t successor) {
  if (g_pid_file.empty() || getpid() != g_pid_owner) return 0;
  if (ReplacePidFile(g_pid_file, successor) != 0) {
    log_printf(0, "HandOverPidFile: cannot write %s: %s\n", g_pid_file.c_str(), strerror(errno));
    return -1;
  }
  log_printf(3, "HandOverPidFile: %s names the successor %ld\n", g_pid_file.c_str(),
             static_cast<long>(successor));
  return 0;
}

void RemovePidFileOf(pid_t ended) {
  if (g_pid_file.empty() || getpid() != g_pid_owner || ended <= 0) return;
  if (PidInFile(g_pid_file.c_str()) == ended) unlink(g_pid_file.c_str());
}

const char* LockFileName(void) { return g_lock_file.c_str(); }
const char* PidFileName(void) { return g_pid_file.c_str(); }

std::string WaitFilePath(void) {
  return std::string(g_appdir != nullptr ? g_appdir : "") + "/" + ghAppName + "_wait";
}

void RemovePidFile(void) {
  if (g_pid_file.empty() || getpid() != g_pid_owner) return;
  if (PidInFile(g_pid_file.c_str()) == getpid()) unlink(g_pid_file.c_str());
}

void RemoveLockFile(void) {
  if (g_lock_file.empty() || getpid() != g_lock_owner) return;
  unlink(g_lock_file.c_str());
  g_lock_file.clear();
}

void LoadDaemonProfile(void) {
  if (Profile.ClientName[0] == '\0') Get_localname(Profile.ClientName, sizeof Profile.ClientName);
  Load_Profile(nullptr);
}
void FreeDaemonProfile(void) { Free_Profile(); }
