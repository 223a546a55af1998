// Hooks through which a program may adjust the archiver command line that
// MakeCommand builds. Every program of the system uses the shared defaults
// defined here (weak symbols: a program that needs other behaviour defines
// its own, which then replaces them at link time).
#pragma once

#include <cstddef>

// May rewrite the start-directory word (" -zWHERE=...", a buffer of `size`
// bytes, always left terminated) for the client in place. The command builder
// ignores the result. The shared default changes nothing and returns -1.
int MapClientStartDir(const char* client_name, char* where, size_t size);

// Non-zero when the target directory of a restore to another location may go
// on the command line for the client. The shared default returns 1.
int AllowRestoreTargetDir(const char* client_name);
