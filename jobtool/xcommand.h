// The command line of the job request tool: tar-style key letters with their
// argument words, "-z" options and file names, read into the process's job
// profile (Profile), so that MakeCommand can write the same job back as the
// archiver's command line; the date parser of "-zDATE=", the reader of file
// names and name lists, and the usage text.
//
// One parse per process, on the process-wide records; single-threaded. The
// parser's messages go to the log (level 0 unless said otherwise).
#pragma once

#include <ctime>
#include <string>

#include "runtime/aplist.h"

// Reads the words after the program name (a NULL-terminated list; the count
// is not used) into Profile, which it first empties (Reinit_Profile). The
// first word holds key letters; letters that take a word take the next word
// not yet taken, in letter order; a later word beginning with '-' holds more
// letters; the first other word and every word after it are file names.
// Returns 0, or -1 when the line is refused (the reason is in the log and
// Profile is left as far as it was filled).
int XBreakDownProfile(int argc, char** argv);

// The time of a date text: "M/D/Y-h:m", "M/D/Y", "MMDDhhmm" (this year) or
// "MMDDhhmmY..." read in local time, daylight saving decided for that date;
// two-digit years below 70 are 20xx, 70 to 99 are 19xx, years above 1900 are
// full years. Day 0 names the last day of the month before; February has 29
// days in every year. -1 for any other text or a value out of range.
time_t XParseDate(const char* text);

// Adds one name to the list (creating it when NULL): a name beginning with
// '@' names a list file whose lines (line ends kept) are read as names in
// turn; a name beginning with '"' loses it and is cut at its last '"'; any
// other name is added unchanged. Blank lines name nothing. A list file that
// does not open is skipped; so are (logged) a list that names a list it is
// read from, and lists nested more than 16 deep.
void XReadNames(APLIST* list, const char* text);

// Writes the usage text to the log and to standard error.
void XUsage(void);
// The usage text that XUsage writes.
std::string XUsageText(void);

// The directory that relative paths of files named on the command line (key
// letters F and X, '@' lists, "-zPROFILE=", a "-zDATE=" file) are taken
// from: the user's working directory. NULL or empty: paths are used as given.
void XSetWorkingDir(const char* dir);

// The path as the parser opens it: a relative path joined to the directory
// of XSetWorkingDir, any other path unchanged.
std::string XResolvePath(const char* path);
