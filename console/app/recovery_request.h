// The bare-metal backup or restore request that the console's forms and the
// automated backup fill and hand to the job launcher (by value), and the
// preparation of the root disk's boot layout that comes before a backup or
// a selective restore.
#pragma once

#include <cstdint>

struct RecoveryRequest {
  char station[256];      // client host name
  char server[256];       // backup server name
  char device[256];       // backup device on the server
  char comment[256];      // backup comment
  char verify;            // 1: verify after the backup (the reset value), 0: not
  int32_t backup_number;  // backup to restore; 0: the last bare-metal backup
  char partitions[2048];  // selected partition nodes, each preceded by a blank
};

// The process-wide request (the forms' and the automated backup's).
extern RecoveryRequest g_recovery_request;

// Empties station, server, device, comment and partitions; verify 1; backup
// number 0; empties the texts of the forms' partition fields.
void RecoveryRequestReset(void);

// Whether the disk holds a dynamic-disk partition (type 0x42 in one of the
// four primary entries of its first sector): 1 dynamic, 0 not, -1 no path or
// the sector cannot be read (logged).
int IsDeviceDynamic(const char* path);

// Who prepares the boot layout.
enum BootLayoutUse {
  LAYOUT_SELECTIVE_RESTORE,  // no technical report
  LAYOUT_BACKUP_FORM,        // more than 16 partitions refused
  LAYOUT_AUTOMATED_BACKUP,
};
// Frees the boot-node lists, opens the technical report for a backup, refuses
// a root disk that is dynamic, missing from the configuration ("No root disk
// was found.") or unreadable (error box), saves the root disk's boot
// layout (save_boot_layout(0)) and closes the report. Returns the save's
// result (0 or more, or -16 for the automated backup's disk of more than 16
// partitions), or -1 when the caller is to end: the report could not be
// created (no message), the disk was refused, or the layout could not be
// saved (error box).
int PrepareBootLayout(BootLayoutUse use);

// The automated backup: the request filled from the host name and the CCB
// ("ZqServer", "TapeName"; no comment, verify 1, the last backup), the boot
// layout prepared, then do_backup(1, request, 0). What went wrong is shown
// to the user and logged.
void AutomatedBackup(void);
