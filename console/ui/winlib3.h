// Windows and dialogs.
//
// Every window the toolkit shows is a WINFO around a curses window, kept in
// one window list with a z-order stamp, so that the screen can be rebuilt in
// stacking order after a window goes away. On top sit the dialogs: message,
// error, warning and fatal-error boxes, the working box, the OK/CANCEL and
// YES/NO boxes, and the key reads of every event loop.
//
// The window list owns its WINFO records: a WINFO* stays valid until
// WinFree/WinClose of it (or of its parent). The base window lies over the
// standard screen, is not in the list and lives as long as the screen.
// Process-wide state, single-threaded.
#pragma once

#include <cstdint>
#include <string>

#include "console/ui/uicurses.h"
#include "console/ui/uidefs.h"

// Border styles (WINFO border).
enum : int16_t {
  WB_NONE = 0,   // sub-windows
  WB_LINE = 1,   // new windows
  WB_BOX = 2,    // the dialogs' style, drawn like WB_LINE
  WB_BLOCK = 3,  // block characters
};

// Window flags (WINFO flags).
enum : uint32_t {
  WF_NEW = 0x1,             // made by WinNew
  WF_KEEP_TYPEAHEAD = 0x2,  // the event loop keeps keys typed ahead after a read
};

struct WINFO {
  uint32_t magic = 0;      // WINFO_MAGIC
  WINDOW* win = nullptr;   // the curses window (the list's; freed by WinFree)
  char title[81] = {};     // '@' first: drawn from column 1 without it; else centred
  char footer[81] = {};    // centred on the last row
  int16_t title_len = 0;   // 0: no title
  chtype title_attr = 0;
  int16_t footer_len = 0;  // 0: no footer
  chtype footer_attr = 0;
  chtype fill = 0;         // background fill character
  int16_t visible = 0;
  int16_t border = 0;      // WB_*
  int16_t row = 0, col = 0, lines = 0, cols = 0;  // place and size on the screen
  int16_t slot = 0;        // index in the window list
  int16_t is_sub = 0;      // a sub-window of `parent`
  int16_t has_child = 0;   // a sub-window was made in it
  int32_t z = 0;           // z-order stamp; higher is on top
  std::string path;        // file of M_SAVE_TO_FILE and M_LOAD_FR_FILE
  uint32_t flags = 0;      // WF_*
  WINFO* parent = nullptr;
  WINFO* child = nullptr;
};

// ---- Record checks and the fatal error ----------------------------------------

// Where a fatal error ends the program: the console sets its exit routine;
// the default is exit(). Called with -1.
typedef void (*UiExitProc)(int status);
extern UiExitProc g_ui_exit_proc;
// 1 while the fatal-error box is up (the exit cleanup then leaves the
// current object alone).
extern int g_in_fatal_error;

// Logs "Fatal Error: <text>" at level 0, shows the text in a box titled
// "  Fatal Error Encountered " until a key, then ends the program through
// g_ui_exit_proc(-1). Without a screen the text goes to standard error.
[[noreturn]] void FatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The fatal error "Fatal: <type> * structure passed was invalid" with the
// source file and line of the check.
[[noreturn]] void UiInvalidRecord(const char* type, const char* file, int line);
// Returns w when it is a WINFO (right magic); otherwise the fatal error.
WINFO* WinCheck(WINFO* w, const char* file, int line);
#define WINFO_CHECK(w) WinCheck((w), __FILE_NAME__, __LINE__)

// ---- Windows ------------------------------------------------------------------

// Starts the screen when needed, makes the base window over the standard
// screen and makes MessageBox the error procedure. 0, or -1 when done before.
int WinInitBase(void);
// The base window (made when needed).
WINFO* WinBase(void);
// A new hidden window (single-line border, WF_NEW) appended to the list; a
// preset geometry with a row of 0 or more is used instead of the arguments
// and then reset. NULL when curses cannot make it or the list is full.
WINFO* WinNew(int row, int col, int lines, int cols);
// Sets the geometry the next WinNew uses instead of its arguments.
void WinPresetGeometry(int row, int col, int lines, int cols);
// WinNew with a title in the Mesg attribute and a footer without attribute
// (either may be NULL).
WINFO* WinNewTitled(int row, int col, int lines, int cols, const char* title, const char* footer);
// A new window at the same place with a copy of the contents and settings.
WINFO* WinDup(WINFO* w);
// A sub-window of the parent at screen position (row, col): no border, the
// parent's visibility, changes passed up to the parent. NULL on failure.
WINFO* WinNewSub(WINFO* parent, int row, int col, int lines, int cols);
// Erases the window when visible, frees its sub-window first, deletes the
// curses window and the record; later windows move down one slot. 0.
int WinFree(WINFO* w);
// Erases and frees the window; when it was the current window, the last
// window of the list becomes current. 0.
int WinClose(WINFO* w);

// Border, title and footer, every line touched, visible; then WinRefresh.
void WinDisplay(WINFO* w);
// A visible window goes on top (next z-order stamp) and is refreshed. The
// base window stays under the others: only what changed in it is sent.
void WinRefresh(WINFO* w);
// Border blanked, hidden, contents erased, then what lay under it redrawn.
void WinErase(WINFO* w);
// Hidden: its screen area blanked (contents kept), then what lay under it
// redrawn.
void WinHide(WINFO* w);
// Hidden, moved, visible again, every line touched (shown at the next
// refresh).
void WinMoveTo(WINFO* w, int row, int col);
// The standard screen and every visible window in z-order, one update.
void WinRefreshAll(void);
// The whole terminal cleared and repainted, then WinRefreshAll.
void WinHardRefreshAll(void);
// Redraws, in z-order, the visible windows that overlap the window's area
// and those on top of them.
void WinRedrawOverlaps(WINFO* w);

void WinDrawBorder(WINFO* w);
void WinBlankBorder(WINFO* w);
// Title and footer texts (80 characters at most; NULL or "" removes them).
void WinSetTitle(WINFO* w, const char* text, chtype attr);
void WinSetFooter(WINFO* w, const char* text, chtype attr);
// Draw the title or footer in its attribute.
void WinTitle(WINFO* w);
void WinFooter(WINFO* w);
// Draws the title with its attribute (with_attr 1) or without.
void WinShowTitle(WINFO* w, int with_attr);
void WinGetGeometry(WINFO* w, int* row, int* col, int* lines, int* cols);
// Fills the window, or its child when it has a border and a child.
void WinSetFill(WINFO* w, chtype ch);
void WinTouch(WINFO* w);
// First and last row and column of a curses window on the screen.
void WinExtent(WINDOW* win, int* first_row, int* first_col, int* last_row, int* last_col);

// A row's cells between the border and one blank on each side (columns 1 to
// cols - 2 without a border): rewritten plain, in standout, or blanked
// (WinRowClear: everything between the borders).
void WinRowPlain(WINFO* w, int row);
void WinRowStandout(WINFO* w, int row);
void WinRowClear(WINFO* w, int row);

// The window WinPrintAt writes to.
void WinSetCurrent(WINFO* w);
WINFO* WinCurrent(void);
// Formats (1024 bytes) and writes at (row, col) of the current window, then
// refreshes it; nothing without a current window.
void WinPrintAt(int row, int col, const char* format, chtype attr, ...) __attribute__((format(printf, 3, 5)));
void WinPrintAtPlain(int row, int col, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Show or hide the cursor, recording which is in force.
void WinCursorOn(void);
void WinCursorOff(void);

// WinRefresh, then one key from the window.
int WinGetch(WINFO* w);
// One key, or KEY_TIMEOUT when `tenths` tenths of a second pass without one
// (0: no time-out). The terminal's VMIN and VTIME are left as they were.
int WinGetchTimeout(WINFO* w, int tenths);

// The message handler of the window class; data is the WINFO the message is
// for, a non-zero argument its file path.
int WinMsgHandler(OBION* ob, void* data, int msg, intptr_t arg, void* ptr);
// An object's window taken off the screen at its M_CANCEL or M_EXIT: the
// border blanked and the window hidden (NULL: nothing), then every window
// redrawn. The window itself stays.
void WinTakeDown(OBION* ob, WINFO* w, int msg);

// ---- Dialogs ---------------------------------------------------------------------
// Texts may hold several lines (newlines or carriage returns); a box shows
// at most 24 lines and never more than fits on the screen.

// Cancel flag: set when the user leaves a message box, question box or
// prompt with Esc or the cancel key.
extern int g_win_cancel;

// Shows the text until a key. Returns 0.
int MessageBox(const char* format, ...) __attribute__((format(printf, 1, 2)));
// MessageBox of a ready-made text: the error procedure once windows exist.
int MessageBoxText(const char* text);
// The next message box's title (attribute 0: Mesg).
void WinPresetTitle(const char* title, chtype attr);
int ErrorBox(const char* format, ...) __attribute__((format(printf, 1, 2)));
int WarningBox(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Opens the working box and returns with it on the screen.
void WorkingBox(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Closes the working box after a key (WorkingDone) or a pause of `seconds`,
// showing success (status 0) or failure. Returns status; without a box at
// once.
int WorkingDone(int status);
int WorkingDoneWait(int status, int seconds);
// OK/CANCEL and YES/NO boxes: *answer is the button selected at first (1
// OK/YES, 0 CANCEL/NO); the final answer is stored back and returned.
int ConfirmBox(int* answer, const char* format, ...) __attribute__((format(printf, 2, 3)));
int QuestionBox(int* answer, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Collects text (2047 characters at most) for MsgShow or the next question.
void MsgAppend(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Shows the collected text in a message box and empties the buffer.
void MsgShow(void);
// Ranges of the number prompts (0 and 0: no range).
void WinSetIntRange(int low, int high);
void WinSetLongRange(int low, int high);
void WinGetIntRange(int* low, int* high);
void WinGetLongRange(int* low, int* high);

// ---- Test seams ---------------------------------------------------------------------

// The number of windows in the list and the window in a slot (NULL past the end).
int WinCount(void);
WINFO* WinAt(int slot);
// Sets the next z-order stamp (to reach the renumbering near overflow).
void WinSetZCounter(int32_t next);
// The longest wait of one timed terminal read, in tenths (at most 255).
void WinSetTimeoutChunk(int tenths);
