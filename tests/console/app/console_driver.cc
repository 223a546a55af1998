// Test driver of the console's set-up screens: one scenario per run, for
// screen tests through tmux. Usage:
//
//   console_driver -o RESULTS -c CCB -L CONSOLE_LOG -z ZQDIR [-p PROCDIR] SCENARIO
//
// Scenarios: "configure" (ClientConfigure with a server that always answers),
// "confirm-root" (confirm_root_drive), "confirm-net" (confirm_network_cards).
// Results ("name=value" lines, appended as they come; "pid" first) go to
// RESULTS. The kernel's console level is never changed: the driver records
// the request instead. The line mode is 1 (ASCII borders).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "console/app/ccb.h"
#include "console/app/client_config.h"
#include "console/app/console.h"
#include "console/app/console_log.h"
#include "console/app/console_paths.h"
#include "console/app/hw_confirm.h"
#include "console/app/sysops.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "runtime/logger.h"
#include "tests/console/app/driver_common.h"

namespace {

using zqdriver::kAnsweringServer;
using zqdriver::Result;

int RecordConsoleLevel(int level) {
  Result("console_level", level);
  return 0;
}

}  // namespace

// The shell escape of the console's start-up, standing in: a shell command
// with the screen suspended.
int EscapeToShell(void) {
  Result("shell", 1);
  RunShellCommand("echo 'In the shell'");
  return 0;
}

int main(int argc, char** argv) {
  log_level = 4;
  ScreenSetLineMode(1);
  int opt;
  while ((opt = getopt(argc, argv, "o:c:L:z:p:")) != -1) {
    if (!zqdriver::CommonOption(opt, optarg)) return 1;
  }
  if (optind >= argc) return 1;
  const std::string scenario = argv[optind];
  static ConsoleSysOps ops = kSystemSysOps;
  ops.set_console_log_level = RecordConsoleLevel;
  ops.set_host_name = [](const char*, size_t) { return 0; };
  ops.set_domain_name = [](const char*, size_t) { return 0; };
  g_sysops = &ops;
  g_server_ops = &kAnsweringServer;
  snprintf(client_section, sizeof client_section, "%s", kCcbMainSection);
  Result("pid", static_cast<int>(getpid()));

  if (ScreenInit() != 0) return 2;
  WinInitBase();
  int status = 1;
  if (scenario == "configure") {
    status = 0;
    Result("configure", ClientConfigure());
  } else if (scenario == "confirm-root") {
    status = 0;
    Result("confirm_root", confirm_root_drive());
  } else if (scenario == "confirm-net") {
    status = 0;
    Result("confirm_net", confirm_network_cards());
  }
  ScreenRestore();
  Result("end", status);
  return status;
}
