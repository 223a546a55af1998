// Shared pieces of the master configuration and log instance tests: putting
// the process records and the configuration globals back to their start
// state, and the namespace check of the tests that write fixed paths.
#pragma once

#include <linux/magic.h>
#include <sys/vfs.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/logger.h"
#include "runtime/loginstance.h"
#include "runtime/master.h"
#include "runtime/records.h"
#include "tests/runtime/logger_fixture.h"

namespace zqtest {

// True when /tmp, /var, /etc/default and /usr/zq are tmpfs mounts, as
// testing/nsrun makes them in its private mount namespace.
inline bool InsideNsrun() {
  for (const char* dir : {"/tmp", "/var", "/etc/default", "/usr/zq"}) {
    struct statfs fs;
    if (statfs(dir, &fs) != 0 || fs.f_type != TMPFS_MAGIC) return false;
  }
  return true;
}

// Frees what Master_ini allocated and clears State, Profile, the
// configuration globals, the retention settings and the logger.
inline void ResetMaster() {
  for (char** g : {&g_utildir, &g_libdir, &g_bindir, &g_initdir, &g_xrdir, &g_listdir,
                   &g_profiledir, &g_infodir, &g_reportdir, &g_logdir}) {
    free(*g);
    *g = nullptr;
  }
  ResetLogger();
  g_appdir = nullptr;
  g_master_ini = nullptr;
  snprintf(g_appname, sizeof g_appname, "%s", "Varnholt");
  snprintf(ghAppName, sizeof ghAppName, "%s", "zqclient");
  g_nice = 0;
  Trov_debug = 0;
  free(Profile.Message);
  memset(&Profile, 0, sizeof Profile);
  memset(&State, 0, sizeof State);
  g_log_retention_days = g_log_retention_instances = 0;
  g_log_files_per_instance = g_max_log_kb = 0;
  unsetenv("ZQLOGNAME");
  unsetenv("LOG_LEVEL");
}

}  // namespace zqtest
