// The terminal modes that a signal ending the program puts back.
//
// Whoever sets a terminal raw (RawKeyRead, the curses screen's program
// mode) registers the modes it saved from it before, and releases them once
// it has put them back itself. A handler of a signal that ends the program
// then puts back what is registered (TermModesPutBack), so that the shell
// gets its line modes (echo, line editing, ^C) whatever was running.
//
// One slot, process-wide: the modes registered first stay until their owner
// releases them, since they are the older ones (a raw read inside the
// screen's program mode would have saved the program modes). Nothing here
// allocates, blocks signals or logs; registering, releasing and putting back
// are async-signal-safe. Not thread-safe (the programs are single-threaded).
#pragma once

#include <termios.h>

// Registers a copy of modes, saved from the terminal on fd, as the modes to
// put back, when no modes are registered yet. true when this call
// registered them: the caller releases them (TermModesRelease) once it has
// put them back itself. false, with nothing changed, when other modes are
// registered already, fd is negative or modes is NULL.
bool TermModesRegister(int fd, const struct termios* modes);
// Forgets the registered modes (the caller registered them and has put them
// back); the terminal is not touched.
void TermModesRelease(void);
// Whether modes are registered.
bool TermModesRegistered(void);
// For a handler of a signal that ends the program: puts the registered
// modes back at once (TCSANOW, so that a terminal whose output is stopped
// cannot keep it waiting) and forgets them. 0; -1 when none are registered
// or the terminal refused them (errno is left as it was in both cases).
int TermModesPutBack(void);
