// Screen layer: the lowest layer of the toolkit, on top of curses.
//
// Starts and restores the terminal (soft label keys, input modes, colour
// pairs, line-drawing characters, handlers of fatal signals), holds the role
// attributes every screen draws with, writes the status line (the bottom
// line of the standard screen), leaves the screen to run a shell command,
// names the toolkit's numeric values for traces, and has the small helpers
// for centring, borders, scroll bars, soft labels, cursor moves and line
// input.
//
// Process-wide state, single-threaded: nothing here may be called from a
// second thread, and nothing but ScreenSignal from a signal handler.
#pragma once

#include <cstdint>
#include <cstdio>

#include "console/ui/uicurses.h"
#include "runtime/fd.h"

// ---- Terminal ------------------------------------------------------------------

// Starts curses on the process's terminal (standard input and output, TERM
// from the environment). 0; -1 when the screen is started already (nothing
// changes) or curses cannot start on the terminal (a line on standard error).
// Registers ScreenRestore to run at exit; from now on g_errmsg_proc shows
// messages on the status line.
int ScreenInit(void);
// As ScreenInit, on the given streams and terminal type (NULL: TERM). The
// streams stay the caller's; they must stay open until ScreenRestore. Lets
// tests put the screen on a pseudo-terminal.
int ScreenInitOn(FILE* in, FILE* out, const char* term);
// Clears the screen and the soft labels, puts the signal handlers back,
// discards type-ahead, ends curses and sets g_errmsg_proc to none. In shell
// mode (a command runs on the terminal, which curses has left already) only
// the handlers and g_errmsg_proc change. 0, or -1 when the screen is not
// started.
int ScreenRestore(void);
// 1 while the screen is started, else 0.
int ScreenStarted(void);
// Counts the screens started in this process (0 before the first). Layers
// that keep curses windows compare it to tell a screen started anew.
int ScreenGeneration(void);
// Leaves curses for the shell (shell terminal modes, standard output line
// buffered, g_shell_mode 1) and comes back (program modes, g_shell_mode 0).
void ScreenShellMode(void);
void ScreenProgMode(void);
// Runs a whole shell command line with the screen suspended: the terminal is
// cleared (white on blue when there are colours), the command runs through
// sh with standard error joined to standard output, "Press Return to
// continue " waits for a key, and the screen is redrawn. Quoting outside
// values is the caller's duty. The command's exit status, or -1 when it died
// on a signal or could not be run.
int RunShellCommand(const char* command);
// Handler of SIGQUIT, SIGINT, SIGBUS, SIGSEGV, SIGTERM and SIGHUP while the
// screen runs (each one that was not ignored when the screen started; an
// ignored one stays ignored). First, with async-signal-safe calls: removes
// the temporary files of the process that other programs reach by name
// (runtime/temp_names.h), puts back the terminal modes registered by
// whoever set the terminal raw (console/term/term_modes.h: the modes from
// before the screen started in program modes, those RawKeyRead saved while
// it reads; none while a command runs on the terminal) and puts back the
// handlers from before start-up. Then restores the screen (ScreenRestore)
// and prints "Cleaning up from interrupt (Signal N )..."; when these take
// more than a few seconds (a terminal whose output is stopped), the signal
// ends the process by its default action without them. Last it raises the
// signal again under the handler that was there before; a process that
// survives it exits with status 1.
void ScreenSignal(int sig);

// Line mode, set by the application before ScreenInit: 0 the terminal's own
// line drawing, 1 very basic ('|', '-', '+' corners, no colours), 2 and 3 PC
// code-page line drawing. ScreenSetLineMode returns the previous mode.
int ScreenSetLineMode(int mode);
int ScreenLineMode(void);
// 1 when colours are in use (the terminal has them and line mode 1 did not
// turn them off).
int ScreenHasColors(void);
// 1 when TERM names an xterm.
int ScreenIsXterm(void);
// The background pattern chosen by ScreenInit (0 when none was chosen).
chtype ScreenStipple(void);

// ---- Role attributes -------------------------------------------------------------

enum ScreenRole {
  ROLE_FIELD,
  ROLE_MESG,
  ROLE_CHOICES,  // also the soft labels
  ROLE_WARN,
  ROLE_ERR,
  ROLE_HIGHLIGHT,
  ROLE_MARK,
  ROLE_STATUS,
};
// The attribute of a role: its plain value before colours start or without
// them, its colour value once colours are in use.
chtype ScreenAttr(ScreenRole role);
// The curses colours of the toolkit's colour pair 1 to 24 (defined whether or
// not the terminal shows colours). 0, or -1 for another pair number.
int ScreenPairColors(int pair, short* foreground, short* background);

// ---- Diagnostic screens ------------------------------------------------------------
// Each fills the whole screen with a table, waits for a key and gives the
// screen back as it was (the standard screen redrawn). Nothing in the console
// calls them; they show what a terminal makes of the toolkit's characters,
// attributes and colours.

// The codes 32 to 127, each as "%d ('%c'): " followed by the character the
// code draws from the alternate character set.
void ShowCharacterTable(void);
// One row per role (Field, Mesg, Choices, Warn, Err, Highlight, Mark,
// Status), one column per curses attribute under the heads "NORMAL",
// "STANDOUT", "BOLD", "DIM", "REVERSE", "UNDERLINE" and "BLINK": a sample in
// the role's attribute with the column's added.
void ShowAttributeTable(void);
// The colour pairs 1 to 24, each labelled "%-4.4s%-4.4s" with the names of
// its foreground and background ("Blak", "Red ", "Gree", "Yell", "Blue",
// "Magn", "Cyan", "Whit") and shown in the pair.
void ShowColorPairTable(void);

// ---- Status line (the last line of the standard screen) -------------------------
// Texts are formatted into 1024 bytes and cut to the screen width.

void ClearStatusLine(void);
// Replace the line with the text in the Mesg, Err or Warn attribute and refresh.
void StatusPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void StatusPrintfErr(const char* format, ...) __attribute__((format(printf, 1, 2)));
void StatusPrintfWarn(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "** " and " **" in the Mark attribute around the text in bold.
void StatusMsg(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text in the Err attribute followed by two blanks.
void StatusText(const char* text);
// Shows the text with a blinking " Any Key " and waits for a key; in shell
// mode writes it to standard output and waits for Return instead. Returns 0.
int StatusMsgWait(const char* format, ...) __attribute__((format(printf, 1, 2)));
// StatusMsgWait of a ready-made text (never used as a format): the error
// procedure installed while no base window exists.
int StatusMsgWaitText(const char* text);
// StatusText, a beep, "   Any Key ..", a key; then the line is cleared.
void StatusMsgBeep(const char* text);
// " Press Any Key to Continue ", a key; then the line is cleared.
void PressAnyKey(void);

// ---- Names of values ----------------------------------------------------------------

// One pair of a value-name table; a table ends with a pair whose text is NULL.
struct OB_VALUE_NAME {
  int32_t value;
  const char* text;
};
// The toolkit's table: messages, event and message results, curses keys,
// menu requests and control characters.
extern const OB_VALUE_NAME ob_value_table[];
// The text of the first pair with the value in the table (NULL: the
// toolkit's). An unnamed value gives "'c'" for 33 to 126 and
// "Value N [Octal: N] " for others, or NULL right after ob_value_names_only.
// The text is in a static 100-byte buffer, valid until the next call.
const char* ob_value_name(int value, const OB_VALUE_NAME* table = nullptr);
// The next ob_value_name call gives NULL instead of a fall-back text.
void ob_value_names_only(void);

// ---- Geometry and drawing ---------------------------------------------------------

// (width - length) / 2, or 0 when that is negative.
int CenterOffset(int length, int width);
// The row and column that centre a box of lines x columns on the screen
// (LINES x COLS), each at least 0.
void CenterBox(int lines, int columns, int* row, int* column);
// The window's first column plus (its width - text length) / 2, at least 0.
int CenterColumn(WINDOW* win, const char* text);
// The text, cut to the window width - 2, centred on the row (from column 1
// when wider).
void CenterString(WINDOW* win, int row, const char* text);
// CenterString on the window's last row, then a refresh.
void CenterBottom(WINDOW* win, const char* text);
// The text on a row of the standard screen, centred on the screen width or
// on the columns of the window.
void CenterOnScreen(int row, const char* text);
void CenterOnScreenIn(int row, WINDOW* win, const char* text);
// A border of the vertical and horizontal characters with the default corners.
void DrawBorder(WINDOW* win, chtype vertical, chtype horizontal);
// A border of blanks.
void BlankBorder(WINDOW* win);
// Every cell of the window.
void FillWindow(WINDOW* win, chtype ch);
// The scroll bar on the window's right border for `visible` of `total`
// items with the current one `current`, `row_on_screen` rows below the first
// shown; nothing when all are visible. The window's cursor stays.
void WinScrollBar(WINDOW* win, int current, int total, int visible, int row_on_screen);
// A new window of the same size and place holding a copy of the contents;
// none (after "Fatal error in windup" on the status line) when it cannot be
// made.
CursesWin WinCopy(WINDOW* win);
// Blanks the window's area on the screen, leaving its contents alone.
void WinWipe(WINDOW* win);
// Move the window's cursor by n, stopping at the edge: 0, or -1 when it
// stopped short or the move failed.
int CursorDown(WINDOW* win, int n);
int CursorUp(WINDOW* win, int n);
int CursorLeft(WINDOW* win, int n);
int CursorRight(WINDOW* win, int n);
// Remembers the terminal's cursor and moves it far off; puts it back.
void CursorPark(void);
void CursorRestore(void);
// Soft labels 1 to 8: all eight blanks; kept; set back and staged for output.
void SlkBlank(void);
void SlkSave(void);
void SlkRestore(void);

// ---- Input and files ------------------------------------------------------------

// One key: 1 for 'Y'/'y', 0 for 'N'/'n', else the default. Type-ahead is
// discarded.
int ReadYesNo(int def);
// Keys from the window up to Return, newline, an error or size - 1 (at most
// 80) characters; the buffer (size bytes) is replaced only when a key came.
// Returns the number of characters stored.
int ReadString(WINDOW* win, char* buffer, int size);
// Digits from the window up to Return, newline, an error or a non-digit; a
// number of 0 or more replaces *value. Type-ahead is discarded. Returns *value.
int ReadNumber(WINDOW* win, int* value);
// As ReadNumber, except that a first key that is not a digit is returned as
// itself; empty or negative input keeps *value.
int ReadNumberOrChar(WINDOW* win, int* value);
// Opens the file; none after the status-line wait "The file "..." does not
// exist" or "No permission to read from/write to file "..." ".
FilePtr FileOpenChecked(const char* path, const char* mode);
// Appends the window's characters to the file, one line per row. 0 or -1.
int WinDumpText(WINDOW* win, const char* path);

// ---- Key reads --------------------------------------------------------------------

// Every key the toolkit reads comes through here: from the key source when
// one is set and it gives a key, else from the window (wgetch).
int ScreenGetKey(WINDOW* win);
// Test seam: a source asked for each key before the terminal; ERR from it
// means "read the terminal". NULL removes it.
typedef int (*ScreenKeySource)(WINDOW* win);
void ScreenSetKeySource(ScreenKeySource source);
// The descriptor curses reads keys from (-1 when not started).
int ScreenInputFd(void);
