// Small text helpers of the console: directory listing without the dot
// entries, HTML tag removal, plural words, search and overwrite of a text
// inside an open file, character replacement.
//
// Process-wide state (svflag), not thread-safe.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <cstdio>

// Longest text FindInFile and SubstituteInFile search for.
inline constexpr int kFindTextMax = 100;

// When not 0, FindInFile and SubstituteInFile report each hit on stderr.
extern int svflag;

// The next entry of the open directory with a non-zero inode that is neither
// "." nor ".."; NULL at the end or on error. The entry belongs to the
// directory stream (valid until the next readdir or closedir).
struct dirent* ReadDirNoDots(DIR* dir);
// When the text (at most length bytes, or up to its NUL) begins with
// "<html>" in any case, removes every tag: a '<' not right after a backslash
// opens a tag that ends at the '>' bringing its nesting back to 0; '<' and
// '>' right after a backslash are ordinary; an unclosed tag runs to the end.
// The result is written back NUL-terminated within the length bytes. Any
// other text is left unchanged. Returns text.
char* StripHtmlTags(char* text, int length);
// "" for 1, "s" otherwise (static text).
const char* PluralSuffix(int count);
// " was" for 1, "s were" otherwise (static text).
const char* PluralWasWere(int count);
// Reads up to count bytes from the stream into buf, stopping at end of file
// or on error. Returns the number read (0 for count <= 0).
int ReadBytes(FILE* fp, char* buf, int count);
// Searches the stream from its current position, in pieces of 200 bytes, for
// text (1 to kFindTextMax bytes; NUL bytes of the file are ordinary data).
// Returns the offset of the first occurrence from the start of the file, or
// -1 when there is none, the text is empty or longer than kFindTextMax, or
// the stream's position cannot be read. The stream is left after the piece
// that held the hit (at the end when none). With svflag set, prints
// "Found at offset: %ld    ( %s )" on stderr for the hit.
int64_t FindInFile(FILE* fp, const char* text);
// Overwrites every occurrence of text from the current position on with
// replacement, written at its own length (give one of the text's length),
// continuing the search behind each replacement. With svflag set, prints
// "\tSubstituting===> %s" on stderr for each one. Returns the number
// overwritten; -1 when the stream reports an error, or for a NULL or empty
// replacement or a text FindInFile refuses. The stream must be open for
// reading and writing.
int SubstituteInFile(FILE* fp, const char* text, const char* replacement);
// Replaces every c in text by replacement in place. Returns 0 (also for
// NULL).
int ReplaceChar(char* text, int c, int replacement);
