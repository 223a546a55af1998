// Test driver of the console's forms, statistics screen and task monitor:
// one scenario per run on the console's own screen table, for screen tests
// through tmux. Usage:
//
//   forms_driver -o RESULTS -c CCB -L CONSOLE_LOG -z ZQDIR [-r ROOT_DISK]
//                [-P CATALOG_PORT] [-l PROGRAM_LOG] SCENARIO [SCENARIO...]
//
// Scenarios (run in turn): "restoreall", "restorembr", "restoreembr",
// "restoresel", "backup", "entiredisk", "settings" (the server answers
// without a network; the machine-wide calls are recorded), "stats",
// "monitor" (the catalog opened first through the server at 127.0.0.1 on
// CATALOG_PORT). Results ("name=value" lines, appended as they come; "pid"
// first) go to RESULTS: each scenario's result, the request's partitions and
// the partition field texts. The help file is ZQDIR's
// "info.dir/dorvix_help.txt". The line mode is 1 (ASCII borders).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/app/backup_forms.h"
#include "console/app/ccb.h"
#include "console/app/client_config.h"
#include "console/app/console_log.h"
#include "console/app/console_paths.h"
#include "console/app/recovery_request.h"
#include "console/app/root_drive.h"
#include "console/app/screens.h"
#include "console/app/stats_screen.h"
#include "console/app/sysops.h"
#include "console/ui/fshow.h"
#include "console/ui/obion.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "daemon/session/session.h"
#include "protocol/acks.h"
#include "protocol/catalog_client.h"
#include "runtime/logger.h"
#include "runtime/master.h"
#include "runtime/records.h"
#include "runtime/strings.h"
#include "tests/console/app/driver_common.h"

namespace {

using zqdriver::kAnsweringServer;
using zqdriver::Result;

std::string g_program_log;

int Recorded(const char*, size_t) { return 0; }
int RecordConsoleLevel(int) { return 0; }

// Opens the catalog through the server on the port, as the console's
// start-up and client configuration leave it.
int OpenCatalog(int port) {
  setenv("ZQDIR", g_console_zqdir, 1);
  Master_ini();
  log_level = 4;  // the driver's, whatever master.ini says
  if (!g_program_log.empty()) open_log(g_program_log.c_str());
  InstallInfoLayer();
  InstallSessionHooks();
  State.Control_port = port;
  if (iopen_database(ConsoleMasterIni().c_str()) != 0) return -1;
  g_connected = 1;
  return 0;
}

int RunScenario(const std::string& scenario, int port) {
  if (scenario == "restoreall") return RestoreAll();
  if (scenario == "restorembr") return RestoreMbr();
  if (scenario == "restoreembr") return RestoreMbrAndEmbr();
  if (scenario == "restoresel") return RestoreSelected();
  if (scenario == "backup") return ZoraDevavBackup();
  if (scenario == "entiredisk") return BackupEntireDisk();
  if (scenario == "settings") return ChangeSettings();
  if (scenario == "stats") return RealTimeStatistics();
  if (scenario == "monitor") {
    if (OpenCatalog(port) != 0) return -2;
    int result = RunObion("Dorvix");
    iclose_database();
    return result;
  }
  return -100;
}

}  // namespace

int main(int argc, char** argv) {
  log_level = 4;
  ScreenSetLineMode(1);
  int port = 0;
  int opt;
  while ((opt = getopt(argc, argv, "o:c:L:z:r:P:l:")) != -1) {
    if (zqdriver::CommonOption(opt, optarg)) continue;
    switch (opt) {
      case 'r':
        StrNCopy(g_root_override, optarg, sizeof g_root_override - 1);
        g_root_override_set = 1;
        break;
      case 'P':
        port = atoi(optarg);
        break;
      case 'l':
        g_program_log = optarg;
        break;
      default:
        return 1;
    }
  }
  if (optind >= argc) return 1;
  static ConsoleSysOps ops = kSystemSysOps;
  ops.set_console_log_level = RecordConsoleLevel;
  ops.set_host_name = Recorded;
  ops.set_domain_name = Recorded;
  g_sysops = &ops;
  g_server_ops = &kAnsweringServer;
  snprintf(client_section, sizeof client_section, "%s", kCcbMainSection);
  Result("pid", std::to_string(getpid()));

  if (!g_program_log.empty()) open_log(g_program_log.c_str());
  if (ScreenInit() != 0) return 2;
  WinInitBase();
  ObionManagerInit();
  ob_user_tbl = console_screens;
  RegisterConsoleClasses();
  FshowRegister();
  // The help file of the installation, as the console's start-up names it.
  g_help_file = std::string(g_console_zqdir) + "/info.dir/dorvix_help.txt";
  for (int i = optind; i < argc; ++i) {
    const std::string scenario = argv[i];
    Result(scenario.c_str(), std::to_string(RunScenario(scenario, port)));
    Result("partitions", g_recovery_request.partitions);
    Result("include_text", g_include_text);
    Result("exclude_text", g_exclude_text);
  }
  ObionCleanup();
  ScreenRestore();
  Result("end", "0");
  return 0;
}
