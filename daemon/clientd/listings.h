// The pieces of the listing requests: the lines of a file listing, the
// filtered directory reading, the directory walk that lets the server fetch a
// large tree in batches, and the "$ZQDIR" name expansion shared with the file
// requests. The handlers themselves (GETDIR_function, ExtractFiles) are in
// handlers.h. Process-wide state (the listing filter, State's walk members),
// single-threaded.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>

// Writes the line of one entry into `file` in the layout selected by the
// first character of `options`: 'L' the fixed-column long line (size in
// columns 1-14, date in 16-27, name from 29, then two blanks), 'N' or 'W' the
// name ("name/." for a directory). `type` is the file-type bits of the
// entry's mode (S_IFDIR marks a directory); the 'L' size and date come from
// stat of the name in the working directory. An empty name stands for the
// listed directory itself (" >>_All..._<<"). Any other option character, or a
// NULL options text, writes nothing.
void FormatListLine(FILE* file, const char* options, const char* name, mode_t type);

// The next entry of `dir` whose file type (examined without following a
// symbolic link, by its name in the directory being read) equals `type`;
// "." and ".." are never returned. NULL at the end of the stream. An entry
// that cannot be examined (deleted during the walk, say) is logged and
// skipped. The entry lives until the next read or closedir.
struct dirent* Read_template_ext(DIR* dir, mode_t type);

// Makes the listing filter the single stage that matches whole names against
// the shell pattern, taken literally (never read as filter text). 0, or -1
// when the pattern cannot be used (the filter then lets no name through).
int SetShellMatch(const char* pattern);

// The next entry of `dir`, other than "." and "..", whose name passes the
// listing filter (set to "*" first when no listing filter was ever set).
// NULL for a NULL stream and at the end. The entry lives until the next read.
struct dirent* ReadMatchingEntry(DIR* dir);

// Writes into `file` the full paths of the directories that follow the subtree
// of `start` in a depth-first pre-order walk of the whole tree from "/", one
// per line, at most `limit` lines (see SendDirs). Uses State.Dir_skip,
// Work_path, File_count and Nest_level. Returns 0.
int ExtractDirs(FILE* file, const char* start, int limit);

// Writes the subdirectories below `directory` in pre-order (skipping entries
// up to State.Work_path while State.Dir_skip is 1). Each directory is read
// and closed before its subdirectories are walked, so the walk holds one
// descriptor at a time whatever the depth. A directory that cannot be opened
// gives the line "opendir failed for: PATH because REASON" (not counted
// against the limit) and the walk goes on without its subtree. 0, or -88 when
// the limit was reached.
int SendDirs(FILE* file, const char* directory, int limit);

// When `name` begins with "$ZQDIR", the installation directory followed by
// the rest of the name, else the name itself, into `buffer` (size bytes,
// always terminated, cut to fit). A NULL name gives an empty text.
void ExpandInstallDir(const char* name, char* buffer, size_t size);
