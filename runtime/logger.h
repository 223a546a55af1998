// The leveled logger and the procedure-name trace.
//
// One logger per process writes time-stamped lines to the program's log file
// and, when asked, to standard error. Full mode: "<time> : [LOG<n>] message",
// size rotation into numbered files, a mutex taken with all signals blocked
// around each write. Simple mode (log_level 100..199): one line per message,
// no rotation. Level 200 discards everything.
//
// The logger's own failures go through ErrMsgPrintf, never through the log.
// Not thread-safe beyond the write lock: the programs are single-threaded, the
// lock protects against signal handlers that log.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>

// The product version text written into rotated logs and start-up lines.
extern const char* const ZQ_VERSION;  // "9.1.0-2.20161130_2144"

extern int log_level;         // file level, 0 at start
extern int log_screen_level;  // standard-error level, -1 at start
extern int log_simple;        // 1 in simple mode
extern char log_fname[1024];  // full path of the log opened in full mode
extern const char* const g_extns[2];  // ".log", ".log.gz"
extern const char* g_errlog;  // "/var/log/vantrel-logger"
extern char* g_logdir;        // logs directory (set by the master configuration)
extern char* g_base_fname;    // path of the current log file (heap)
extern int g_logs_per_instance;  // rotated files per instance, at least 1

#define ZQ_PRINTF(f, a) __attribute__((format(printf, f, a)))

// Logs a message at a level (0 most important .. 6 detail). Returns the
// characters written to the file (or to standard error when only that was
// written); 0 when nothing was written.
int log_printf(int level, const char* format, ...) ZQ_PRINTF(2, 3);
int log_vprintf(int level, const char* format, va_list args) ZQ_PRINTF(2, 0);
// Logs the message, then " because...(%ld) %s " with errno as it was on entry.
int log_perror(int level, const char* format, ...) ZQ_PRINTF(2, 3);
int log_vperror(int level, const char* format, va_list args) ZQ_PRINTF(2, 0);
// Full mode: the text with no time stamp, level or added newline, unlocked.
int log_raw_printf(int level, const char* format, ...) ZQ_PRINTF(2, 3);
// Copies each line of a text file into the log. 0, or -1 when it cannot be
// opened.
int log_include(int level, const char* path);
int log_include_file(const char* path);               // log_include at level 0
// Copies each line of the file open on fd (readable), from its start, into
// the log as log_include does. The lines are read through a copy of the
// descriptor, so fd stays open (its offset moves); the file's name plays no
// part. 0, or -1 (nothing logged) when the file cannot be read from its start.
int log_include_fd(int level, int fd);

// Opens the program's log (NULL means "/tmp/program.log"). 0 or -1.
int open_log(const char* name);
// Closes the current log and opens path as the new log and rotation stream.
int OpenLog(const char* path);
// Writes the closing line and closes the log, when one is open.
void close_log(void);
// Rotates the current log into numbered files and opens a fresh one (0), or
// -1 when the log cannot be opened again (the log is then /dev/null) or its
// name is too short to carry numbers.
int GetNewLogFile(void);
// Renames the current log's numbered files to new_path's stem (shifted by one
// when shift is set), deleting those past g_logs_per_instance.
void RenameLogs(const char* new_path, int shift);
// Deletes the log at path and its numbered files; the number deleted, or -1
// on a failed delete. Names of four characters or fewer have no stem: -1 and
// nothing deleted (RenameLogs and GetNewLogFile refuse them likewise).
int CleanupOldLogs(const char* path);
// 0 when stem.log exists, 1 when stem.log.gz exists, -1 otherwise; fills st
// (when not NULL) for the file found.
int LogfileExists(const char* stem, struct stat* st);
// Stores the rotation settings (size in KB; NULL base keeps the old base).
void SetLogRotation(const char* base, int instance, int max_kb, int logs_per_instance);
void FreeLogRotation(void);
// The next open_log carries the previous log's files over to the new name.
void SetLogRenameFlag(int flag);
// With a stream: flushes the current log, makes the stream the log (never
// rotated) and returns the previous one, which stays open; setting it back
// resumes rotation. With NULL: returns the current stream (opening /dev/null
// first when there is none at level 200). close_log closes whatever stream is
// the log at that time (standard error excepted), so a caller that set its own
// stream sets the previous one back before it closes its own.
FILE* SetLogStream(FILE* stream);
void FlushLog(void);
// Sets close-on-exec on the stream's descriptor; failures are ignored.
void SetCloseOnExec(FILE* stream);

// Procedure trace: a stack of 50 names of at most 63 characters.
int push_name(const char* name);  // 0, or -1 when the stack was full (emptied)
int pop_name(void);               // 0, or -1 when empty
// The top name in a static 64-byte buffer ("Not set:" when none); valid until
// the next call.
const char* dbproc_name(void);
void dump_names(void);
// -1 when value is below low or above high, else 0.
int InRange(long value, long low, long high);
