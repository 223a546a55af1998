// Screen layer: centring, borders, fills, the scroll bar, window copies,
// cursor moves and soft labels.
#include <cstdio>
#include <cstring>

#include "console/ui/screen.h"

// Rounds down, so an odd spare column goes to the right: length 5 in width 80 gives 37. A text
// longer than the width starts at 0.
int CenterOffset(int length, int width) {
  int offset = (width - length) / 2;
  return offset < 0 ? 0 : offset;
}

void CenterBox(int lines, int columns, int* row, int* column) {
  int r = (LINES - 1) / 2 - lines / 2;
  int c = (COLS - 1) / 2 - columns / 2;
  if (row != nullptr) *row = r < 0 ? 0 : r;
  if (column != nullptr) *column = c < 0 ? 0 : c;
}

int CenterColumn(WINDOW* win, const char* text) {
  if (win == nullptr || text == nullptr) return 0;
  int column = getbegx(win) + (getmaxx(win) - static_cast<int>(strlen(text))) / 2;
  return column < 0 ? 0 : column;
}

void CenterString(WINDOW* win, int row, const char* text) {
  if (win == nullptr || text == nullptr) return;
  int width = getmaxx(win);
  // Two cells are kept for the border. In a window 20 wide, a text of 30 is cut to 18 characters
  // from column 1.
  int room = width - 2 < 0 ? 0 : width - 2;
  int length = static_cast<int>(strlen(text));
  if (length > room) {
    mvwaddnstr(win, row, 1, text, room);
    return;
  }
  mvwaddnstr(win, row, (width - length) / 2, text, length);
}

void CenterBottom(WINDOW* win, const char* text) {
  if (win == nullptr) return;
  CenterString(win, getmaxy(win) - 1, text);
  wrefresh(win);
}

void CenterOnScreen(int row, const char* text) {
  if (stdscr == nullptr || text == nullptr) return;
  mvwaddstr(stdscr, row, CenterOffset(static_cast<int>(strlen(text)), COLS), text);
}

void CenterOnScreenIn(int row, WINDOW* win, const char* text) {
  if (stdscr == nullptr || win == nullptr || text == nullptr) return;
  mvwaddstr(stdscr, row, CenterColumn(win, text), text);
}

void DrawBorder(WINDOW* win, chtype vertical, chtype horizontal) {
  if (win == nullptr) return;
  wborder(win, vertical, vertical, horizontal, horizontal, 0, 0, 0, 0);
}

void BlankBorder(WINDOW* win) {
  if (win == nullptr) return;
  wborder(win, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ');
}

void FillWindow(WINDOW* win, chtype ch) {
  if (win == nullptr) return;
  int lines = getmaxy(win), cols = getmaxx(win);
  for (int r = 0; r < lines; ++r)
    for (int c = 0; c < cols; ++c) mvwaddch(win, r, c, ch);
}

namespace {

// The scroll-bar attribute: fixed at its first use.
chtype ScrollAttr() {
  // The choice is not made again: if the first call finds no colours, standout stays for the rest
  // of the process.
  static bool fixed = false;
  static chtype attr = A_STANDOUT;
  if (!fixed) {
    attr = ScreenHasColors() ? static_cast<chtype>(COLOR_PAIR(13)) : A_STANDOUT;
    fixed = true;
  }
  return attr;
}

}  // namespace

void WinScrollBar(WINDOW* win, int current, int total, int visible, int row_on_screen) {
  // No bar when everything fits; the test on total also guards the division below.
  if (win == nullptr || visible >= total || total <= 0) return;
  int y = getcury(win), x = getcurx(win);
  int lines = getmaxy(win);
  int last = getmaxx(win) - 1;  // the right border
  int above_bottom = lines - 2;

  // The left border's cell in row 1 is the pattern for the right edge. Reading it moves the
  // cursor, as the writes below do, hence the saved y and x.
  chtype border = mvwinch(win, 1, 0);
  chtype track = border;
  if (ScreenHasColors()) track = (track & ~A_COLOR) | A_BOLD | static_cast<chtype>(COLOR_PAIR(9));
  else if (!ScreenIsXterm()) track |= A_BOLD;
  for (int r = 2; r <= above_bottom; ++r) mvwaddch(win, r, last, track);
  chtype plain = (border & A_CHARTEXT) == ' ' || (border & A_CHARTEXT) == 0 ? ACS_VLINE : border;
  mvwaddch(win, above_bottom, last, plain);
  mvwaddch(win, 1, last, plain);

  chtype up = ACS_UARROW | ScrollAttr();
  chtype down = ACS_DARROW | ScrollAttr();
  if (current < visible) {
    mvwaddch(win, above_bottom, last, down);
    if (current > row_on_screen) mvwaddch(win, 1, last, up);
  } else {
    mvwaddch(win, 1, last, up);
    // current - row_on_screen is the number of items above the first one shown. With current 30 on
    // row 5, 10 visible and 40 in total, 10 + 30 - 5 = 35 is below 40, so both arrows are drawn.
    if (visible + current - row_on_screen < total) mvwaddch(win, above_bottom, last, down);
  }

  int percent = current * 100 / total;
  if (percent > 100) percent = 100;
  // With 24 lines, current 25 of 50 is 50 percent and lands on row 2 + 20 * 50 / 100 = 12. At 100
  // percent the marker takes the bottom arrow's row, 22.
  mvwaddch(win, 2 + (lines - 4) * percent / 100, last, ':' | ScrollAttr());
  wmove(win, y, x);
}

CursesWin WinCopy(WINDOW* win) {
  if (win == nullptr) return nullptr;
  int lines = getmaxy(win), cols = getmaxx(win);
  CursesWin copy(newwin(lines, cols, getbegy(win), getbegx(win)));
  if (copy == nullptr || copywin(win, copy.get(), 0, 0, 0, 0, lines - 1, cols - 1, FALSE) == ERR) {
    StatusMsgBeep("Fatal error in windup");
    return nullptr;
  }
  return copy;
}

void WinWipe(WINDOW* win) {
  CursesWin copy = WinCopy(win);
  if (copy == nullptr) return;
  // Only the copy is erased, so the screen area goes blank while win keeps its contents and can be
  // drawn again.
  werase(copy.get());
  wrefresh(copy.get());
}

namespace {

// Moves the cursor by (dy, dx) times n, stopping at the window's edge.
int CursorBy(WINDOW* win, int n, int dy, int dx) {
  if (win == nullptr) return -1;
  int y = getcury(win) + dy * n, x = getcurx(win) + dx * n;
  int max_y = getmaxy(win) - 1, max_x = getmaxx(win) - 1;
  bool short_move = false;
  if (y < 0) y = 0, short_move = true;
  if (y > max_y) y = max_y, short_move = true;
  if (x < 0) x = 0, short_move = true;
  if (x > max_x) x = max_x, short_move = true;
  if (wmove(win, y, x) == ERR) return -1;
  // A move cut short at the edge still happens but returns -1: CursorUp by 5 from row 3 ends on
  // row 0.
  return short_move ? -1 : 0;
}

// Negative until CursorPark has run, which makes an earlier CursorRestore do nothing.
int g_parked_y = -1, g_parked_x = -1;

// Labels 1 to 8 as kept by SlkSave.
char g_saved_labels[8][9];

}  // namespace

int CursorDown(WINDOW* win, int n) { return CursorBy(win, n, 1, 0); }
int CursorUp(WINDOW* win, int n) { return CursorBy(win, n, -1, 0); }
int CursorLeft(WINDOW* win, int n) { return CursorBy(win, n, 0, -1); }
int CursorRight(WINDOW* win, int n) { return CursorBy(win, n, 0, 1); }

void CursorPark(void) {
  if (curscr == nullptr) return;
  g_parked_y = getcury(curscr);
  g_parked_x = getcurx(curscr);
  mvcur(g_parked_y, g_parked_x, 50, 100);
}

void CursorRestore(void) {
  if (curscr == nullptr || g_parked_y < 0) return;
  // The starting point must match the place CursorPark moved to, since mvcur works out the motion
  // from it.
  mvcur(50, 100, g_parked_y, g_parked_x);
}

void SlkBlank(void) {
  for (int i = 1; i <= 8; ++i) slk_set(i, "        ", 0);
}

void SlkSave(void) {
  for (int i = 1; i <= 8; ++i) {
    const char* label = slk_label(i);
    snprintf(g_saved_labels[i - 1], sizeof g_saved_labels[i - 1], "%.8s", label != nullptr ? label : "");
  }
}

void SlkRestore(void) {
  for (int i = 1; i <= 8; ++i) slk_set(i, g_saved_labels[i - 1], 0);
  // Only queued: the labels reach the terminal with the next doupdate.
  slk_noutrefresh();
}
