// The forms through which the user asks for a bare-metal backup of the root
// disk or for one of four restores, the backup of an entire disk as one
// image, and the field procedures the forms hang on their fields. Accepting
// a form (F6) hands a copy of the recovery request (recovery_request.h) to
// the job launcher (job_launch.h); leaving it otherwise queues nothing.
//
// The forms run on the console's screen table (screens.h) and need the
// running screen. Process-wide state, single-threaded.
#pragma once

#include <cstdint>

#include "console/ui/checkbox.h"
#include "console/ui/field.h"

// Marks of the include and exclude lists: entry n (1 to 15) of the
// boot-node list is marked when flag n is not 0.
extern uint8_t g_include_flags[16];
extern uint8_t g_exclude_flags[16];
// The texts of the "Select Partitions" and "Exclude Partitions" fields.
extern char g_include_text[512];
extern char g_exclude_text[512];
// The "Server" field: "ZqServer" of the CCB, at most 31 characters.
extern char g_server_text[32];

// Menu rows; each returns EVENT_HANDLED (results are ignored by the menus).
int RestoreAll(void);
int RestoreMbr(void);
int RestoreMbrAndEmbr(void);
int RestoreSelected(void);
int ZoraDevavBackup(void);
// The image backup of a whole disk chosen by the user (advanced menu): -1
// when the disk test failed, 0 when the user declined, else EVENT_HANDLED.
int BackupEntireDisk(void);

// Key procedures of the "Select Partitions" and "Exclude Partitions" fields:
// on Return, newline, '*' or blank a check-box list of the partitions of
// the boot-node list (at most 15); the marked entries become the request's
// partition words (include) or exclusions (exclude, only ever added), and
// "Partition 1 Partition 3" (or "None") the field's text. EVENT_NOT_HANDLED
// for other keys, else the list's event loop result.
int IncludePartitions(FIELD* field, int key);
int ExcludePartitions(FIELD* field, int key);
// Item procedure of the lists: accepts every change (0).
int CheckboxItemNoop(CHECKBOX_ITEM* item);
// Focus-in procedures of the "Backup Number" field: a message box on how the
// backup number is found (the long form warns about entire-disk backups).
void BackupNumberHelp(FIELD* field);
void BackupNumberHelpShort(FIELD* field);
