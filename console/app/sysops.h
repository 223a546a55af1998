// The console's calls that change the machine as a whole: its host and
// domain names and the kernel's console log level. Tests replace them (the
// log level belongs to the kernel of the host, whatever namespace a test runs
// in). Process-wide, single-threaded.
#pragma once

#include <cstddef>

struct ConsoleSysOps {
  // sethostname(2) and setdomainname(2): 0, or -1 with errno.
  int (*set_host_name)(const char* name, size_t length);
  int (*set_domain_name)(const char* name, size_t length);
  // Sets the level of the messages the kernel prints on the console
  // (klogctl's console-level action): 0, or -1 with errno.
  int (*set_console_log_level)(int level);
};

// The system's calls.
extern const ConsoleSysOps kSystemSysOps;
// The calls in use (&kSystemSysOps unless a test put others in); never NULL.
extern const ConsoleSysOps* g_sysops;
