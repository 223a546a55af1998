// The outside programs of the disk configuration tool (fdisk, sfdisk,
// sgdisk, mdadm and the like): found on PATH and run by argv, never through
// a shell, so no value from a description or from the machine can change
// what a command does.
#pragma once

#include <string>
#include <vector>

namespace mdmodel {

// The first executable file called name in the directories of PATH
// (/usr/sbin:/usr/bin:/sbin:/bin when PATH is unset or empty), or name
// itself when it holds a '/' and is executable; empty when there is none.
std::string FindProgram(const char* name);

// Runs the program words[0] (found on PATH) with the words as its argv, its
// standard input on in_fd (-1: /dev/null), its standard output on out_fd
// (-1: inherited) or, when `text` is given, read into *text (at most 1 MiB
// kept), and its standard error on err_fd (-1: inherited, -2: /dev/null).
// The exit code; -1 when the program is not found, cannot be started or
// ends by a signal.
int RunProgram(const std::vector<std::string>& words, int in_fd, int out_fd, int err_fd,
               std::string* text = nullptr);

// Whether a value of a description that a command takes as a name (a
// device or partition path) would be read as an option: it begins with
// '-'. Then "<op>: <what> <value> begins with '-' and would be read as an
// option; nothing is run for it" goes to stderr and the tool's log, and the
// caller runs nothing with it. False for NULL.
bool RefuseOptionWord(const char* op, const char* what, const char* value);

// The words joined by single blanks: a command as it is shown.
std::string JoinWords(const std::vector<std::string>& words);

// Runs the program with its standard input on in_fd (-1: /dev/null) and its
// standard output on the caller's standard error, after flushing stdout and
// stderr so that the outputs keep their order. The exit code, -1 when it
// cannot be run.
int RunToStderr(const std::vector<std::string>& words, int in_fd = -1);

// One command of an apply step: `shown` (when not empty) goes to stderr
// followed by a newline; unless dry_run, `logged` (when not empty) goes to
// the tool's log (OSLogMessage) and the program runs as RunToStderr does.
// The exit code; 0 in dry-run.
int RunApplyCommand(bool dry_run, const std::vector<std::string>& words, const std::string& shown,
                    const std::string& logged);

// RunApplyCommand for a step that looks at the result: a command that
// fails is also reported on stderr as "<words> failed with status N" (or
// "<words> could not be run" when it was not found, not started or ended by
// a signal) and logged as "<module> <line>: " and that text. The exit code.
int RunCheckedApplyCommand(bool dry_run, const std::vector<std::string>& words, const std::string& shown,
                           const std::string& logged, const char* module, int line);

// The report of RunCheckedApplyCommand, for a command run otherwise; the
// status as given.
int ReportFailedCommand(int status, const std::vector<std::string>& words, const char* module, int line);

// Whether "fdisk -l" on the device path lists a line ending in " GPT" in
// any case: 1 yes, 0 no, -1 when fdisk cannot be run. The path is one
// argument word after "--".
int FdiskShowsGpt(const char* path);

}  // namespace mdmodel
