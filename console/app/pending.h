// Procedures of the console that its start-up, its exit and its menus call
// but that other parts of the console define (CCB and client configuration,
// job launch, backup and restore forms, task monitor and statistics screen).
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
// The form "Change Client/Server Settings". -1 when the form is left without
// accepting, else 0. Placeholder: -1.
int ChangeSettings(void);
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
// Rows of the backup, restore and advanced menus; each returns an event
// result (EVENT_HANDLED or 0 when done, nothing done included).
int ZoraDevavBackup(void);
int BackupEntireDisk(void);
int RestoreAll(void);
int RestoreMbr(void);
int RestoreMbrAndEmbr(void);
int RestoreSelected(void);

// ---- Task monitor ----------------------------------------------------------------

// Init procedure of the screen "Dorvix". 0, or -1 when the server cannot be
// reached (the screen is then not shown). Placeholder: -1.
int TaskMonitorInit(OBION* ob, void* user);

// ---- Statistics screen -------------------------------------------------------------

// Opens the statistics screen. 0 when its form was accepted, -1 when it was
// left otherwise or the segment was not reachable. Placeholder: -1.
int RealTimeStatistics(void);
// Init procedure of the screen "stats_disp" (user: the form).
int StatsDispInit(OBION* ob, void* form);
// Detaches the statistics segment when it is attached. Placeholder: nothing
// (nothing can be attached without the statistics screen).
void StatsDetach(void);
// The identifier of the statistics segment when this process obtained it,
// else -1. The exit removes the segment only then.
extern int g_stats_shmid;
