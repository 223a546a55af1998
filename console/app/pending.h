// Procedures of the console that its start-up, its exit and its menus call
// but that other parts of the console define (CCB and client configuration,
// job launch, backup and restore forms, task monitor, statistics screen and
// utilities).
//
// pending.cc holds a weak placeholder for each: it says that the function is
// not available yet (a message box, or a line on standard error before the
// screen starts) and returns the result that means "nothing done". A real
// definition, linked from the console's library, replaces the placeholder at
// link time (the placeholders come last on the program's link line). A part
// that defines one of these includes this header, so that the two agree, and
// may move the declaration into its own header.
#pragma once

#include "console/ui/uicurses.h"
#include "console/ui/uidefs.h"
#include "runtime/aplist.h"

// ---- CCB and client configuration -------------------------------------------------

// Makes the CCB available as "/mount/usr/zq/zqinit/ccb.ini" (from the boot CD
// or the diskette) and sets client_section to "iVelmor". 0 when the CCB is on
// the boot CD; otherwise the diskette copy's result plus 1, or -1 when the
// copy failed. Placeholder: -1.
int load_ccb(void);
// Configures the client from the CCB (network, disks, connection test, the
// server's catalog). AUTO_BACKUP_DUE (99) when the automated backup is to
// start now, 0 when configured or declined, -1 on failure. Placeholder: 0.
int ClientConfigure(void);
// The client section names of the CCB ("ClientNames"), owned; NULL until
// first read. Freed with DestroyAP at exit.
extern APLIST g_client_list;

// ---- Job launch ------------------------------------------------------------------

// The -m mode: writes the status into "/var/zqr.status" and a summary of the
// archiver's report file onto standard output; the text is only logged.
void do_makejobsummary(const char* text, const char* file, int status);

// ---- Backup and restore forms -------------------------------------------------------

// The backup started without a form after the start-up countdown.
void AutomatedBackup(void);

// ---- Utilities ---------------------------------------------------------------------
// Rows of the utilities menus; their results are event results or ignored.

int ChangeRootDrive(void);
int ZapMbr(void);
int ViewNetworkSettings(void);
int ViewPciBus(void);
int ViewScsiDevices(void);
int ViewLoadedModules(void);
int DeleteLogs(void);
int ChangeNetworkSettings(void);
int ViewHardDrive(void);
int FdiskRootDisk(void);
int QuickTest(void);
int ConfirmHardware(void);
// The hard-disk test of the root disk: the raw wait status (0 = success).
int DiskTest(void);
// Tells the view-logs rows apart by the label of the menu's current item.
int ViewLogFile(MENU* menu);
