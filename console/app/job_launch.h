// Launching bare-metal jobs: the console builds a command line of the job
// request tool zqr ("/mount/usr/zq/bin/zqr"), runs it through the shell and
// waits for it, then makes sure the client daemon zqclientd runs (started
// detached when its pid file names no live process), because the backup
// server carries the job out through the daemon. Beside it the job summary
// of the console's -m mode.
//
// Every value from the CCB, a form or the request goes onto the command line
// as one quoted shell word, so zqr receives it as it is. A command line of
// more than 2047 characters is not run (it fails as zqr would). The dialogs
// need the running screen. Process-wide state, single-threaded.
#pragma once

#include <sys/types.h>

#include <cstdio>

#include "console/app/recovery_request.h"

// The daemon's process id last seen in its pid file, -1 at start.
extern pid_t g_daemon_pid;

// Fixed files of the launch.
inline constexpr char kDaemonPidFile[] = "/var/zqclientd.pid";
inline constexpr char kDaemonLockFile[] = "/var/zqr.lck";
inline constexpr char kJobStatusFile[] = "/var/zqr.status";

// Type 0 restores all, 1 the master boot record, 2 the master and extended
// boot records, 3 the selected partitions of the request (log tag
// "do_restore"). Asks before it queues anything (the question starts on
// NO). Returns 0 when the job was queued, -1 when not (declined, refused, or
// zqr failed). A backup device or partition word that begins with "-" is
// refused before anything runs (PositionalWordOk).
int do_restore(int type, RecoveryRequest request);

// Mode 0 for a form, 1 for the automated backup; entire_disk 1 for an image
// of the whole root disk, else the partition image backup of the boot-node
// lists (which it consumes) with the boot information files (log tag
// "do_backup"). Returns 0 when queued, -1 when zqr failed or the backup
// device begins with "-" (refused before anything runs, PositionalWordOk).
int do_backup(int mode, RecoveryRequest request, int entire_disk);

// Runs the command line built last (log tag "do_zqr"), logging zqr's exit
// status (or the signal that ended it); on success makes sure the daemon
// runs. 0 when zqr succeeded (whether or not the daemon could be started);
// -1 when it failed, was ended by a signal or the line was too long (error
// box "Could not initiate a connection to the server"), or when the shell
// could not run zqr at all (exit status 127 not found, 126 not executable:
// an error box naming the program instead).
int do_zqr(void);

// The running daemon's process id from the pid file (its first number), or
// 0 when the file names no live process.
pid_t RunningDaemonPid(void);
// Starts the daemon detached: a first child starts a new session, closes
// every descriptor, puts /dev/null on 0, 1 and 2, and forks the daemon
// ("/mount/usr/zq/bin/zqclientd -l /var/zqr.lck -p /var/zqclientd.pid"),
// which it waits for before it exits. Returns at once: the first child's
// process id, or -1 when it could not be forked (logged).
pid_t StartDaemonDetached(void);

// Sends SIGTERM to the process group of the first running archiver agent
// (a process whose first argument's base name is "bkup"), or to the agent
// alone when its group is the console's own or cannot be signalled; logs
// "Task cancelled by user". 0, also when no agent runs.
int cancel_bkup(void);

// The -m mode: writes the status ("%d\n") into /var/zqr.status and, from the
// archiver's report file (when given and readable), the "Filecount=",
// "Totaldata=", "Notbacked=", "Incomplete=" lines and the time and speed
// lines to standard output, then "ExitStatus=<status>". text is only logged.
void do_makejobsummary(const char* text, const char* file, int status);
// The summary lines of an archiver report (the "Filecount=", "Totaldata=",
// "Notbacked=", "Incomplete=", time and speed lines) written to out.
void JobSummaryLines(FILE* report, FILE* out);
// The status text of a job summary ("Successful", ..., "Error #<n>").
const char* JobStatusText(int status, char* buffer, int size);
