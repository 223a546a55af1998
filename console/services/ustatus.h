// Status setters: change the 32-bit STATUS word of one catalog record (a task
// in jobs, a backup in backups, a tape in tapes, a device in devices) under
// the record's lock, count records by status bits, and print a task status
// word.
//
// The change word, the second argument of every setter: with bit 31
// (STATUS_TURN_ON) the status bits (bits 0-29) are ORed into the stored
// STATUS; with bit 30 alone (STATUS_TURN_OFF) they are cleared from it;
// with neither they replace it. Bit 31 wins when both are set; the stored
// word never receives bit 30 or 31.
//
// A setter reads the record with a lock, up to 7 attempts; an attempt that
// finds the record locked (catalog status 62, after the record layer's own
// retries) is followed by a pause (ic_lock_pause) and a level-1 line. After
// the seventh locked attempt ic_errno is 62, a level-0 line names the record
// and the result is -1; nothing is written. Another read failure writes
// nothing either. The pause is the only wait; no lock is held across it.
//
// Process-wide state (the text of JobStatusBitNames, the guard of
// SetSameAsDeviceStatus) and the catalog record buffers: single-threaded.
#pragma once

#include <cstdint>

constexpr uint32_t STATUS_TURN_ON = 0x80000000u;
constexpr uint32_t STATUS_TURN_OFF = 0x40000000u;
constexpr uint32_t STATUS_BITS_MASK = 0x3fffffffu;

// Task status bits (the STATUS of jobs, copied into backups).
constexpr uint32_t ST_TAPE_POSITIONING = 0x1;
constexpr uint32_t ST_DATA_TRANSFER = 0x2;
constexpr uint32_t ST_DB_UPDATING = 0x4;
constexpr uint32_t ST_CANCELLED_SENT = 0x8;
constexpr uint32_t ST_PROCESS_TERMINATED = 0x10;
constexpr uint32_t ST_SUMMARY_RECVD = 0x20;
constexpr uint32_t ST_JOB_FINAL = 0x40;
constexpr uint32_t ST_VOL_CHANGE = 0x80;
constexpr uint32_t ST_REQ_SENT = 0x100;
constexpr uint32_t ST_IN_PROGRESS = 0x200;
constexpr uint32_t ST_COMPLETE = 0x400;
constexpr uint32_t ST_SUCCESS = 0x800;
constexpr uint32_t ST_FAILED = 0x1000;
constexpr uint32_t ST_INCOMPLETE = 0x2000;
constexpr uint32_t ST_WARNINGS = 0x4000;
constexpr uint32_t ST_CANCELLED = 0x8000;
constexpr uint32_t ST_HOLD_JOB = 0x10000;
constexpr uint32_t ST_TASKER_FINAL = 0x20000;
constexpr uint32_t ST_BEFORE_AFTER_CMD = 0x40000;

// Attempts of a setter to read its record with a lock.
constexpr int STATUS_LOCK_ATTEMPTS = 7;

// The stored status after the change word: pure.
uint32_t ApplyStatusChange(uint32_t stored, uint32_t change);

// Changes a task's STATUS and TIME_STAMP; the caller's file, line and
// function go into the log lines. Unless the new status has ST_SUMMARY_RECVD,
// a task with a backup (BACKUP_NO not 0) then gives its whole new status to
// the backup (SetBackupStatus; its result is not this one's). jobs is left
// open input-output. 0; -1 for task 0, when jobs cannot be opened, the read
// fails, the lock is not obtained or the rewrite fails.
int SetJobStatus(uint32_t task, uint32_t change, const char* file, int line, const char* func);
// Changes a backup's STATUS; backups is given back in the mode it had. 0; the
// record layer's status when the read fails for another reason than a lock;
// -1 when the lock is not obtained.
int SetBackupStatus(uint32_t backup, uint32_t change);
// Changes a tape's STATUS; tapes is closed afterwards. Results as
// SetBackupStatus.
int SetTapeStatus(uint32_t tape, uint32_t change);
// Changes a device's STATUS and TIME_STAMP, then (when its SAME_AS_DEVICES is
// not empty) those of the devices listed there, one level deep; the devices
// buffer holds this device again at the end. devices is left open
// input-output. 0, or -1 on any failure.
int SetDeviceStatus(uint16_t device, uint32_t change);
// SetDeviceStatus for every device listed in the device's SAME_AS_DEVICES
// (their own lists are not followed). The result of the last of them; -1 when
// called again from inside one of them, when the device cannot be read or its
// list is empty.
int SetSameAsDeviceStatus(uint16_t device, uint32_t change);
// Copies the device's state (NODE_NO, CUR_FILESET, STATUS, CUR_K_POSITION,
// TIME_STAMP, PID, RESERVATION_PID, TAPE_NO, JUKE_DRIVE_NO) into every device
// of its SAME_AS_DEVICES that can be read. The record layer's result of the
// last rewrite; -1 when the device cannot be read, its list is empty or no
// listed device can be read. The buffer holds the device again at the end.
int UpdateSameAsDevices(uint16_t device);

// The number of tasks whose STATUS has any of the bits; 0 when jobs cannot be
// opened. jobs is closed afterwards.
int GetJobStatusCount(uint32_t bits);
// The number of backups whose STATUS has any of the bits and whose PID names
// a live process of this machine; backups is given back as found.
int GetBackupStatusCount(uint32_t bits);

// The words of the set status bits in table order ("REQ_SENT",
// " IN_PROGRESS", ...), "QUEUED" for 0. The text lives in a static
// 2048-byte buffer that the next call overwrites.
const char* JobStatusBitNames(uint32_t status);
