// A shell command that reads a text from a temporary file: how the toolkit
// prints (display pages, the file viewer).
//
//   int status = PipeToCommand("lp -oc", ">/dev/null 2>&1", "zqdb", [&](FILE* f) {
//     return PipePutLine(f, "first line", 79);
//   });
//
// The command is a whole shell command line (an operator's printer command);
// the file's name goes on it as one quoted word. Single-threaded.
#pragma once

#include <cstdio>
#include <functional>
#include <string_view>

// Makes a new temporary file in /tmp (mode 0600, name prefix `prefix`),
// writes it through `write` (false: the writing failed), then runs
// "command < file redirections" through the shell and waits for it. The file
// is removed before the call returns. The command's exit code; -1 when it
// died on a signal or could not be run, the command is NULL, or the file
// could not be made or written (logged).
int PipeToCommand(const char* command, const char* redirections, const char* prefix,
                  const std::function<bool(FILE*)>& write);
// Writes the text cut to `width` characters (0 or less: nothing of it), then
// a newline. false when the stream refuses.
bool PipePutLine(FILE* f, std::string_view text, int width);
