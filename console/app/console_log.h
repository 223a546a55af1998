// The console log: "ivelmor.log" of the recovery environment, appended to
// with one open and close per message, each message behind the time and the
// tag of the procedure that logs.
//
// Messages above the runtime logger's file level (log_level) are dropped. The
// log never reports its own failures: a message is lost when the file cannot
// be opened. Not thread-safe (the console is single-threaded).
#pragma once

#include "runtime/fd.h"
#include "runtime/logger.h"

// The console log's path ("/mount/usr/zq/logs.dir/ivelmor.log").
extern const char* g_console_log_path;
// The procedure name printed in each line: "none" at start; the console's
// top-level procedures set it to their own names and it keeps the last value
// set. Points at a static text.
extern const char* g_log_tag;

// Opens the console log for appending: created (mode 0644) when missing, an
// existing one taken only when it is a regular file of our own with no other
// link, never through a link, a FIFO or another user's file (OpenOwnFile,
// runtime/fd.h). The descriptor, owned by the caller; invalid with errno set.
UniqueFd OpenConsoleLog(void);
// Formats the message (at most 1023 characters) and, unless log_level is
// below level, appends "HH:MM:SS tag: " and the message (no newline is added).
void console_log(int level, const char* format, ...) ZQ_PRINTF(2, 3);
// console_log(0, "%s: %s\n", what or "ERROR", the system text of errno).
// errno is kept.
void console_log_errno(const char* what);
