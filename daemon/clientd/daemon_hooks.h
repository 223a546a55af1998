// What zqclientd supplies to the shared code and keeps for the whole
// process: the reboot bits, the blank/BEL converters, the pid and lock files
// with their exit handlers, and the daemon's job profile.
//
// Process-wide state, single-threaded.
#pragma once

// Bits of the bare-metal reboot asked for during the conversation: 1 reboot
// after the conversation, 2 fill the free space of the root disk first.
extern int save_for_reboot;

// Replace every blank by BEL (7), or every BEL by a blank, in place; a null
// text is ignored. Ini values with blanks travel this way.
void BlanksToBel(char* text);
void BelToBlanks(char* text);

// Remembers the lock file named by -l (NULL: none); removed at a clean end.
void SetLockFile(const char* path);
// Writes the process id as "%lu\n" into the file named by -p (created or
// truncated, not following a symbolic link) and remembers it and the writing
// process. 0, or -1 (logged) when the file cannot be written; the name is
// then not remembered.
int WritePidFile(const char* path);
// The remembered names ("" when none).
const char* LockFileName(void);
const char* PidFileName(void);

// Exit handlers (also called directly): remove the file when one was given
// and this is the process that remembered it; a child process that exits
// leaves both files alone. RemoveLockFile forgets the name afterwards.
void RemovePidFile(void);
void RemoveLockFile(void);

// Loads the job profile without a file (the local host's name and address
// become the client's), and releases it at the end.
void LoadDaemonProfile(void);
void FreeDaemonProfile(void);
