// What the console's test drivers (programs that the tmux tests run) share:
// the results file the tests read back, the options that place the
// installation, and a server that answers every connection.
#pragma once

#include <cstdio>
#include <string>

#include "console/app/ccb.h"
#include "console/app/client_config.h"
#include "console/app/console_log.h"
#include "console/app/console_paths.h"

namespace zqdriver {

// The results file (-o); empty: results are not written.
inline std::string g_results;

// Appends "name=value" to the results file.
inline void Result(const char* name, const std::string& value) {
  if (g_results.empty()) return;
  FILE* f = fopen(g_results.c_str(), "a");
  if (f == nullptr) return;
  fprintf(f, "%s=%s\n", name, value.c_str());
  fclose(f);
}

inline void Result(const char* name, int value) { Result(name, std::to_string(value)); }

// Takes one of the options every driver knows: -o results file, -c CCB,
// -L console log, -z installation, -p /proc directory. The paths point into
// argv and live as long as the program. True when `opt` was one of them.
inline bool CommonOption(int opt, const char* arg) {
  switch (opt) {
    case 'o':
      g_results = arg;
      return true;
    case 'c':
      g_ccb_path = arg;
      return true;
    case 'L':
      g_console_log_path = arg;
      return true;
    case 'z':
      g_console_zqdir = arg;
      return true;
    case 'p':
      g_console_proc_dir = arg;
      return true;
    default:
      return false;
  }
}

inline int ConnectOk(const char*) { return 0; }
inline int CloseOk(void) { return 0; }
inline int CatalogOk(const char*) { return 0; }
// A server that accepts the connection, the close and the catalog.
inline const ConsoleServerOps kAnsweringServer = {ConnectOk, CloseOk, CatalogOk};

}  // namespace zqdriver
