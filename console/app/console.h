// The recovery console's program: its start-up, the one-job modes, the main
// menu's keys, the shell escape and the way out of the program.
#pragma once

#include "console/app/client_config.h"  // AUTO_BACKUP_DUE
#include "console/app/console_options.h"
#include "console/ui/uidefs.h"

// ---- Start and end -------------------------------------------------------------------

// A one-job mode (-m, -p, -s): client_section from the CCB key
// "NumberOfClients" of "iVelmor" (1: "iVelmor"; more: the local host name;
// else empty), then the job. The program's exit status: -m 0; -p and -s 1
// when the boot-record operation returns -1, else 0.
int RunOneJob(const ConsoleOptions& options);
// The interactive console with the display style (0 to 9): start-up, the
// client configuration, the main menu until the user leaves it, then
// ExitConsole(0). Never returns.
[[noreturn]] void RunConsole(int style);
// Leaves the program: detaches the statistics segment and removes it when
// this process obtained it, destroys the client list, closes the catalog,
// pops the program's trace name and exits with the status (the exit handlers
// close the log and restore the terminal). Also the end of the toolkit's
// fatal errors (status -1).
[[noreturn]] void ExitConsole(int status);
// A shorter way out, which nothing calls: removes the statistics segment
// this process obtained (as ExitConsole), closes every catalog table and
// exits with status 0.
[[noreturn]] void ExitAfterCleanup(void);
// A message box with the text " restore_view", which nothing calls. 0.
int RestoreViewBox(void);

// ---- Key and menu procedures ------------------------------------------------------------

// The shell escape: the shell of SHELL (else "sh") with the screen suspended,
// PS1 "ZoraDevav>". Returns 0.
int EscapeToShell(void);
// A key procedure that does nothing. EVENT_HANDLED.
int IgnoreKey(OBION* ob, void* data, int key);
// Init procedure of the screen "main_menu": F2 "F2-Keys", F3 "F3-Tasks" (both
// global) and F7 "F7-Quit"; the main table at row 4, column 4; '1' also F1;
// '2', '3', '7' and Escape translated to F2, F3, F7 and F7. 0, or -1 when the
// menu cannot be made.
int MainMenuInit(OBION* ob, void* user);
// F2: the menu's key translations. EVENT_HANDLED.
int ShowKeyTranslations(OBION* ob, void* data, int key);
// F3: the task monitor (screen "Dorvix"). EVENT_HANDLED.
int ShowTaskMonitor(OBION* ob, void* data, int key);
// F7: asks whether to leave and reboot; yes queues KEY_CANCEL, which ends the
// main menu. EVENT_HANDLED.
int QuitAndReboot(OBION* ob, void* data, int key);
// Row Exit of the exit menu: asks "Are you sure you wish to exit?"; yes ends
// the program with status 0. EVENT_HANDLED otherwise.
int ExitMenuSystem(OBION* ob, void* data, int key);
// The product box "Kaldero v<version> (Network Edition)". 0.
int AboutProduct(OBION* ob, void* data, int key);
