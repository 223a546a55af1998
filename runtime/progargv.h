// The shared argument vector of a program started from a command line.
//
// Process-wide state without locks (single-threaded): one vector, refilled by
// each call.
#pragma once

constexpr int ARGV_SLOTS = 128;  // 127 arguments and the closing NULL

// The vector: pointers into the caller's line (cut up in place, so the line
// must outlive the vector's use) and, for element 0 when a program is given,
// into a 128-byte program-path buffer of this module.
extern char* argv_t[ARGV_SLOTS];
extern int argc_t;

// Splits the line in place into argv_t and argc_t. With a program, element 0
// is its path: the program itself when it begins with '/' or a backslash,
// else State.Install_dir + "/bin/" + program (at most 127 characters). Words
// end at a blank or tab; each further blank or tab gives an empty argument; a
// word that begins with a double quote runs to the closing quote (quotes kept,
// the character after it is overwritten); a double quote inside a word opens a
// quoted part in which blanks do not split. Trailing blanks, tabs and line ends
// of the line are removed first. Returns 0 (a line of blanks leaves argv_t[0]
// NULL and argc_t 0). -1, logged, with argv_t[0] NULL and argc_t 0 when the
// line holds more than 127 elements or the program path does not fit; nothing
// is written past the vector.
int Load_program_argv(char* line, const char* program);
// Load_program_argv with the archiver agent "bkup" of the bin directory.
int Load_bkup_argv(char* line);
