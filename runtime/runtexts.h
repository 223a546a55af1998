// Small text helpers of the job code: "|" lists to and from an APLIST,
// sub-string search, bounded copies and size texts.
//
// Every helper that writes into a caller's buffer takes the buffer's size in
// bytes and never writes past it; the text is always terminated when the size
// is at least 1.
#pragma once

#include <cstdint>

#include "runtime/aplist.h"

// Splits text at '|' and tab characters (empty pieces skipped), removes the
// trailing blanks of each piece and appends a heap copy of each to *plist
// (which may move). Logs "Str: <text>" (level 2) and "Adding: ><piece><"
// (level 5). 0; -1 with "CS2ap: Bad AP" (level 0) when *plist is not a list.
// A NULL text appends nothing.
int CS2ap(const char* text, APLIST* plist);
// Joins the list's strings with '|' into out (size bytes): out is emptied
// first; the items are trimmed of trailing blanks in place and appended while
// the joined text with its terminator fits in size bytes; the first item that
// does not fit ends the join. 0 (also for an empty list); -1 with "Cap2S: Bad
// AP" (level 0) when list is not a list.
int Cap2S(APLIST list, char* out, int size);
// Pointer into text at the first occurrence of pattern, compared exactly
// (exact non-zero) or without regard to case. NULL when the pattern is shorter
// than 2 characters or longer than the text, absent, or either is NULL.
char* FindSubString(const char* text, const char* pattern, int exact);
// Upper-cased copy of text into out (size bytes, cut to size - 1 characters).
// 0; -1 when text or out is NULL or size < 1.
int StrUpperCopy(const char* text, char* out, int size);
// Copies at most n - 1 characters of text into out, which holds n bytes, and
// terminates it. Nothing for n <= 0 or a NULL argument.
void StrNCpyTerm(char* out, const char* text, int n);
// The size as text between the prefix and the suffix: "%s %.2f GB %s" from
// 1063256064 bytes on (size / 1063256064), "%s %.2f MB %s" from 1048576
// bytes, "%s %.1f B %s" up to 1023 bytes, else "%s %.1f kB %s"; computed in
// single precision. Copied into out (out_size bytes, cut to out_size - 1
// characters). NULL prefix or suffix count as empty. 0. A text of its own
// (its divisors, single precision), so kept apart from SizeText and the
// console's FormatSizeText.
int FormatSize(const char* prefix, const char* suffix, uint64_t size, char* out, int out_size);
