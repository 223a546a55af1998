// Plain-text helpers on NUL-terminated byte strings.
//
// Positions are 1-based wherever a helper takes or returns one; 0 means "not
// found". A helper that returns a new string returns a heap block the caller
// releases with free(); the others work in place or return a pointer into
// their argument. New strings come from fmalloc unless a helper documents a
// NULL result for lack of memory.
//
// The tokenizer, the fixed-column line and the result globals are
// process-wide state: not thread-safe (the programs are single-threaded).
#pragma once

#include "runtime/aplist.h"

// ---- Result globals --------------------------------------------------------

extern char g_StrTokLastSep;  // the separator that ended the last token (0 at a new text)
extern int g_StrMatchLen;     // pattern length of the last successful StrMatch, else 0
extern int g_StrLastReplace;  // position of the last StrReplace, 0 when nothing was replaced

// ---- Fixed-column text line ------------------------------------------------

extern char g_Str_pad;   // fill character of the current line (Str_init sets ' ')
extern char g_Str_just;  // justification used by Str_put: 'L', 'R' or 'C' (Str_init sets 'L')

// Fills `line` (n bytes) with n-1 blanks and a terminator and makes it the
// current line, of width n-1; resets g_Str_pad to ' ' and g_Str_just to 'L'.
// The line stays current (the caller keeps it alive) until the next Str_init.
// n < 1 leaves the buffer alone and clears the current line.
void Str_init(char* line, int n);
// Places the first min(strlen(text), width) characters of text in the current
// line: at `column` (1-based) for 'L', right-aligned in the field for 'R',
// centred (column + width/2 - len/2) for 'C'. The field (column .. column +
// width - 1) is first cleared with `fill` (no clearing when fill is '\0').
// Positions outside the line's width are not written; the terminator never
// moves. Any other justification places nothing. Returns 0; -1 when text is
// NULL or no line is current.
int Str_put_fill(const char* text, int column, int width, char just, char fill);
// Str_put_fill with g_Str_pad.
int Str_put_just(const char* text, int column, int width, char just);
// Str_put_fill with g_Str_just and g_Str_pad.
int Str_put(const char* text, int column, int width);

// ---- Case and comparison -----------------------------------------------------

// Convert text in place through the locale's case tables; return text (NULL
// is passed through).
char* StrLower(char* text);
char* StrUpper(char* text);
// strcmp of lower-cased forms of a and b: <0, 0 or >0; 1 when either is NULL.
int StrCaseCmp(const char* a, const char* b);
// As StrCaseCmp over at most n characters; 0 for n <= 0 (a and b non-NULL).
int StrNCaseCmp(const char* a, const char* b, int n);
// Pointer into text at the first case-insensitive occurrence of pattern;
// NULL when absent or either is NULL. Valid as long as text is.
char* StrCaseStr(const char* text, const char* pattern);

// ---- Lists and argument vectors ------------------------------------------------

// Copies the strings of the NULL-terminated argv into a new list (capacity 5,
// items freed with free()) stored in *out, which the caller destroys with
// DestroyAP. Returns the number of strings; *out is NULL when there are none.
// -1 (and *out NULL) when memory runs out.
int ArgvToAP(char* const* argv, APLIST* out);
// A new NULL-terminated array of count+1 pointers to heap copies of the
// strings of *plist, stored in *out_argv; the caller frees each string and the
// array. Returns the count; *out_argv is NULL (result 0) when the list is NULL
// or empty; -1 with *out_argv NULL when memory runs out.
int APToArgv(APLIST* plist, char*** out_argv);
// A new list (capacity 5, items freed with free()) of the tokens of text split
// at the characters of `separators`, honouring double-quoted groups and
// backslash escapes; adjacent or leading separators give empty tokens, a
// trailing separator none. An empty list for NULL or empty text. The caller
// destroys it with DestroyAP. NULL when memory runs out.
APLIST SplitQuotedToAP(const char* text, const char* separators);

// ---- Tokenizer ---------------------------------------------------------------

// With text: starts a new tokenization of text (abandoning any earlier one);
// with NULL: goes on with the current one. Returns the next token, a pointer
// into text whose ending separator has been overwritten with NUL; NULL when no
// token is left (the state is then cleared). A backslash makes the next
// character ordinary and stays in the token; runs of separators yield no empty
// tokens. g_StrTokLastSep receives each separator met. Text must stay alive
// and unchanged by others until the tokenization ends.
char* StrTok(char* text, const char* separators);
// StrTok in which separators from an `open` marker through the next `close`
// marker do not split; the markers stay in the token. The markers must differ.
char* StrTokQuoted(char* text, const char* separators, const char* open, const char* close);
// Finds open, then close searched from open's position, and overwrites from
// the start of open through the end of close with `fill`. Returns a pointer
// just after close; NULL when an argument is NULL, a marker is empty or
// missing.
char* StrMaskPair(char* text, char fill, const char* open, const char* close);

// ---- Search and edit ---------------------------------------------------------

// Position of the first c in text; 0 when absent, c is 0 or text is NULL.
int StrIndex(const char* text, int c);
// Position of the first occurrence of pattern; an empty pattern matches at
// strlen(text) + 1. Sets g_StrMatchLen to strlen(pattern), or 0 when not
// found. 0 when not found or either is NULL.
int StrMatch(const char* text, const char* pattern);
// New string: the first position-1 characters of text, insert, the rest (a
// position past the end counts as the end). A plain copy when insert is NULL
// or position <= 0; NULL when text is NULL.
char* StrInsert(const char* text, int position, const char* insert);
// Removes the first occurrence of pattern from text in place; returns its
// position or 0.
int StrDelete(char* text, const char* pattern);
// New string: a copy of text with the first occurrence of pattern replaced
// (a NULL replacement counts as empty). g_StrLastReplace = the position, or 0
// when nothing was replaced (an unchanged copy). NULL when text is NULL.
char* StrReplace(const char* text, const char* pattern, const char* replacement);
// New string with every occurrence of pattern replaced, the search going on
// after each inserted replacement. Works on texts of at most 1023 characters
// (longer texts and results are cut at 1023). After 252 replacements it sends
// "StrGReplace: endless loop!" through ErrMsgPrintf and stops. NULL when text
// is NULL.
char* StrGReplace(const char* text, const char* pattern, const char* replacement);
// New string of at most n characters of text from position (1-based; a
// position below 1 counts as 1, past the end as the end). NULL for NULL text.
char* StrSubstr(const char* text, int position, int n);
// New string of text from position on (limits as StrSubstr).
char* StrTail(const char* text, int position);
// Removes every c from text in place; returns how many were removed.
int StrRemoveChar(char* text, int c);
// Removes the last character in place; returns a pointer to the new
// terminator (text itself when empty, NULL for NULL).
char* StrChop(char* text);
// Removes trailing blanks, tabs, CR and LF in place; returns the new length
// (0 for NULL).
int StrTrim(char* text);
// Skips blanks and tabs, then reads octal digits until any other character;
// returns the value (32-bit, wrapping), 0 without digits or for NULL.
int StrOctal(const char* text);

// ---- Character translation -----------------------------------------------------

// Copies set into out (size bytes), replacing each range "[X-Y]" (a '[' not
// directly after a backslash) by the characters X to Y inclusive; X must be
// lower than Y, compared as signed characters. A backslash before '[' is
// copied with it. The expansion is cut at size-1 characters. Returns out,
// terminated; NULL when set or out is NULL, size < 1, a '[' is not followed by
// that shape, or X is not lower than Y.
char* StrExpandRanges(const char* set, char* out, int size);
// A new 256-byte table (caller frees): entry [from[i]] = to[i] for each
// position i of the expanded sets (at most 511 characters) that both have;
// other entries are 0; a later duplicate in from wins. NULL when a set fails
// to expand or memory runs out.
unsigned char* StrTrMap(const char* from, const char* to);
// Replaces each character of text whose table entry is non-zero by that entry,
// writing into out; where the entry is 0 out keeps its own character. out must
// hold a copy of text or be text itself; with out NULL a new copy of text is
// made (caller frees). out is terminated after strlen(text) and returned.
// NULL when text or table is NULL.
char* StrMapChars(const char* text, const unsigned char* table, char* out);
// StrTrMap(from, to) then StrMapChars(text, table, out); the table is freed.
// NULL when the table cannot be built.
char* StrTr(const char* text, const char* from, const char* to, char* out);

// ---- Bounded copy and append ---------------------------------------------------

// min(strlen(text), n); 0 for NULL or n <= 0. Reads at most n bytes.
int StrNLen(const char* text, int n);
// strlen(text); 0 for NULL.
int StrLen(const char* text);
// Copies src into dst up to and including its terminator, or its first n
// characters followed by a NUL. dst holds n+1 bytes. Returns dst; NULL when
// either is NULL.
char* StrNCopy(char* dst, const char* src, int n);
// Appends src to dst until the result holds n characters (terminated); dst
// holding n or more characters is left alone. dst holds n+1 bytes. Returns
// dst; NULL when either is NULL.
char* StrNCat(char* dst, const char* src, int n);
// Formats into a 2048-byte work area (texts are cut at 2047 characters) and
// appends as much as fits in total - strlen(dst) characters, then terminates.
// dst holds total+1 bytes. Returns the count appended; 0 (dst unchanged) when
// dst already holds more than total characters or dst/format is NULL.
int StrNCatPrintf(char* dst, int total, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Pointer to the first of the first n bytes of block that, read as a signed
// character, equals c; NULL when none, block is NULL or n <= 0.
char* MemNChr(const char* block, int c, int n);
