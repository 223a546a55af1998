// The archiver command builder: turns the job profile (Profile) into the
// archiver agent's command line and writes the job's include list.
//
// The line is "-f", the key letters and a blank (State.Command_prefix_len
// characters), then the argument words in the order of their letters (f, b,
// F, d, g), then option words (" -Pk 0", " -E <item>", " -z<word>"), each
// preceded by one blank, and a final blank. The include list is a text file
// in the lists directory, one path a line.
//
// Everything works on the process's records (Profile, State) and is not
// reentrant (the programs are single-threaded).
#pragma once

#include <cstddef>

// Builds the command line of Profile.Action into buffer (size bytes; every
// append is cut at size-1 characters and the text stays terminated) and sets
// State.Command_prefix_len (0 whenever the call fails). Unless
// State.Incoming_command is 1 it first takes a fresh include-list name
// (State.Incl_temp_name) and writes the job's include lines into a new file
// (mode 0600) that the end of the call puts at that name by a rename, which
// replaces whatever stood there without writing through it (ReplacementFile,
// runtime/tempfile.h). The list of a job that is only submitted
// (State.Action 91: the server receives it through the protocol) gets no
// name at all: it is held without a name, keyed by State.Incl_temp_name
// (TempFile::WithoutName; read back through OpenHeldTempFile), until the next
// list or the end of the process. State.Incl_fp is open (on the file made)
// only during the call. Changes Profile
// in two places: an empty or "N/A" CurDrive becomes "@@@", a TrimLength of 0
// becomes 14 when Trim is set.
// Returns 0; -1 for a NULL buffer or size 0, a refused kind (20, 29 to 35,
// negative or above 40), when the include list cannot be created, or when
// writing it fails. An include list that was created stays on disk (or
// held).
int MakeCommand(char* buffer, size_t size);

// Writes the include lines of one item of one volume through AddInclPath. A
// NULL, empty or "N/A" volume means "@@@" (volume names are used up to 63
// characters). An item beginning with '@' names a list file whose lines
// (read whole, trailing newline and CR removed; blank lines skipped) are the
// items; a file that cannot be opened gives no lines.
void Write_incl_temp(const char* volume, const char* item);

// Writes the canonical full path of one include item of a volume ("@@@" is
// the root file system; an empty volume writes the path as it is).
void AddInclPath(const char* volume, const char* path);

// Writes the text and a newline to the include list (State.Incl_fp; nothing
// when it is not open). Logged at level 5.
void AddInclude(const char* text);

// Appends word (such as " -E ") and the exclusion item to line (a buffer of
// size bytes, cut at size-1 characters): the item loses its first '[', first
// ']' and first "@@@"; with Profile.Strip set only what follows its first '/'
// is kept, otherwise a volume other than "@@@" that the item does not contain
// is put in front. The item goes in double quotes when it holds a blank or a
// tab. volume may be NULL.
void AppendExclude(char* line, size_t size, const char* word, const char* volume, const char* item);
