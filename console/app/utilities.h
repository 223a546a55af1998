// The utilities of the recovery console: the procedures behind the rows of
// the utilities, disk-utilities, troubleshooting, logs and advanced menus
// that are not forms of their own. Most of them run a command with the
// screen suspended (RunShellCommand): system information through the pager
// "more", the destructive disk actions, the quick tests of the boot medium,
// the confirmation of the detected hardware with the server's catalog, the
// network card's speed and duplex, and the log viewers.
//
// Every value from the CCB or typed by the user goes onto a command line as
// one quoted shell word. Menu procedures need the running screen; their
// results are ignored by the menus. Single-threaded.
#pragma once

#include <cstdio>
#include <string>

#include "console/ui/uicurses.h"
#include "console/ui/uidefs.h"

// ---- Menu procedures ---------------------------------------------------------------

// Asks for a new root disk (choose_root_drive(0)); when it was changed,
// "Root disk changed successfully to %s!". The choice's result.
int ChangeRootDrive(void);
// After "Are you sure you wish to erase the Master Boot Record?" answered
// yes: the partition nodes of the root disk go and its first 512 bytes are
// zeroed. 0.
int ZapMbr(void);
// The network information file made anew (CollectNetworkInfo), then
// "more /tmp/netset" when the file was made (PageTmpFile). 0.
int ViewNetworkSettings(void);
// "lspci -v | more". 0.
int ViewPciBus(void);
// "more" of the kernel's SCSI device list (/proc/scsi/scsi). 0.
int ViewScsiDevices(void);
// "more" of the kernel's module list (/proc/modules). 0.
int ViewLoadedModules(void);
// "rm -f" of every file of the log directory in a working box. 0.
int DeleteLogs(void);
// The form "interface_form": the interface, autonegotiation, or a forced
// speed and mode, set with ethtool or mii-tool. -1 when the form is left
// without accepting or the interface name begins with "-" (refused, nothing
// run), else 0 (failures after an error box).
int ChangeNetworkSettings(void);
// The drive information file (drive_info_report), then
// "more /tmp/driveinfo" when the file was made (PageTmpFile). 0.
int ViewHardDrive(void);
// "/sbin/fdisk" on the root disk (FdiskRoot). 0.
int FdiskRootDisk(void);
// The boot medium's quick test script on the root disk, with the client's
// CCB section in "ccb-tmp.ini" beside the CCB. The script's exit status;
// -1 when the file for the test cannot be made (after a message box).
int QuickTest(void);
// Confirms the root disk and the network cards with the user, runs the
// quick test and, when all went well, records the test's time as
// BM_MEDIA_TEST_DATE of the client's record in the server's catalog
// (table nodes). Every failure ends in a message box. 0.
int ConfirmHardware(void);
// The rows of the view-logs menu, told apart by the label of the menu's
// current item: "Startup..." the system log, "ZoraDevav..." the console
// log, "Select..." a log file picked from the log directory. 0.
int ViewLogFile(MENU* menu);

// ---- Helpers ---------------------------------------------------------------------

// Records the current time as BM_MEDIA_TEST_DATE of the host's record in the
// catalog's nodes table (opened for update and given back in its former
// mode). A name longer than 31 characters names no node: nothing happens.
// Failures are logged and shown in a message box.
void RecordMediaTestDate(const char* host);

// The disk test script of the boot medium on the root disk, through the
// shell, the screen left as it is, with the client's CCB section in
// "ccb-tmp.ini" beside the CCB. The raw wait status (0 = success); -1 when
// the file for the test cannot be made (after a message box).
int DiskTest(void);

// Writes the section of the ini file at path to the open file: "[%s]\n"
// and " %s=%s\n" per key line in file order; when the section is missing,
// "%s: section not found in %s\n" with section and path. 0 when the section
// was written, -1 when it was missing.
int WriteIniSection(const char* section, const char* path, FILE* out);

// The kinds of log ViewLogScript shows.
enum LogKind : int {
  LOG_SYSTEM = 0,   // the system log "/tmp/syslog"
  LOG_CONSOLE = 1,  // the console log
  LOG_PICKED = 2,   // a file of the log directory picked from a list
};
// Writes the viewer script for the log into a new private temporary file
// (mode 0700) and runs it with the screen suspended; the script removes
// itself when it ends or is interrupted. Nothing runs when no file is
// picked. 0 when the script ran, -1 otherwise (after an error box when the
// file cannot be made).
int ViewLogScript(int kind);
// The script's text for the log at log_path, the script being at
// script_path: a shell script that pages the log with "more", or says
// "LOGFILE IS EMPTY!" for an empty or missing log. Both paths are one
// quoted shell word each.
std::string LogScriptText(const char* script_path, const char* log_path);

// ---- Field procedures of the network form ----------------------------------------

// Leaving the autonegotiation field with its flag set: a message box, then
// F6 queued so that the form is accepted.
void AutonegChosen(FIELD* field);
// Key procedure of the accept field: 'y' before anything was typed into the
// field queues F6 and is handled (EVENT_HANDLED); every other key is passed
// on (EVENT_NOT_HANDLED).
int AcceptOnYes(FIELD* field, int key);

// The commands ChangeNetworkSettings runs for a forced speed and mode ("10
// Mbps", "100 Mbps", "1000 Mbps"; "Half Duplex", "Full Duplex") on the
// interface: the ethtool line first, the mii-tool line as second try (empty
// for 1000 Mbps). Both empty for any other combination.
struct ForcedLinkCommands {
  std::string first;
  std::string second;
};
ForcedLinkCommands ForcedLinkCommandsFor(const char* speed, const char* mode, const char* interface);
// What the accepted network form does: autonegotiation (mii-tool -r, else
// ethtool autoneg on), or the forced speed and mode; error boxes for
// failures, the success box otherwise. 0; -1 when the interface name begins
// with "-" (refused before anything runs, PositionalWordOk).
int ApplyNetworkSettings(const char* interface, int autoneg, const char* speed, const char* mode);
