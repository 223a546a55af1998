// The console's menu tables. Rows of type 200 call a procedure, 202 open the
// named menu screen with the sub-table, 203 run the named screen; the help
// topic follows "|@" in the label.
#include "console/app/menu_tables.h"

#include "console/app/backup_forms.h"
#include "console/app/client_config.h"
#include "console/app/console.h"
#include "console/app/stats_screen.h"
#include "console/app/utilities.h"

namespace {

// A row for a procedure whose result the menus ignore.
template <int (*Proc)(void)>
int Row(OBION* /*ob*/, void* /*menu*/, int /*key*/) {
  // The template argument is fixed at compile time, so each procedure gets its own function with
  // the three-argument handler signature a table row needs. A procedure's return value is dropped
  // here, so a failure must be reported by the procedure itself.
  Proc();
  return EVENT_HANDLED;
}

// The view-logs rows: the procedure tells them apart by the current item.
int ViewLogRow(OBION* /*ob*/, void* menu, int /*key*/) {
  // The cast is unchecked, so this handler may be used only where the second argument really is
  // the MENU being shown. It also passes no row number, which makes the current item the sole clue
  // to what was picked.
  ViewLogFile(static_cast<MENU*>(menu));
  return EVENT_HANDLED;
}

// Each row gives the label with its help topic, the action type, the target, a screen name and the
// prompt text. The row with the empty label ends the table and must stay last, because a table is
// handed on as a bare pointer without a length. The second row has no target: MA_RUN_OBION finds
// its screen by the name "Dorvix".
const MENUACTION kTaskMenu[] = {
    {"Real Time Statistics|@Real_Time_Stats", MA_PROC_REFRESH, Row<RealTimeStatistics>, "",
     "Current running job statistics"},
    {"Real Time Task Monitor|@TaskerMonitor", MA_RUN_OBION, nullptr, "Dorvix",
     "View in real time the progress of the current Task List"},
    {"", 0, nullptr, "", nullptr},
};

const MENUACTION kBackupMenu[] = {
    {"Backup|@BackupForm", MA_PROC_REFRESH, Row<ZoraDevavBackup>, "",
     "Edit backup profile and then run backup "},
    {"", 0, nullptr, "", nullptr},
};

// Each scope of restore has its own procedure, and no argument tells them apart. A new scope
// therefore needs a new int(void) function wrapped in Row, not a parameter in the table.
const MENUACTION kRestoreMenu[] = {
    {"Restore All|@Full_Restore", MA_PROC_REFRESH, Row<RestoreAll>, "",
     "Restore the MBR and all the partitions "},
    {"Restore Master Boot Record (MBR)|@MBR_Restore", MA_PROC_REFRESH, Row<RestoreMbr>, "",
     "Restore only the Master Boot Record "},
    {"Restore MBR and Extended MBR |@EMBR_Restore", MA_PROC_REFRESH, Row<RestoreMbrAndEmbr>, "",
     "Restore the Master Boot Record and Extended MBR "},
    {"Restore Selected Partitions |@Sel_Restore", MA_PROC_REFRESH, Row<RestoreSelected>, "",
     "Restore only selected partitions of the system"},
    {"", 0, nullptr, "", nullptr},
};

const MENUACTION kAdvancedMenu[] = {
    {"Change settings|@Change_settings", MA_PROC_REFRESH, Row<ChangeSettings>, "",
     "Change the IP address of the client and server and other pertinent settings"},
    {"Confirm hardware detection|@Confirm_setings", MA_PROC_REFRESH, Row<ConfirmHardware>, "",
     "Confirm the settings for hardware and network"},
    {"Backup entire disk| @entire_disk", MA_PROC_REFRESH, Row<BackupEntireDisk>, "", "Backup entire disk"},
    {"", 0, nullptr, "", nullptr},
};

// Row calls the procedure as soon as the item is chosen, with no question asked at this level. Any
// confirmation before a disk is changed has to come from the procedure.
const MENUACTION kDiskUtilMenu[] = {
    {"Fdisk the root disk |@Fdisk", MA_PROC_REFRESH, Row<FdiskRootDisk>, "", "Fdisk the root disk"},
    {"Zap the MBR|@Zap_MBR", MA_PROC_REFRESH, Row<ZapMbr>, "", "Zap the Master Boot Record"},
    {"View Hard Drive|@View_Hard_Drive_Info", MA_PROC_REFRESH, Row<ViewHardDrive>, "",
     "View Hard Drive Information"},
    {"Set Root Drive|@Set_Root_Drive", MA_PROC_REFRESH, Row<ChangeRootDrive>, "", "Setting the root drive"},
    {"", 0, nullptr, "", nullptr},
};

const MENUACTION kTroubleshootingMenu[] = {
    {"View PCI bus| @View_Pci", MA_PROC_REFRESH, Row<ViewPciBus>, "", "View devices attached to the pci bus"},
    {"View Loaded Modules|@View_Modules", MA_PROC_REFRESH, Row<ViewLoadedModules>, "", "View Loaded Modules"},
    {"View SCSI Devices Attached|@View_SCSI", MA_PROC_REFRESH, Row<ViewScsiDevices>, "",
     "View SCSI devices attached"},
    {"View Network Settings|@View_Network", MA_PROC_REFRESH, Row<ViewNetworkSettings>, "",
     "View Network Settings"},
    {"Change Network Settings|@Change_Network", MA_PROC_REFRESH, Row<ChangeNetworkSettings>, "",
     "Change network card parameters, mode, autonegotiation etc"},
    {"", 0, nullptr, "", nullptr},
};

// All three rows share one handler that sees just the menu, so their order and labels are part of
// what ViewLogFile depends on. Check that procedure before moving, inserting or renaming a row.
const MENUACTION kViewLogsMenu[] = {
    {"Startup Log", MA_PROC_REFRESH, ViewLogRow, "", "View log output created by backup on the server "},
    {"ZoraDevav Logs|@ZoraDevav_log", MA_PROC_REFRESH, ViewLogRow, "",
     "View log output created by \"tasker\"  on the server "},
    {"Select Log File to View|@Select_log", MA_PROC_REFRESH, ViewLogRow, "",
     "Select a log file to view from all possible logs "},
    {"", 0, nullptr, "", nullptr},
};

// The first row's target is a table instead of a function, and "view_logs" is the name its screen
// opens under. A sub-table has to be defined above the table that refers to it, which is why this
// file runs from the leaves up to the main menu.
const MENUACTION kLogsMenu[] = {
    {"View ZoraDevav Logs", MA_SUBMENU, kViewLogsMenu, "view_logs", "View Bare Metal Logs / System logs..."},
    {"Delete Logs", MA_PROC_REFRESH, Row<DeleteLogs>, "", "Delete all the log files"},
    {"", 0, nullptr, "", nullptr},
};

// This is the deepest branch: Utilities leads to Logs, then to the view-logs table, and only there
// to a row that calls a procedure.
const MENUACTION kUtilitiesMenu[] = {
    {"Select Client|@Select_Client", MA_PROC_REFRESH, Row<ClientConfigure>, "", "Select the client"},
    {"Bare Metal Quick Test|@Test_ZoraDevav", MA_PROC_REFRESH, Row<QuickTest>, "",
     "Test to check status of hard drive and network"},
    {"Escape to Unix shell |@Escape_shell", MA_PROC_REFRESH, Row<EscapeToShell>, "",
     "Escape to the Unix Command-line shell"},
    {"Disk Utilities...|@Disk_Utilities", MA_SUBMENU, kDiskUtilMenu, "disk_util",
     "Change the root disk / Fdisk the disk / statistic information..."},
    {"Trouble Shooting...|@Trouble_Shooting", MA_SUBMENU, kTroubleshootingMenu, "troubleshooting_menu",
     "View network information / hard drive information / SCSI device information ..."},
    {"Logs...", MA_SUBMENU, kLogsMenu, "logs_menu", "View Log files / Delete Log files "},
    {"Advanced... |@Advanced_menu", MA_SUBMENU, kAdvancedMenu, "advanced_menu",
     "Backup entire disk instead of individual partitions"},
    {"", 0, nullptr, "", nullptr},
};

// ExitMenuSystem goes into the row directly and not through Row, so its own result reaches the
// menu code instead of a fixed EVENT_HANDLED. It must therefore keep the full handler signature.
const MENUACTION kExitMenu[] = {
    {"Exit|@Exit", MA_PROC_REFRESH, ExitMenuSystem, "endpgm", "Exit menu sytem"},
    {"", 0, nullptr, "", nullptr},
};

}  // namespace

// A const array at namespace scope would be private to its source file. The extern declaration in
// the included header is what makes this one and kHelpMenu visible to other files, so that include
// must stay. All five entries open sub-tables, and none calls a procedure itself.
const MENUACTION kMainMenu[] = {
    {"Tasks|@Tasks", MA_SUBMENU, kTaskMenu, "task_menu", "View current running tasks "},
    {"Backup|@Backup", MA_SUBMENU, kBackupMenu, "backup_menu", "Edit backup profile and then run backup "},
    {"Restore|@Restore", MA_SUBMENU, kRestoreMenu, "restore_menu", "Restore partitions."},
    {"Utilities|@Utilities", MA_SUBMENU, kUtilitiesMenu, "utilities_menu", "Utilities and settings "},
    {"Exit|@Exit", MA_SUBMENU, kExitMenu, "exit_menu", "Exit menu sytem"},
    {"", 0, nullptr, "", nullptr},
};

const MENUACTION kHelpMenu[] = {
    {"About", MA_PROC_REFRESH, AboutProduct, "", "Prodcuct information"},
    {"", 0, nullptr, "", nullptr},
};
