// Record-level operations of the console on the server's catalog: hold,
// release and cancel tasks; comments of tasks and tape libraries; clients and
// devices by name or number; the default tape device; the bare-metal media
// time of clients; the dump of the schedule message history; a device's names
// in the environment; and small helpers for names, durations and options of
// master.ini.
//
// An operation borrows the catalog tables it needs and gives them back in the
// mode in which it found them, unless its line says otherwise. Task status
// changes go through SetJobStatus (ustatus.h). Operations that name
// themselves put their name on the procedure trace for their duration.
//
// The catalog record buffers are process-wide and overwritten here:
// single-threaded, a caller copies what it needs before the next call.
#pragma once

#include <cstdint>

#include "protocol/catalog_records.h"
#include "runtime/aplist.h"

// The last value read by GetSaveHeaders or GetDoUpdate.
extern unsigned char WB;

// Hold and release. action: low byte 0 releases, 1 holds. A task is changed
// only when its backup type (of X_COMMAND) has a bit of type_mask; it is put
// on hold only while it has no status bit but the hold bit. The result of
// SetJobStatus, or -1 when the task cannot be read or nothing applies.
int HoldJobAction(uint32_t task, int action, uint32_t type_mask);
// HoldJobAction on every task from the first; the result for the last task
// visited, -1 when there is none.
int HoldAllJobs(int action, uint32_t type_mask);
// Toggles: a held task is released (0); a queued task (no status bit) is put
// on hold: 1 when that succeeded; anything else is left alone (0).
int HoldJob(uint32_t task);
// Reads the task numbered 0 and toggles it with HoldJob when device is 0 or
// its DEVICE_NO: 0 when toggled, else 1.
int HoldJobOfDevice(uint16_t device);

// Cancels a task: a queued task (status 0, or 0x100 with PID 0) becomes
// 0x8040, any other 0x8000; then the hold bit is cleared and the reason (may
// be empty) becomes the comment. 0; -1 when the task is finished (its comment
// says so); -7 when the task cannot be read or its record stays locked, with
// the class-2 message "Database record for task #<n> is locked right now".
// The task that was in the jobs buffer before is read again.
int CancelJob(uint32_t task, const char* reason);
// CancelJob on every task from the current position of jobs on whose backup
// type has a bit of type_mask. The result for the last task cancelled, -1
// when none.
int CancelJobsOfType(uint32_t type_mask, const char* reason);
// The same scan, cancelling the tasks on the device that are not on hold
// (with only_that_task: only the task numbered `task`).
int CancelJobsOnDevice(uint16_t device, const char* reason, uint32_t task, int only_that_task);

// Sets a task's comment (its first 79 characters, line ends made blanks) and,
// for a percent above 0, PERCENT_DONE, under the record's lock; a task of a
// schedule gets the comment in the schedule history too. Nothing changes
// (result 0) for the same comment with percent -1 or the same percent, a
// stored comment beginning with "FATAL:", or a task whose before- or
// after-command runs. 0; -1 for a NULL comment, task 0 or a catalog failure.
int UpdateJobComment(uint32_t task, const char* comment, int percent);
// Sets a tape library's comment (empty clears it) under the record's lock;
// nothing is written when it is already the same. The library table is
// closed afterwards, whatever its mode before. 0, or -1.
int UpdateLibraryComment(uint16_t library_no, const char* comment);
// UpdateLibraryComment with an empty comment.
int ClearLibraryComment(uint16_t library_no);

// The client's name (at most 31 characters) into out (32 bytes). 0; -1 with
// out emptied when the node is not on file.
int GetNodenameByNumber(uint16_t node, char* out);
// The client's name in a static buffer (overwritten by the next call), or
// NULL when the node is not on file.
const char* NodenameOf(uint16_t node);
// The number of the client named name (compared without regard to case).
// 0, or -1 when none matches.
int GetNodenoByName(const char* name, uint16_t* node);
// The number of the device with name as any of DEV_NAME, DEV_RW_NAME,
// DEV_NR_NAME or DEV_CMD_NAME (without regard to case). 0 or -1.
int GetDevicenoByName(const char* name, uint16_t* device);
// The device's DEV_NAME (at most 31 characters) into out (32 bytes). 0; -1
// with out emptied when it is not on file.
int GetDevicenameByNumber(uint16_t device, char* out);
// The device named by "DefaultTapeDevice" of master.ini (default 1); when
// that is not on file, the first device whose PROPERTIES has bit 0x80, whose
// number is then written back as "DefaultTapeDevice" (the devices table is
// closed afterwards). Name into name (size bytes, cut to size - 1), number
// into *number. 0, or -1 when there is no tape device.
int GetDefaultTapeDevice(char* name, int size, uint16_t* number);
// The backup made by the task (backups key 3) into *backup (0 first). 0 or
// -1.
int FindBackupFromJob(uint32_t task, uint32_t* backup);
// The catalog path of the task from the task table "current_task.tbl"
// (fourth field of its line) into out when out is not NULL (size bytes, cut
// to size - 1). 1 when found, else 0.
int GetTaskCatalogPath(uint32_t task, char* out, int size);

// Sets BM_MEDIA_TEST_DATE of every client (or only the named one) of TYPE 1,
// 32 or 264 whose last bare-metal backup is later than it to that backup's
// time. 0, or -1 when the client is unknown, nodes cannot be opened or
// scanned, or a rewrite failed.
int UpdateZoraDevavMediaTime(const char* client);
// Writes the texts of the schedule message table, one text per run (pieces
// of one {LCS_NO, START_TIME} joined in key order), each followed by a line
// of "=" but the last, to the file at path (created anew) or to standard
// output for "-"; strip removes HTML tags. 0 when something was written, else
// -1.
int DumpOldHistMessages(const char* path, int strip);

// Exports the device's names into the environment (ZQ_DEV_NAME,
// ZQ_DEV_NRNAME, ZQ_DEV_RWNAME, ZQ_DEV_CMDNAME, TAPEDEVICE, ZQ_DEV_CHANGER,
// TAPELIB when USE_JUKE is set, ZQ_JUKE_DRVNO, ZQ_DEV_ISTAPE, ZQ_USE_JUKE).
// The values are catalog texts: a caller that starts a program must pass
// them as arguments of their own, never paste them into a shell line.
void SetDeviceEnvironment(const devices_rec* device);
// Deletes the first ".com" of the name in place, then cuts the name at its
// last '.'.
void StripNodeDomain(char* name);
// Writes the prefix (when shorter than size), then at most two parts of
// days, hours, minutes ("%d day%s " ...; each only when not 0) and seconds
// ("%d second%s", whenever fewer than two parts came before) into out, cut
// to size - 1 characters. Nothing for a NULL out or size < 1.
void FormatDuration(const char* prefix, long seconds, char* out, int size);
// The archiver exit text of the code, "SUCCESS* (see WARNINGS)" for a
// successful task with code 50 (or 15 and bit 0x4000), upper-cased, into out
// (size bytes). 0.
int GetJobExitText(int code, uint32_t status, char* out, int size);

// Values of the section "Configuration Options" of master.ini: a boolean
// (stored in *out too), an integer, a text (into out, size bytes; the result
// of the ini read: 0, or -1 when the default was used).
int GetConfigOption(const char* key, int def, unsigned char* out);
int GetConfigInt(const char* key, int def);
int GetConfigString(const char* key, const char* def, char* out, int size);
// "SaveHeaders" (default 0) and "DoUpdate" (default 1), also stored in WB.
int GetSaveHeaders(void);
int GetDoUpdate(void);

// Removes and frees the first item equal to text: 0, or -1 when absent.
int RemoveStringFromList(APLIST list, const char* text);
// Appends a heap copy of text to *list unless an equal item is there; a NULL
// *list becomes a new list that owns its texts. 0.
int AddUniqueString(APLIST* list, const char* text);
