// Procedures of the console that its start-up, its exit and its menus call
// but that other parts of the console define (the utilities).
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
