// Reader of list files (one path a line), such as the files that '@' items of
// an include list name. A line is taken whole whatever its length, so a long
// path is never cut into several bogus lines; memory stays bounded because a
// line longer than kListLineMax is skipped whole (and logged).
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>

// Longest line passed on (a path longer than this names no file on Linux).
inline constexpr size_t kListLineMax = 1 << 20;

// Calls `each` for every line of the stream in order, with its trailing
// newline and carriage-return characters removed (a line holding a NUL byte
// is seen up to that byte; an empty line is passed on as an empty text). A
// line longer than kListLineMax is skipped whole with a level-0 log line
// naming `what`. Returns the number of lines
// passed on; -1 when the stream could not be read to its end (a read error,
// logged; the lines before it were passed on).
int ReadListLines(FILE* stream, const char* what, const std::function<void(const char* line)>& each);

// Opens the file and reads it with ReadListLines. -1 without a log line when
// the file cannot be opened (errno as set by the open).
int ReadListFile(const char* path, const std::function<void(const char* line)>& each);
