// Running a command line of the console through the shell and waiting for
// it (SystemWait: /bin/sh -c in a session of its own, signals at their
// defaults, the runtime's descriptors not passed on). Values from the CCB or
// a form go onto the line as ShellQuote words (runtime/process.h).
#pragma once

#include <string>

// The command's exit code: 0 success; -1 when it was ended by a signal or
// could not be run.
int ConsoleRun(const std::string& command);
