// The catalog client: a record API over the 21 catalog tables (open a table
// in a mode, position on a key, read by key, read next and previous, write,
// rewrite, delete, unlock, close). Each operation goes through a dispatch
// table of local and remote implementations chosen by ic_remote; only the
// remote ones exist (protocol/catalog_remote.h), a local slot logs
// "ERROR: _noop() called. Check database functions" and gives 30.
//
// Tables are numbered 1 to 21 (protocol/catalog_tables.h); the current record
// of a table is record_ptr[table], and its open mode fo_status[table].
// Record operations take a 16-bit mode word whose bit 0x80 asks for failure
// reporting (ic_perror and a dump of the table's keys); the word goes to the
// server without that bit. Every operation leaves its status in ic_errno:
// 0 success, negative success with information, positive failure.
//
// Process-wide state, single-threaded.
#pragma once

#include <cstdint>
#include <cstdio>

#include "runtime/logger.h"

// 1 while the catalog is reached through the server.
extern int ic_remote;
// Status of the last operation.
extern int ic_errno;

// Milliseconds between the tries of a read that the server answers with 62
// (record locked): 1000. Tests shorten it.
extern int ic_lock_wait_ms;
// Sleeps ic_lock_wait_ms: the pause after a try that found the record locked.
// Every retry of a locked record, here and in the catalog services, waits
// through this one call.
void ic_lock_pause(void);
// Tries of such a read in all (the first and 6 more).
constexpr int IC_LOCK_TRIES = 7;
constexpr int IC_LOCKED = 62;

// Open modes (fo_status).
constexpr uint16_t IC_MODE_INPUT = 0x8000;
constexpr uint16_t IC_MODE_OUTPUT = 0x5000;
constexpr uint16_t IC_MODE_IO = 0xE000;
constexpr uint16_t IC_MODE_EXCLUSIVE = 0xE800;
constexpr uint16_t IC_READABLE = 0x8000;
constexpr uint16_t IC_WRITABLE = 0x4000;
// Bit of a record operation's mode word that asks for failure reporting.
constexpr int IC_REPORT = 0x80;

// Set-up: registers the exit handlers (once), sets up the tables
// (ic_init_tables) and opens the catalog with ZQ_ic_open_init and the path of
// master.ini. 0, or -1 (the catalog closed again when it was remote).
int iopen_database(const char* path);
// Opens the catalog (see the algorithm in catalog_client.cc): reads
// "Database_section" of the master.ini at path ("remote", "location"),
// connects to the server, sends init and init index. 0 or -1.
int ic_open_database(int (*setup)(const char* path), const char* path);
// Closes every table, runs term index and term (only while the catalog is
// open), ends the server connection. 0 in remote mode, else the term status;
// ic_remote becomes 0.
int iclose_database(void);
void iclose_all(void);
int ic_term(void);
int ic_set_icterm(const char* value);
int ic_set_icroot(const char* value);
// Logs the interruption and ends the program with 128 + signal.
[[noreturn]] void ic_interrupt_exit(int signal);

// Tables. Each returns the status and sets ic_errno.
int IsOpen_db(int table, uint16_t* mode);
int Open_db(int table, uint16_t mode);
int Close_db(int table);
int Reopen_db(int table, uint16_t mode, uint16_t* old_mode);
int Restore_db(int table, uint16_t old_mode);
int ic_open_table(int table, uint16_t mode);
int ic_open_prefixed(int table, const char* prefix, uint16_t mode);
int ic_open_core(int table, const char* path, uint16_t mode);
int ic_open_raw(int table, uint16_t mode);

// Records of the table's current record buffer.
int iread_rec(int table, int key, int mode);
int istart_file(int table, int key, int mode);
int iread_next(int table, int mode);
int iread_prev(int table, int mode);
int iwrite_rec(int table, int mode);
int irewrite_rec(int table, int mode);
int idelete_rec(int table, int mode);
int iunlock_rec(int table);
int ic_flush(int table);
int ic_flush_all(void);
// Keeps one heap copy of the table's current record (replacing an earlier
// one); ic_restore_rec copies it back, frees it and reads the record by key 0.
int ic_save_rec(int table);
int ic_restore_rec(int table);

// Status texts.
int ic_get_errno(void);
// The server's text of status (static buffer of 128 bytes, valid until the
// next call).
const char* ic_errmsg(int status);
// "(%ld) %s" of ic_errno and its text (static buffer); "" when ic_errno is
// above 511 as an unsigned number.
const char* ic_errno_text(void);
int ic_print_error(FILE* stream);
void ic_perror(int level, const char* format, ...) ZQ_PRINTF(2, 3);
void ic_warn(const char* format, ...) ZQ_PRINTF(1, 2);

// The write operation of the dispatch table (local or remote by ic_remote),
// without conversion or reporting: the status.
int ic_dispatch_write(int handle, const char* record, int length, int mode);

// The handle the server gave the table's open (0 when closed).
int ic_table_handle(int table);

// Bulk load: writes the records of the file (the table's record length each)
// into the table opened exclusive, converted to network order when convert
// is not 0. *count receives the writes that succeeded. The last failing
// write's status, else the open's; 8 without memory, 18 when the file
// cannot be opened.
int ibuild_rec(int table, const char* file, int mode, int convert, int* count);
// Removes a closed table's .xd and .nx files: 0, or 5 (open table, or a
// removal failed).
int idelete_file(int table);
// (size of the .xd file - 512) / bytes per record; 0 when it cannot be
// examined.
long ic_count_records(int table);

// Maintenance of a local catalog: each returns -1 at once while the catalog
// is remote. The utilities (iccheck, icpack, icfixup, icreorg) run from the
// directory named by ZQ_DBBIN (else the configured utilities directory),
// which must be absolute, with an argument vector; their output goes to a
// temporary file that is copied into the log. 0 or -1.
int ic_check(int table);
int ic_pack(int table);
int ic_pack_all(void);
int ic_fixup(const char* path);
int ic_fix_table(int table);
int ic_reorg(int table, const char* output, const char* logfile);
