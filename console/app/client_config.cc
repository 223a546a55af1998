// Configuring the client, the automated-backup countdown, and applying the
// changed client and server settings.
#include "console/app/client_config.h"

#include "console/app/ccb.h"
#include "console/app/console_log.h"
#include "console/app/hosts_file.h"
#include "console/app/recovery_request.h"
#include "console/ui/pick.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "daemon/session/session.h"
#include "protocol/catalog_client.h"
#include "protocol/proto_times.h"
#include "runtime/logger.h"
#include "runtime/strings.h"

// Runs the client's configuration from start to finish, and the later change of its addresses.
// Both paths have the same order: the CCB values and client_section must be settled first, then
// do_ccb writes them into the system files, do_devinit brings up the network, and ConnectToServer
// tests the server and opens the catalog through g_server_ops. The outcome is left in g_connected,
// while g_config_runs and g_auto_backup_considered carry what happened from one run to the next.
// The countdown runs only as the last step of a successful configuration.
const ConsoleServerOps kSessionServerOps = {Quick_connect, Close_client, iopen_database};
const ConsoleServerOps* g_server_ops = &kSessionServerOps;

namespace {

constexpr int kCountdownSeconds = 30;
// Seconds the working box shows its success before it closes.
constexpr int kSuccessPause = 2;

// Shown by both ClientConfigure and ApplyChangedSettings, as an argument of "%s" and not as the
// format itself.
constexpr char kNoConnection[] = "Could not configure the network.\n\nCould not connect to the Backup server";
constexpr char kNoCatalog[] = "Cannot connect to the servers database.";

// The countdown in tenths of a second (shorter in test builds that were
// given a time divisor).
int CountdownTenths() {
  // Rounds up to whole tenths: a scaled value of 30000 gives 300, and 250 gives 3. The floor of 1
  // below keeps a heavily divided time from becoming a zero timeout.
  int64_t tenths = (ProtoScaleSeconds(kCountdownSeconds) + 99) / 100;
  return tenths > 0 ? static_cast<int>(tenths) : 1;
}

// The client chosen from the list (asked again until one is chosen).
const char* PickClient() {
  const char* chosen = nullptr;
  // Leaving the list without a choice brings it up again, so callers get a non-null name.
  while (chosen == nullptr) {
    PickSetTitle(" * Select Client * ");
    PickSetPosition(10, 30);
    chosen = PickOneItem(reinterpret_cast<const char* const*>(g_client_list));
  }
  return chosen;
}

}  // namespace

int ConnectToServer(const std::string& server) {
  if (g_server_ops->connect(server.c_str()) != 0) return -1;
  g_server_ops->close_client();
  // The test session is already closed here, so -2 means that the server answered but its catalog
  // did not open.
  if (g_server_ops->open_catalog(ConsoleMasterIni().c_str()) != 0) return -2;
  return 0;
}

int ClientConfigure(void) {
  bool auto_backup = false;
  if (ccb_bool("StartAutoBackup", &auto_backup) != 0)
    log_printf(0, "ClientConfigure(): Failed to get StartAutoBackup from %s at section %s, set to False!\n",
               g_ccb_path, client_section);

  int clients = g_client_list != nullptr ? CountAP(g_client_list) : read_client_names();
  if (ccb_put_int(kCcbMainSection, "NumberOfClients", clients) != 0) console_log_errno(g_ccb_path);

  // g_config_runs grows only on success, so the first run and retries after a failure skip the
  // question. A cancelled box counts as a no, whatever answer holds.
  if (g_config_runs > 0) {
    int answer = 1;
    QuestionBox(&answer,
                "This will configure the hard drive and network settings for the client.\n\n"
                "Do you wish to configure the client now?");
    if (answer != 1 || g_win_cancel) return 0;
  }

  WorkingBox("Please wait while the settings are applied.");
  // client_section has to be set before do_ccb, which reads its keys. A single client uses the
  // main section itself; with several, the picked name is both the section and the station of the
  // recovery request.
  if (clients == 1) {
    StrNCopy(client_section, kCcbMainSection, sizeof client_section - 1);
  } else if (clients == 0) {
    WorkingDone(-1);
    ErrorBox(
        "There is no information about clients on the media.\nPlease recreate the media and try again.\n");
    // Set on the failure paths too, so a later successful attempt in the same run does not start a
    // countdown.
    g_auto_backup_considered = 1;
    return -1;
  } else {
    const char* name = PickClient();
    StrNCopy(g_recovery_request.station, name, sizeof g_recovery_request.station - 1);
    StrNCopy(client_section, name, sizeof client_section - 1);
  }

  do_ccb();
  do_devinit(0);

  std::string server = ccb_text("ZqServer");
  if (server.empty()) {
    WorkingDone(-1);
    MessageBox(
        "Please check the crash recovery media.\n\n"
        "Could not find the server name in the configuration file\n");
    g_auto_backup_considered = 1;
    return -1;
  }
  int r = ConnectToServer(server);
  // Only a failed connection is tried again, once, after bringing up the network without repeating
  // the disk detection. A catalog failure (-2) goes straight to its message.
  if (r == -1) {
    do_devinit(1);
    r = ConnectToServer(server);
  }
  if (r == -1) {
    WorkingDone(-1);
    ErrorBox("%s", kNoConnection);
    g_connected = 0;
    g_auto_backup_considered = 1;
    return -1;
  }
  if (r == -2) {
    g_connected = 0;
    WorkingDone(-1);
    MessageBox("%s", kNoCatalog);
    g_auto_backup_considered = 1;
    return -1;
  }

  g_connected = 1;
  WorkingDoneWait(0, kSuccessPause);
  ++g_config_runs;

  if (clients != 1 || g_auto_backup_considered || !auto_backup) return 0;
  // Set before the countdown, so a key press that interrupts it also rules out another one in this
  // run.
  g_auto_backup_considered = 1;
  return AutoBackupCountdown();
}

int AutoBackupCountdown(void) {
  WINFO* w = WinNew(10, 4, 4, 70);
  if (w == nullptr) {
    console_log(0, "No room for the automated backup countdown: no automated backup\n");
    // Without the window the user could not interrupt, so the backup is not started.
    return 0;
  }
  w->border = WB_BOX;
  WinSetTitle(w, " Automated Backup ", A_BOLD);
  WinSetFooter(w, "Hit any key to interrupt ", A_BOLD);
  WinDisplay(w);
  WinSetCurrent(w);
  WinPrintAt(1, 5, "%s", A_BOLD, "Waiting for 30 seconds to start an automated backup...");
  int key = WinGetchTimeout(w, CountdownTenths());
  WinFree(w);
  WinRefreshAll();
  return key == KEY_TIMEOUT ? AUTO_BACKUP_DUE : 0;
}

int ApplyChangedSettings(const ClientSettings& settings) {
  const std::pair<const char*, const std::string*> keys[] = {
      {"ZqServerIP", &settings.server_ip},
      {"HostIp", &settings.client_ip},
      {"Netmask", &settings.netmask},
      {"GatewayIp", &settings.gateway},
  };
  for (const auto& [key, value] : keys) {
    // When client_section is the main section, the same value is simply written there twice.
    for (const char* section :
         {static_cast<const char*>(kCcbMainSection), static_cast<const char*>(client_section)})
      if (ccb_put_text(section, key, value->c_str()) != 0) console_log_errno(g_ccb_path);
  }

  WorkingBox("Applying new settings now. Please wait...");
  // The console's own hosts lines go; the others (localhost, ...) stay.
  std::string server = ccb_text("ZqServer");
  std::string host = ccb_text("Hostname");
  // Must come before do_ccb, which appends to the hosts file and would otherwise leave the lines
  // with the old addresses in place. A name such as "srv.example.org" is matched in full and as
  // "srv"; without a dot both forms are equal.
  RemoveHostsLines(kHostsPath,
                   {server, server.substr(0, server.find('.')), host, host.substr(0, host.find('.'))});
  do_ccb();
  do_devinit(1);

  if (server.empty()) {
    WorkingDone(0);
    return 0;
  }
  // One attempt is enough here because the network was brought up just above. The return value
  // stays 0 on failure too, so callers must look at g_connected.
  int r = ConnectToServer(server);
  if (r == -1) {
    ErrorBox("%s", kNoConnection);
    g_connected = 0;
    WorkingDone(-1);
    return 0;
  }
  if (r == -2) {
    g_connected = 0;
    WorkingDone(-1);
    MessageBox("%s", kNoCatalog);
    return 0;
  }
  WorkingDone(0);
  g_connected = 1;
  return 0;
}
