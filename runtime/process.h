// Process helpers: shell commands with a time limit, signalling a process
// with a timed escalation, process existence, wait statuses, environment
// variables from a format, and system-error warnings on standard error.
//
// Commands run as "/bin/sh -c command" in a child process that starts a
// session of its own (so the command and everything it starts form one
// process group whose id is the child's pid), with every signal disposition
// back at its default, an empty signal mask and the process environment. The
// child ends with _exit when the exec fails. Single-threaded: the wait loop
// changes process-wide signal dispositions for its duration.
#pragma once

#include <string>
#include <string_view>

#include <sys/types.h>

// A procedure called about once a second while SystemTMax waits.
typedef void (*SystemIdleProc)(void);

// Runs the command with a time limit in seconds (0 or below: none). While it
// runs, SIGINT and SIGQUIT are ignored and SIGCHLD has its default action in
// the caller (restored afterwards); about once a second the idle hook and the
// keyed callback CALLBACK_SYSTEM_WAIT (the command text) are called. Returns
// the child's raw wait status (pass it to WaitStatusCode; 127 as exit code
// when /bin/sh cannot be executed), or -1 when the fork or the wait fails or
// the limit passed.
// On a time-out the command's process group gets SIGTERM, one second later
// the shell gets SIGTERM; a group that still lives after a short grace period
// gets SIGKILL, and the shell is always reaped before the call returns, so a
// command never outlives its limit and leaves no zombie behind. (Processes
// that left the group, such as daemons that start their own session, are not
// followed.)
int SystemTMax(const char* command, int limit);
// SystemTMax without a time limit.
int SystemWait(const char* command);
// Sets the hook SystemTMax calls while it waits (NULL: none); returns the
// previous one.
SystemIdleProc SetSystemIdleHook(SystemIdleProc hook);
// -1 when the child ended by a signal (any of the low 7 bits set), else the
// exit code (bits 8 to 15).
int WaitStatusCode(int status);
// 1 when pid > 0 and a signal 0 to it succeeds or fails for lack of
// permission (EPERM); 0 otherwise (also for pid <= 0). errno is cleared first.
// A zombie (ended, not yet waited for) still exists.
int PidExists(pid_t pid);
// Sends the signal (SIGKILL is refused: SIGTERM instead, and logged), then
// escalates once a second until the process is gone: with step =
// (limit - count) / 3 (0 when limit <= 0), pass r sends SIGKILL when r ==
// count + 2 * step, else SIGINT when r == count + step, else SIGTERM when r ==
// count + 1; a pass beyond the limit gives up. Signal 0 returns the kill()
// result at once (a liveness test). For pid < -1 (a process group) only the
// first signal is sent and the result is 0 after one second. Returns 0 when
// the process is gone, -1 when it outlived the limit. pid 0 and -1 (the
// caller's own group, every process) are refused with -1 for any signal but
// 0. The caller's own child must be reaped by someone else to count as gone.
int KillPid(pid_t pid, int sig, int count, int limit);
// As KillPid, but never SIGKILL: step = (limit - count) / 2 (0 when limit <= 0
// or limit == count), SIGINT when r == count + step, else SIGTERM when r ==
// count + 1.
int KillPidSafe(pid_t pid, int sig, int count, int limit);
// The signal mask and the ignored signals this process was started with, as
// SaveStartSignals copied them. A process that starts a fresh copy of itself
// (a daemon's successor) gives it these, so that what the process blocked or
// ignored while it ran is not carried on to the copy.
//
// Copies them now: called first thing in main, before the program blocks,
// ignores or handles any signal. A later call replaces the copy.
void SaveStartSignals(void);
// In a child about to execute a fresh copy of the program: every signal
// ignored at the start is ignored again and every other one gets its default
// action (SIGKILL and SIGSTOP aside), then the signal mask becomes the one
// saved (so that a signal held until then acts by those dispositions). Calls
// only sigaction and sigprocmask, as a child of a fork may. Before
// SaveStartSignals: every signal at its default, an empty mask.
void RestoreStartSignals(void);
// Ends the process now by the signal's default action (a core file for
// SIGQUIT, say), whatever its action and the signal mask were. First every
// signal is blocked and the names this process holds (runtime/temp_names.h)
// are removed, once: a name that a caller removed before (UnlinkTempNames in
// its own handler) is not removed again. Then the action becomes the
// default, the signal is raised and unblocked. Where the default does not
// end the process, it exits with status 128 + signo. A fault during the
// removal ends the process by that fault's default action. Async-signal-safe:
// every path that ends the process by a signal goes through here.
[[noreturn]] void EndBySignal(int signo);

// Formats "NAME=value" (at most 1023 characters), logs "Env-> %s" at level 5
// and sets NAME to value in the environment, replacing an existing value.
// 0; -1 (logged) when the text has no "=" or an empty name, or the
// environment cannot grow.
int SetEnvPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Whether the backup server may not set the environment variable (field 93
// of a packet, "-zENV=" of a job's command line): the names that change which
// code a program runs or how the loader, a shell or the C library behave
// (LD_*, PATH, BASH_ENV, ENV, IFS, SHELLOPTS, BASHOPTS, PS4, BASH_FUNC_*,
// GCONV_PATH, LOCPATH, NLSPATH) and the job runner's error file (BKUPSTDERR).
bool IsRefusedPeerEnvName(std::string_view name);
// Writes the formatted message (at most 2047 characters) to standard error,
// followed by " because <system text of errno> "; a newline that ended the
// message moves to the very end. errno is kept.
void ErrnoWarn(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The text as one literal sh word: enclosed in single quotes, each single
// quote inside written as '\''. NULL counts as the empty text.
std::string ShellQuote(const char* text);
