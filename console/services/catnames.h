// Readable words for the numbers kept in the server's catalog (tape status
// bits, backup types, task status bits, device activity bits), the
// classification of a task by its command line, and small lookups on the
// catalog tables and on the local task table "current_task.tbl".
//
// The name functions copy their word into the caller's buffer of `size`
// bytes, cut to size - 1 characters and always terminated (nothing is written
// when buffer is NULL or size < 1), and return 0. Their words are static
// texts of this module.
#pragma once

#include <cstdint>

#include "protocol/catalog_records.h"

// Exported setting of the catalog services: 3000 at start.
extern int region_size;

// The first set bit of the tape status in the table order ("TAPE RETIRED",
// "INVALID TAPE", "FULL", ...); "Undecided?" when none is set.
int GetTapeStatusName(uint32_t status, char* buffer, int size);
// The word of a backup type code (its low 16 bits); a code outside the table
// is "Backup" with a bit of 0x140F, else "Restore" with a bit of 0x870, else
// "Undecided?".
int GetBackupTypeName(uint32_t type, char* buffer, int size);
// The word of a task status word ("*ON HOLD*", "QUEUED", "CONNECTING",
// " *ACTIVE*", ..., "UNKNOWN/Cancelled"); the first matching test wins.
int GetJobStatusName(uint32_t status, char* buffer, int size);
// A second name of GetJobStatusName.
int GetTaskStatusName(uint32_t status, char* buffer, int size);
// The long name of a type in the second numbering (1 "Master" to 31 "Xen
// Full"); any other code gives "Type-<code>".
int GetBackupTypeLongName(int type, char* buffer, int size);
// "Idle" for 0 and 256, else the first set bit in table order, else
// "Status 0<bits in upper-case hex>".
int GetDeviceActivityName(uint32_t bits, char* buffer, int size);

// Masks of the backup type families.
constexpr uint32_t BACKUP_TYPE_MASK = 0x140F;
constexpr uint32_t RESTORE_TYPE_MASK = 0x870;
constexpr uint32_t VERIFY_TYPE_MASK = 0x280;

// 1 when the backup type of the task's X_COMMAND has a bit of the family's
// mask, else 0 (also for NULL).
int IsBackupJob(const jobs_rec* task);
int IsRestoreJob(const jobs_rec* task);
int IsVerifyJob(const jobs_rec* task);

// 0 when kind is 15 and both 0x800 and 0x4000 are set in status, or when
// kind is 0 and 0x1000 is clear; -1 otherwise.
int TestStatusBits(int kind, uint32_t status);
// Replaces region_size with value; returns the previous value.
int SetRegionSize(int value);

// 1 when the operating-system code is one of the Windows codes of Nt_types.
int IsWindowsNtType(int32_t code);

// Finds the file of a disk backup: reads the backup, its fileset, the
// fileset's device (by name) and the backup's node, then tries the paths
// "<DEV_NR_NAME>/backup_<n><ending>" for the endings "", ".gz", ".z", ".Z",
// ".zoo", ".zip", ".arc", ".rx9", ".bz2"; the first readable one is copied
// into path (size bytes, cut to size - 1 characters). *windows becomes 1 for
// a node of a Windows type, *flag2 1 when bit 0x2 of the backup's PROPERTIES
// is set (each left alone otherwise), *dedup 1 or 0 from bit 0x400 (a NULL
// flag is skipped). 0, or -1 (logged) when a record is missing, the backup is
// being purged (TAPE_NO -1) or no path is readable. The tables it opens are
// given back as they were found.
int find_bfile(uint32_t backup_no, char* path, int size, int* windows, int* flag2, int* dedup);

// Records a client's last backup of a type: for types 1, 2, 4 and 1024 the
// LAST_BACKUPS pair 0, 1, 2 or 3 becomes {time, backup}, and FIRST_BACKUP too
// while its backup number is 0; the node is rewritten (other types rewrite
// it unchanged). The nodes table is given back as found; the result is that
// of giving it back.
int UpdateNodesBackup(uint16_t node_no, int type, uint32_t time, uint32_t backup_no);

// Removes the line of the job from the task table "current_task.tbl" of the
// lists directory: the first line of at least 6 tab-separated fields whose
// third field is the job number is deleted by its exact process id. 1 when a
// line was removed, else 0 (also for a missing or unreadable table).
int DeleteTaskTableEntry(uint32_t job_no);
