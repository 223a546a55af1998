// The one way the toolkit includes curses (and its menu library).
//
// NCURSES_NOMACROS keeps curses from defining function-like macros such as
// erase(), clear(), move() and refresh(), which would break standard-library
// calls of the same names; the curses functions themselves stay. The
// toolkit works in single-byte cells (the narrow library), so line-drawing
// bytes of the PC code page pass through unchanged. The curses form library
// is never included: its FORM and FIELD clash with the toolkit's records.
// Terminal capabilities are read by name (tigetstr, declared here too), so
// <term.h> and its capability macros stay out.
#pragma once

#ifndef NCURSES_NOMACROS
#define NCURSES_NOMACROS 1
#endif
#include <curses.h>
#include <menu.h>

#include <memory>

// A curses window deleted when its owner goes.
struct CursesWinDeleter {
  void operator()(WINDOW* w) const {
    if (w != nullptr) delwin(w);
  }
};
using CursesWin = std::unique_ptr<WINDOW, CursesWinDeleter>;
