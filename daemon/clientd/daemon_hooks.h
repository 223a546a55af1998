// What zqclientd supplies to the shared code and keeps for the whole
// process: the reboot bits, the blank/BEL converters, the pid and lock files
// with their exit handlers, and the daemon's job profile.
//
// Process-wide state, single-threaded.
#pragma once

#include <sys/types.h>

#include <string>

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
// a new file beside it under a name nobody can foretell (mkstemp in the pid
// file's folder), which is then renamed over it, so a reader always finds a
// complete process id and nothing planted beside the file stops the write.
// 0, or -1 (logged) when the file cannot be written; the name is then not
// remembered.
int WritePidFile(const char* path);
// The process id that the file holds ("%lu\n"), or 0 when it holds none or
// is no regular file (a link is not followed).
pid_t PidInFile(const char* path);
// A successor (its process id) has greeted, or is left to run without a
// greeting: the pid file is replaced (as by WritePidFile) with the
// successor's process id, so that it names the live daemon from now on; the
// exit handler then leaves it alone. 0, or -1 (logged) when it could not be
// written (it still names this process). Nothing happens without a pid file
// of this process.
int HandOverPidFile(pid_t successor);
// The successor (its process id) has ended before it took over: the pid
// file is removed when it still names that process.
void RemovePidFileOf(pid_t ended);
// The remembered names ("" when none).
const char* LockFileName(void);
const char* PidFileName(void);
// The wait file "<installation directory>/<application name>_wait": a
// daemon that starts while it exists waits for its removal before it serves.
std::string WaitFilePath(void);

// Exit handlers (also called directly): remove the file when one was given
// and this is the process that remembered it; a child process that exits
// leaves both files alone, and a pid file that names another process (a
// successor's) stays. RemoveLockFile forgets the name afterwards.
void RemovePidFile(void);
void RemoveLockFile(void);

// Loads the job profile without a file: the local host's name becomes the
// client's. The client's address is left unset, not looked up: the look-up
// could wait for a name server at every start (between a successor's
// greeting and its ask for the hand-over), and in the daemon the peer's
// address replaces it in State at once. Releases the profile at the end.
void LoadDaemonProfile(void);
void FreeDaemonProfile(void);
