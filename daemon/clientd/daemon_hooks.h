// The pid and lock files of zqclientd and their exit handlers.
//
// Process-wide state, single-threaded.
#pragma once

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
