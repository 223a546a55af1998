// What zqclientd supplies to the shared code and keeps for the whole
// process: the reboot bits, the blank/BEL converters, the pid and lock files
// with their exit handlers, and the daemon's job profile.
//
// Process-wide state, single-threaded.
#pragma once

#include <sys/types.h>

// Bits of the bare-metal reboot asked for during the conversation: 1 reboot
// after the conversation, 2 fill the free space of the root disk first.
extern int save_for_reboot;

// Replace every blank by BEL (7), or every BEL by a blank, in place; a null
// text is ignored. Ini values with blanks travel this way.
void BlanksToBel(char* text);
void BelToBlanks(char* text);

// Remembers the lock file named by -l (NULL: none); removed at a clean end.
void SetLockFile(const char* path);
// Writes the process id as "%lu\n" into the file named by -p and remembers
// it and the writing process. The file is replaced whole: the text goes into
// a new file beside it (created afresh, never through a link), which is then
// renamed over it, so a reader always finds a complete process id. 0, or -1
// (logged) when the file cannot be written; the name is then not remembered.
int WritePidFile(const char* path);
// The process id that the file holds ("%lu\n"), or 0 when it holds none or
// is no regular file (a link is not followed).
pid_t PidInFile(const char* path);
// A successor (its process id) was started: waits until it has replaced the
// pid file, has ended, or 10 seconds have passed, so that the file names a
// live daemon throughout the hand-over; then the file is the successor's and
// the exit handler leaves it alone (unless the successor ended without
// replacing it). Nothing happens without a pid file.
void HandOverPidFile(pid_t successor);
// The remembered names ("" when none).
const char* LockFileName(void);
const char* PidFileName(void);

// Exit handlers (also called directly): remove the file when one was given
// and this is the process that remembered it; a child process that exits
// leaves both files alone, and a pid file that names another process (a
// successor's) stays. RemoveLockFile forgets the name afterwards.
void RemovePidFile(void);
void RemoveLockFile(void);

// Loads the job profile without a file (the local host's name and address
// become the client's), and releases it at the end.
void LoadDaemonProfile(void);
void FreeDaemonProfile(void);
