// Configuring the client from its CCB section: applying the section to the
// system (do_ccb), bringing up the network and detecting the disks
// (do_devinit), the connection test and the server's catalog
// (ClientConfigure), the automated-backup countdown, and the settings that
// the "Change Client/Server Settings" form changes.
//
// Messages go to the console log (console/app/console_log.h) and, for the
// user, to the toolkit's dialogs (console/ui/winlib3.h), so the screen must
// be running for ClientConfigure and ApplyChangedSettings. Process-wide
// state (console/app/ccb.h), single-threaded.
#pragma once

#include <string>

// What ClientConfigure returns when the automated backup is to start now.
inline constexpr int AUTO_BACKUP_DUE = 99;

// The master configuration that the console writes and the catalog reads
// ("/mount/usr/zq/zqinit/master.ini").
std::string ConsoleMasterIni(void);

// Applies the client section to the system (log tag "do_ccb"): "ZqServer"
// becomes "Server1" of "Server Information" and "location" of
// "Database_section" in master.ini, and with "ZqServerIp" a line of
// /etc/hosts; a "ZqControlPort" other than 0 becomes "control" of
// "Configuration Options" and a "zqd" line of /etc/services; "Firewall" makes
// the data port 1745; "Hostname" with "HostIp" gives a line of /etc/hosts, the
// domain name (after the first dot) and the host name (before it). Then the
// kernel's console log level becomes 3. Missing keys and failures are logged
// and skipped; hosts lines whose address is no IPv4 or IPv6 address or whose
// name holds blanks or control characters are refused (logged). Returns 0.
int do_ccb(void);

// Mode 0: network and disks; 1: network only; 2: disks only (log tag
// "do_devinit"). Brings the network up from the client section
// (configure_network) and detects the disks (configure_disks), then writes
// "Waiting for output to display..." to /dev/tty4 when it can be opened.
// Returns the network bring-up's result (0 when fine or not run).
int do_devinit(int mode);

// Configures the client: the client count into "NumberOfClients", the
// question when a configuration succeeded before in this run, the client
// (the only one, or one picked from the list), do_ccb and do_devinit(0), a
// connection to the server named by "ZqServer" (tried again after
// do_devinit(1)), the server's catalog; g_connected tells whether it is open.
// Returns AUTO_BACKUP_DUE when the countdown of the automated backup ran out
// (one client, "StartAutoBackup" true, first time in the run), 0 when
// configured or when the user declined, -1 on failure (after a message box).
int ClientConfigure(void);

// The countdown window of the automated backup: 30 seconds (less in test
// builds given a time divisor) or until a key. Returns AUTO_BACKUP_DUE when
// no key came, else 0. Frees its window and redraws the screen.
int AutoBackupCountdown(void);

// The values of the "Change Client/Server Settings" form.
struct ClientSettings {
  std::string server_ip;  // "ZqServerIP"
  std::string client_ip;  // "HostIp"
  std::string netmask;    // "Netmask"
  std::string gateway;    // "GatewayIp"
};
// What the form does once accepted: writes the four keys into "iVelmor" and
// the client section, removes the console's own lines (those naming the
// CCB's server or host) from /etc/hosts, do_ccb, do_devinit(1), then
// reconnects to the server and reopens the catalog when "ZqServer" names one
// (g_connected tells whether that worked). Returns 0.
int ApplyChangedSettings(const ClientSettings& settings);
// The form "Change Client/Server Settings" (screen "change_ipsettings_form"):
// -1 when left without accepting, else ApplyChangedSettings' result. Comes
// with the toolkit's forms.
int ChangeSettings(void);

// The server operations that ClientConfigure and ApplyChangedSettings use:
// the connection test (Quick_connect), the end of that client session
// (Close_client) and the opening of the catalog (iopen_database). Tests put
// in their own; never NULL.
struct ConsoleServerOps {
  int (*connect)(const char* host);
  int (*close_client)(void);
  int (*open_catalog)(const char* master_ini);
};
extern const ConsoleServerOps kSessionServerOps;
extern const ConsoleServerOps* g_server_ops;

// Connects to the server (g_server_ops), ends that client session and opens
// the catalog with the console's master.ini. 0, -1 when the connection
// failed, -2 when the catalog did not open. g_connected is the caller's.
int ConnectToServer(const std::string& server);
