// Procedures of the console that its start-up, its exit and its menus call
// but that other parts of the console define (the settings form, backup and
// restore forms, task monitor and statistics screen).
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

// ---- Client settings form -----------------------------------------------------------

// The form "Change Client/Server Settings" (also declared in
// console/app/client_config.h, beside ApplyChangedSettings that it calls).
// -1 when the form is left without accepting, else 0. Placeholder: -1.
int ChangeSettings(void);

// ---- Backup and restore forms -------------------------------------------------------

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
