// Test driver of the console's utilities: one action per run, for screen
// tests through tmux. Usage:
//
//   utilities_driver -o RESULTS -c CCB -L CONSOLE_LOG -z ZQDIR [-p PROCDIR] [-d] [-x TEXT]
//                    [-P CATALOG_PORT] ACTION
//
// Actions: "pci", "scsi", "modules", "network", "harddrive", "fdisk",
// "zap", "delete-logs", "quick-test", "disk-test", "root", "confirm",
// "netform", "log-startup", "log-console", "log-select" (the view-logs
// rows, through a menu whose current item is the row), and the console
// helpers "show-failure" (RunCommandShowFailure of the command TEXT),
// "edit-list" (EditList of "one", "two"; the edited list as "item0"...),
// "tape" (TestTapeDrive of the device TEXT) and "display" (DisplayFile of
// the file TEXT), "edit-profile" (EditProfile of TEXT; the installation
// directory is ZQDIR). -d starts with the
// catalog closed (g_connected 0); -P opens it, when asked, through the
// server at 127.0.0.1 on CATALOG_PORT (ZQDIR's master.ini names it), else
// every opening is refused. Results ("name=value" lines, appended as
// they come; "pid" first): the action's result as "result", and
// "catalog_calls" (openings of the catalog asked for). The line mode is 1
// (ASCII borders).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/app/ccb.h"
#include "console/app/client_config.h"
#include "console/app/console_helpers.h"
#include "console/app/console_log.h"
#include "console/app/console_paths.h"
#include "console/app/screens.h"
#include "console/app/utilities.h"
#include "console/ui/form.h"
#include "console/ui/fshow.h"
#include "console/ui/obion.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "daemon/session/session.h"
#include "protocol/acks.h"
#include "protocol/catalog_client.h"
#include "runtime/aplist.h"
#include "runtime/dirglobals.h"
#include "runtime/logger.h"
#include "runtime/master.h"
#include "runtime/records.h"
#include "tests/console/app/driver_common.h"
#include "tests/console/ui/form_screen.h"

namespace {

using zqdriver::CloseOk;
using zqdriver::ConnectOk;
using zqdriver::Result;

std::string g_text;
int g_catalog_calls = 0;

// The catalog never opens here: the tests of the catalog update run
// against the catalog peer.
int CatalogRefused(const char*) {
  ++g_catalog_calls;
  return -1;
}
const ConsoleServerOps kServer = {ConnectOk, CloseOk, CatalogRefused};

int g_catalog_port = 0;
bool g_catalog_open = false;
// The catalog through the server on the port, as the console's client
// configuration would open it.
int CatalogOfPeer(const char* master_ini) {
  ++g_catalog_calls;
  State.Control_port = g_catalog_port;
  int result = iopen_database(master_ini);
  g_catalog_open = result == 0;
  return result;
}
const ConsoleServerOps kPeerServer = {ConnectOk, CloseOk, CatalogOfPeer};

// The network form's screen, with the form keys of the console's form
// screens.
const INIT_HANDLER kScreens[] = {
    {"interface_form", "bulletinB", "bb_form", uitest::FormScreenInit, nullptr},
    {"", "", "", nullptr, nullptr},
};

// A view-logs row chosen in a menu of the three rows.
int ViewLogRow(int row) {
  const char* labels[] = {"Startup Log", "ZoraDevav Logs", "Select Log File to View"};
  ITEM* items[4] = {};
  for (int i = 0; i < 3; ++i) items[i] = new_item(labels[i], "");
  MENU* menu = new_menu(items);
  set_current_item(menu, items[row]);
  int result = ViewLogFile(menu);
  free_menu(menu);
  for (int i = 0; i < 3; ++i) free_item(items[i]);
  return result;
}

int Act(const std::string& action) {
  if (action == "pci") return ViewPciBus();
  if (action == "scsi") return ViewScsiDevices();
  if (action == "modules") return ViewLoadedModules();
  if (action == "network") return ViewNetworkSettings();
  if (action == "harddrive") return ViewHardDrive();
  if (action == "fdisk") return FdiskRootDisk();
  if (action == "zap") return ZapMbr();
  if (action == "delete-logs") return DeleteLogs();
  if (action == "quick-test") return QuickTest();
  if (action == "disk-test") return DiskTest();
  if (action == "root") return ChangeRootDrive();
  if (action == "confirm") return ConfirmHardware();
  if (action == "netform") return ChangeNetworkSettings();
  if (action == "log-startup") return ViewLogRow(0);
  if (action == "log-console") return ViewLogRow(1);
  if (action == "log-select") return ViewLogRow(2);
  if (action == "show-failure") return RunCommandShowFailure("Running the command", g_text.c_str());
  if (action == "edit-list") {
    APLIST list = CreateAP(3, nullptr);
    AppendAP(&list, const_cast<char*>("one"));
    AppendAP(&list, const_cast<char*>("two"));
    APLIST edited = EditList(list);
    DestroyAP(list);
    if (edited == nullptr) return -1;
    for (int i = 0; edited[i] != nullptr; ++i)
      Result(("item" + std::to_string(i)).c_str(), static_cast<const char*>(edited[i]));
    DestroyAP(edited);
    return 0;
  }
  if (action == "tape") {
    devices_rec device{};
    snprintf(device.DEV_NAME, sizeof device.DEV_NAME, "%s", g_text.c_str());
    return TestTapeDrive(&device);
  }
  if (action == "display") return DisplayFile(g_text.c_str(), nullptr, nullptr);
  if (action == "edit-profile") return EditProfile(g_text.c_str());
  return -1000;
}

}  // namespace

int main(int argc, char** argv) {
  log_level = 4;
  ScreenSetLineMode(1);
  int opt;
  while ((opt = getopt(argc, argv, "o:c:L:z:p:dx:P:")) != -1) {
    if (zqdriver::CommonOption(opt, optarg)) continue;
    switch (opt) {
      case 'd':
        g_connected = 0;
        break;
      case 'x':
        g_text = optarg;
        break;
      case 'P':
        g_catalog_port = atoi(optarg);
        break;
      default:
        return 1;
    }
  }
  if (optind >= argc) return 1;
  g_server_ops = &kServer;
  if (g_catalog_port > 0) {
    setenv("ZQDIR", g_console_zqdir, 1);
    Master_ini();
    log_level = 4;  // the driver's, whatever master.ini says
    InstallInfoLayer();
    InstallSessionHooks();
    g_server_ops = &kPeerServer;
  }
  snprintf(client_section, sizeof client_section, "%s", kCcbMainSection);
  Result("pid", static_cast<int>(getpid()));

  if (ScreenInit() != 0) return 2;
  WinInitBase();
  ObionManagerInit();
  RegisterConsoleClasses();
  FshowRegister();
  FormRegister();
  ob_user_tbl = kScreens;
  if (g_catalog_port == 0) {  // else Master_ini has set them from ZQDIR
    static std::string bindir = std::string(g_console_zqdir) + "/bin";
    g_bindir = bindir.data();
    static std::string appdir = g_console_zqdir;
    g_appdir = appdir.data();
  }
  int result = Act(argv[optind]);
  if (g_catalog_open) iclose_database();
  ObionCleanup();  // the objects go while the screen runs, as at the console's exit
  ScreenRestore();
  Result("result", result);
  Result("catalog_calls", g_catalog_calls);
  Result("end", 0);
  return result == -1000 ? 1 : 0;
}
