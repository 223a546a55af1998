// The console's calls that change the machine as a whole: its host and
// domain names, the kernel's console log level, and the calls of the reboot
// (signals to init and to every process, unmounting, restarting the
// machine). Tests replace them (the log level and the processes belong to
// the host, whatever namespace a test runs in). Process-wide, single-threaded.
#pragma once

#include <sys/types.h>

#include <cstddef>

struct ConsoleSysOps {
  // sethostname(2) and setdomainname(2): 0, or -1 with errno.
  int (*set_host_name)(const char* name, size_t length);
  int (*set_domain_name)(const char* name, size_t length);
  // Sets the level of the messages the kernel prints on the console
  // (klogctl's console-level action): 0, or -1 with errno.
  int (*set_console_log_level)(int level);
  // kill(2): the signal to the process, or to every process for -1. 0, or -1
  // with errno.
  int (*signal_process)(pid_t pid, int sig);
  // umount(2) of the mount point or device: 0, or -1 with errno.
  int (*unmount)(const char* target);
  // Restarts the machine at once (reboot(2), RB_AUTOBOOT): returns only on
  // failure, -1 with errno.
  int (*restart_machine)(void);
};

// The system's calls.
extern const ConsoleSysOps kSystemSysOps;
// The calls in use (&kSystemSysOps unless a test put others in); never NULL.
extern const ConsoleSysOps* g_sysops;
