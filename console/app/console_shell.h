// Running a command line of the console through the shell and waiting for
// it (SystemWait: /bin/sh -c in a session of its own, signals at their
// defaults, the runtime's descriptors not passed on). Values from the CCB or
// a form go onto the line as ShellQuote words (runtime/process.h).
#pragma once

#include <string>

// The command's exit code: 0 success; -1 when it was ended by a signal or
// could not be run.
int ConsoleRun(const std::string& command);

// Whether a value from outside the console (the CCB, a form, the catalog)
// may stand as a positional word of a command: not when it begins with "-",
// which the command would read as an option. A refused value is logged
// ("<what> "<value>" begins with "-": refused, nothing run") with the
// caller's log tag and, while the screen runs, shown in an error box; the
// caller then runs nothing. `what` names the value for the user ("backup
// device", "root disk", "network interface"). true when the value may be
// used.
bool PositionalWordOk(const char* what, const char* value);
