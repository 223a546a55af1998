// The replaceable error-message printer.
//
// Programs with a full screen point g_errmsg_proc at their own display
// procedure and set g_shell_mode while the terminal is in shell mode; without
// a procedure the messages go to standard error.
#pragma once

#include <cstdarg>

typedef int (*ErrMsgProc)(const char* text);

extern ErrMsgProc g_errmsg_proc;  // NULL at start
extern int g_shell_mode;          // non-zero: always standard error

// Formats into a 1024-byte work area (longer texts are cut) and sends the text
// to g_errmsg_proc, or to standard error as it is (no newline added). Returns
// the procedure's result, or the characters written.
int ErrMsgPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// fprintf to standard error.
int StdErrPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
