// Basic regular expressions: a compiler to a compact byte program, a
// backtracking matcher, and the StrExpr text operations built on them.
//
// Expression syntax: '^' first anchors at the start of the text; '$' last
// matches the end; '.' any character; '*' after an item repeats it (longest
// first; literal at the start or after "\(" or "\)"); "[set]" with '^' for
// negation, ranges X-Y, ']' first and '-' first or last literal; "\(" "\)"
// groups (at most 9); "\1" .. "\9" back references to closed groups;
// "\{m\}", "\{m,\}", "\{m,n\}" intervals (0 .. 254); "\n" a newline; '\'
// before any other character makes it literal; a newline ends the expression.
//
// A malformed expression never ends the process: compile reports it through
// StrExprError (a log line and a message through ErrMsgPrintf) and returns
// its error number, and every StrExpr operation that compiles fails with the
// result documented below. Expressions may come from the backup server.
//
// All match state (loc1, loc2, the groups, the shared buffer and its cache)
// is process-wide: not thread-safe (the programs are single-threaded).
#pragma once

#include <string>

// ---- Exported state ------------------------------------------------------

extern int circf;            // 1 when the program being matched is anchored ('^')
extern int nbra;             // number of groups of the last compiled expression
extern int sed;              // 0 here; see compile
extern const char* loc1;     // start of the last match
extern const char* loc2;     // end (one past the last character) of the last match
extern const char* locs;     // NULL; backtracking of repeated items stops at this position
extern char rexprbuf[1025];  // shared compiled buffer: [0] anchor flag, [1..1024] program
extern char* exprbuf;        // rexprbuf + 1
extern int g_StrExprLastReplace;  // position of the last StrExprReplace, 0 when none

// Compile error numbers (the result of compile and StrExprCompile).
enum RegexError {
  kRegexBigNumber = 11,      // an interval number above 254
  kRegexBadNumber = 16,      // a non-digit where an interval number is expected
  kRegexBadBackref = 25,     // "\N" naming a group not yet closed
  kRegexBadNewline = 36,     // '\' before a newline or at the end; newline while sed is set
  kRegexEmpty = 41,          // empty expression and no earlier program in the area
  kRegexBadGroup = 42,       // unbalanced "\(" / "\)"
  kRegexManyGroups = 43,     // a tenth group
  kRegexManyNumbers = 44,    // more than two numbers in an interval, or a second interval
  kRegexNoBrace = 45,        // no '}' after the '\' that ends an interval
  kRegexBadRange = 46,       // interval minimum above its maximum
  kRegexBadSet = 49,         // end of expression or newline inside a set
  kRegexTooBig = 50,         // the program does not fit in the area
};

// ---- Compiler and matcher ------------------------------------------------

// Compiles `instring` (ended by a NUL, by `eof` or by a newline) into the
// area expbuf .. endbuf (endbuf exclusive). Returns 0 and stores the address
// after the program in *progend (when progend is not NULL); sets circf and
// nbra. An empty expression reuses the program already in the area (its first
// byte non-zero) and stores expbuf in *progend. On error: reports it through
// StrExprError, leaves the area holding no program (first byte 0) unless the
// error is kRegexEmpty, and returns the error number (RegexError).
int compile(const char* instring, char* expbuf, const char* endbuf, int eof, char** progend);
// 1 when the program (from compile; anchoring from circf) matches somewhere in
// the NUL-terminated text: loc1 and loc2 bound the leftmost match (pointers
// into text); else 0.
int step(const char* text, const char* program);
// 1 when the program matches starting exactly at lp (loc2 = end of match);
// else 0. circf is not consulted.
int advance(const char* lp, const char* program);
// Reads the interval operands at ep (minimum, maximum; 255 = no maximum) into
// the module's interval counts: the minimum and the extra repetitions
// (maximum - minimum, 20000 for no maximum).
void getrange(const char* ep);

// ---- StrExpr operations ------------------------------------------------------
// A compiled buffer is 1025 bytes: byte 0 the anchor flag, then the program.
// Positions are 1-based; 0 means no match. Texts are NUL-terminated.

// Zeroes out (1025 bytes) and compiles expr into bytes 1 .. 1023 with the
// anchor flag in byte 0. Returns 0, or the error number (out then holds no
// program).
int StrExprCompile(char* out, const char* expr);
// A new zero-filled 1025-byte buffer (caller frees with free()) holding the
// compiled expr; NULL when expr does not compile.
char* StrExprCompileNew(const char* expr);
// Compiles expr into the shared buffer (exprbuf, anchor flag in rexprbuf[0])
// and remembers expr (its address and its text) as the last pattern, so that
// StrExprFind with the same pattern reuses the program. Returns the end of
// the program; NULL when expr does not compile (the cache is then empty).
char* StrExprCompileShared(const char* expr);
// 0 when the compiled buffer matches somewhere in text, -1 when not.
int StrExprStep(const char* buffer, const char* text);
// Position of the leftmost match of the compiled buffer in text, its length
// in *length (when not NULL); 0 and length 0 when none.
int StrExprMatch(const char* text, const char* buffer, int* length);
// As StrExprMatch with expr compiled into the shared buffer, unless expr is
// the last pattern: same address and same text (a one-entry cache).
// -1 (length 0) when expr does not compile; 0 when text or expr is NULL.
int StrExprFind(const char* text, const char* expr, int* length);
// Removes the first match from text in place; its position, 0 when none,
// -1 when expr does not compile.
int StrExprDelete(char* text, const char* expr);
// Overwrites the characters of the first match with NULs, so text ends where
// the match began; no match leaves text unchanged. Returns the position, 0
// when none, -1 when expr does not compile.
int StrExprCut(char* text, const char* expr);
// New string (caller frees): a copy of text with the first match replaced by
// replacement (NULL counts as empty); g_StrExprLastReplace = the position, 0
// for an unchanged copy. NULL when text is NULL or expr does not compile.
char* StrExprReplace(const char* text, const char* expr, const char* replacement);
// New string (caller frees) with every match replaced, the search going on
// just past each inserted replacement ('^' matches at each search position).
// Works on texts of at most 1023 characters: longer texts and results are cut
// at 1023. After 252 replacements "StrExprGReplace: endless loop!" goes out
// through ErrMsgPrintf and the loop stops. NULL when text is NULL or expr
// does not compile.
char* StrExprGReplace(const char* text, const char* expr, const char* replacement);
// Reports a compile error: "StrExprMatch: Trouble compiling regular
// expression [Error: %d]\n" through ErrMsgPrintf and a log line. Returns err;
// the process goes on.
int StrExprError(int err);

// ---- Literal texts ------------------------------------------------------------

// The text as an expression that matches it literally: a backslash before
// every character that means something in an expression ('\\', '.', '*',
// '[', ']', '^', '$') and before each character of `also` (NULL: none; for
// instance "/~" for an editor's search command). A newline, which would end
// the expression, is left out.
std::string RegexLiteral(const char* text, const char* also = nullptr);
