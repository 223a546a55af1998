// Line-mode terminal helpers: ANSI output on a fixed 24 x 80 screen, PC
// line-drawing boxes, prompts and numbered menus read from standard input,
// a paged file viewer, single-key reads in raw mode and the terminal's
// VMIN/VTIME.
//
// Output goes to stdout (the stdio stream); callers flush where a procedure
// does not. Rows and columns count from 1. Prompt results point into the
// shared input buffer g_term_input and stay valid until the next prompt or
// page call. Process-wide state, not thread-safe (the programs are
// single-threaded). Nothing here logs.
#pragma once

#include <termios.h>

inline constexpr int TermRows = 24;
inline constexpr int TermColumns = 80;

// Fixed prompts for RawKeyRead / KeyPrompt.
#define KEY_PROMPT_MORE_QUIT "<RETURN> for more, 'q' to quit : "
#define KEY_PROMPT_CONTINUE "\nPress <RETURN> to continue "
#define KEY_PROMPT_MORE "--More-- "

// Shared input buffer of the prompts and the pager.
extern char g_term_input[512];
// The key stored by the last RawKeyRead ('q' for q, Q and x; else the byte
// read; 0 when nothing could be read).
extern int g_term_last_key;
// The terminal settings of standard input saved by the last RawKeyRead.
extern struct termios g_term_saved;

// "\33[3%dm": foreground colour 0-7, 9 = default.
void TermForeground(int colour);
// "\33[4%dm": background colour 0-7, 9 = default.
void TermBackground(int colour);
// Attribute codes: 0 bold, 1 normal, 2 home and clear screen, 3 reverse,
// 4 blink, 5 backspace byte, 6 dim, 7 clear to end of line; any other code
// writes nothing.
void TermAttribute(int code);
// "\33[row;columnH"; a negative row clears the bottom line instead.
void TermMoveTo(int row, int column);
// Moves to row 24, column 1 and clears that line.
void TermClearBottomLine(void);
// Attribute `before`, the text (NULL writes none), attribute `after`.
void TermAttrText(int before, int after, const char* text);
// Drops every byte waiting on fd: makes it non-blocking, reads single bytes
// until none is left and restores its flags. Reads nothing when the flags
// cannot be read or set.
void TermFlushInput(int fd);
// Only when stdout is a terminal: drops pending input of stdin, clears the
// bottom line, shows "Press return to continue..." in reverse video and reads
// a line of at most 4 characters. Otherwise writes and reads nothing.
void TermPressReturn(void);
// Pages the file on the screen 22 rows at a time, asking on the bottom line
// after each page; an answer beginning with 'q' stops. Returns 0; -1 (after
// perror with the path on stderr) when the file cannot be opened.
int TermPageFile(const char* path);
// Clears the screen and draws the edition title and a box around the text
// (cut to 73 characters so that the box fits the screen); flushes.
void TermSplashBox(const char* text);
// Clears the screen and draws the title in a box on rows 1-3, centred (cut
// to 77 characters so that the box fits the screen); flushes.
void TermTitleBox(const char* title);

// One numbered menu line; an empty or NULL text prints as an empty line.
struct TermMenuItem {
  int number;
  const char* text;
};
// Prints the count items and the selection prompt, reads up to 8
// characters: 50 for an answer beginning with 'q' or 'Q', otherwise its
// decimal value (0 when it is not a number or nothing could be read).
int TermNumberedMenu(const TermMenuItem* items, int count);
// Shows "Default: [Yes]" (default 1) or "[No]" and the formatted question
// (formatted into g_term_input), reads a line: the default (1 or 0) for an
// empty line or end of input, 1 for an answer beginning with 'y' or 'Y',
// else 0.
int TermYesNo(int def, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Shows the default text and the formatted prompt, drops pending input,
// reads a line and removes its newline. Returns g_term_input holding the
// answer, or a copy of the default (at most 511 characters; "" for NULL)
// when the answer is empty.
char* TermPromptDefault(const char* def, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Prints the prompt (NULL prints none), reads one byte from stdin in raw
// mode (no echo, no line editing, no signals; pending input is discarded
// when the mode is set) and restores the terminal, then erases the prompt
// line. 'q', 'Q' and 'x' are stored in g_term_last_key and returned as 'q';
// any other key is stored as read and 0 returned. When stdin is not a
// terminal the byte is read without changing modes. While it reads, the
// modes it saved are the ones a signal that ends the program puts back
// (console/term/term_modes.h), unless older ones are registered.
int RawKeyRead(const char* prompt);
// Same as RawKeyRead.
int KeyPrompt(const char* prompt);
// RawKeyRead that also stores the key kept in g_term_last_key in *key (when
// key is not NULL).
int KeyPromptGetKey(const char* prompt, int* key);

// Reads VMIN and VTIME (tenths of a second) of the terminal on fd. 0, or -1
// when the settings cannot be read (the outputs are then left alone).
int GetTermVminVtime(int fd, int* vmin, int* vtime);
// Sets VMIN and VTIME of the terminal on fd to the low 8 bits of vmin and
// vtime and applies them at once: one call waits at most 25.5 seconds
// (a VTIME of 300 becomes 44), so a caller that needs longer must loop over
// shorter reads. 0, or -1 when the settings cannot be read or applied.
int SetTermVminVtime(int fd, int vmin, int vtime);
