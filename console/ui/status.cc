// Status line: the last line of the standard screen.
#include <cstdarg>
#include <cstdio>

#include "console/term/term.h"
#include "console/ui/screen.h"
#include "runtime/errmsg.h"

namespace {

constexpr int kTextSize = 1024;

// The status line's row, or -1 when there is no screen to write on.
int StatusRow() {
  if (!ScreenStarted() || stdscr == nullptr) return -1;
  return LINES - 1;
}

// Columns left on the status line from the cursor, keeping the last cell
// free so that the screen never scrolls.
int Room() {
  int room = COLS - 1 - getcurx(stdscr);
  return room > 0 ? room : 0;
}

// Writes the text in the attribute; line breaks show as blanks (the status
// line is one line, and a break would end the text there).
void Put(const char* text, chtype attr) {
  wattrset(stdscr, static_cast<int>(attr));
  for (int room = Room(); *text != '\0' && room > 0; ++text, --room) {
    char c = *text;
    waddch(stdscr, static_cast<unsigned char>(c == '\n' || c == '\r' ? ' ' : c));
  }
  wattrset(stdscr, A_NORMAL);
}

// Clears the line and leaves the cursor at its start. False without a screen.
bool StartLine() {
  int row = StatusRow();
  if (row < 0) return false;
  wmove(stdscr, row, 0);
  wclrtoeol(stdscr);
  return true;
}

void Show() { wrefresh(stdscr); }

// Without a screen the text goes to standard error, so that it is not lost.
void NoScreen(const char* text) { fprintf(stderr, "%s\n", text); }

void LineInAttr(chtype attr, const char* format, va_list ap) __attribute__((format(printf, 2, 0)));
void LineInAttr(chtype attr, const char* format, va_list ap) {
  char text[kTextSize];
  vsnprintf(text, sizeof text, format, ap);
  if (!StartLine()) return NoScreen(text);
  Put(text, attr);
  Show();
}

// The waiting message of a ready-made text.
int WaitText(const char* text) {
  if (g_shell_mode) {
    fputs(text, stdout);
    fflush(stdout);
    TermPressReturn();
    return 0;
  }
  if (!StartLine()) {
    NoScreen(text);
    return 0;
  }
  Put(text, ScreenAttr(ROLE_WARN));
  Put(" Any Key ", A_BLINK);
  Put(" ", A_NORMAL);
  Show();
  ScreenGetKey(stdscr);
  ClearStatusLine();
  return 0;
}

}  // namespace

void ClearStatusLine(void) {
  if (!StartLine()) return;
  Show();
}

void StatusPrintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  LineInAttr(ScreenAttr(ROLE_MESG), format, ap);
  va_end(ap);
}

void StatusPrintfErr(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  LineInAttr(ScreenAttr(ROLE_ERR), format, ap);
  va_end(ap);
}

void StatusPrintfWarn(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  LineInAttr(ScreenAttr(ROLE_WARN), format, ap);
  va_end(ap);
}

void StatusMsg(const char* format, ...) {
  char text[kTextSize];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (!StartLine()) return NoScreen(text);
  Put("** ", ScreenAttr(ROLE_MARK));
  Put(text, A_BOLD);
  Put(" **", ScreenAttr(ROLE_MARK));
  Show();
}

void StatusText(const char* text) {
  if (text == nullptr) text = "";
  if (!StartLine()) return NoScreen(text);
  Put(text, ScreenAttr(ROLE_ERR));
  Put("  ", A_NORMAL);
  Show();
}

int StatusMsgWait(const char* format, ...) {
  char text[kTextSize];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  return WaitText(text);
}

int StatusMsgWaitText(const char* text) { return WaitText(text != nullptr ? text : ""); }

void StatusMsgBeep(const char* text) {
  StatusText(text);
  if (StatusRow() < 0) return;
  beep();
  Put("   Any Key ..", A_NORMAL);
  Show();
  ScreenGetKey(stdscr);
  ClearStatusLine();
}

void PressAnyKey(void) {
  StatusText(" Press Any Key to Continue ");
  if (StatusRow() < 0) return;
  ScreenGetKey(stdscr);
  ClearStatusLine();
}
