// Windows: the window list, making and freeing windows, showing and hiding
// them in z-order, borders, titles and rows.
#include "console/ui/winlib3.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <vector>

#include "console/ui/screen.h"
#include "runtime/errmsg.h"
#include "runtime/logger.h"

namespace {

// Sub-windows count against this limit like other windows, while the base window takes no slot.
// Append enforces it.
constexpr int kMaxWindows = 250;

// Slots 0 to count - 1 hold records without gaps, and the slots after them are null. Each record
// has its own allocation, so a WINFO pointer stays good when removal or sorting moves its owner to
// another slot. The base is held by value outside the slots, and a negative preset_row means that
// no preset is waiting.
struct WindowList {
  std::array<std::unique_ptr<WINFO>, kMaxWindows> slots;
  int count = 0;
  int32_t z_next = 1;  // the stamp the next refresh hands out
  WINFO* current = nullptr;
  WINFO base;
  bool base_made = false;
  int base_generation = 0;
  int preset_row = -1, preset_col = -1, preset_lines = -1, preset_cols = -1;
};
WindowList g;

// A screen started anew (after a restore) deleted the old curses windows
// with the old screen: the records that held them are dropped unfreed.
void ForgetStaleWindows() {
  // A changed generation number is the only sign that the base belongs to an earlier screen, so
  // this has to run before the base or the list is used.
  if (!g.base_made || g.base_generation == ScreenGeneration()) return;
  for (int i = 0; i < g.count; ++i) {
    g.slots[i]->win = nullptr;
    g.slots[i].reset();
  }
  g.count = 0;
  g.current = nullptr;
  g.base = WINFO{};
  g.base_made = false;
}

// The base window, made (and the screen started) when needed; NULL when
// there is no screen. A screen that was restored is not started again here.
WINFO* EnsureBase() {
  ForgetStaleWindows();
  if (!g.base_made) WinInitBase();
  return g.base_made && ScreenStarted() ? &g.base : nullptr;
}

// Sorts the list by stamp and hands out stamps 1 to n again.
void RenumberStamps() {
  // Stamp order becomes slot order here, so each record's slot index is rewritten below. Windows
  // not yet refreshed still carry stamp 0 and sort first, in their old order. Stamps 7, 3 and 0
  // become 3, 2 and 1, and the next one handed out is 4.
  std::stable_sort(g.slots.begin(), g.slots.begin() + g.count,
                   [](const std::unique_ptr<WINFO>& a, const std::unique_ptr<WINFO>& b) { return a->z < b->z; });
  for (int i = 0; i < g.count; ++i) {
    g.slots[i]->slot = static_cast<int16_t>(i);
    g.slots[i]->z = i + 1;
  }
  g.z_next = g.count + 1;
}

// Renumbering happens before the counter could overflow, so INT32_MAX itself is never handed out.
// Relative stacking survives because only the order of stamps matters.
int32_t NextStamp() {
  if (g.z_next == INT32_MAX) RenumberStamps();
  return g.z_next++;
}

// The list slot of a window, or -1 when it is not in the list.
int SlotOf(const WINFO* w) {
  // The remembered index is believed only if that slot really holds this record. Otherwise the
  // scan compares pointers, which also gives -1 for the base window with its slot of -1.
  if (w->slot >= 0 && w->slot < g.count && g.slots[w->slot].get() == w) return w->slot;
  for (int i = 0; i < g.count; ++i)
    if (g.slots[i].get() == w) return i;
  return -1;
}

// Appends a new record for a curses window; NULL (the curses window
// deleted) when the list is full.
WINFO* Append(WINDOW* win) {
  if (g.count >= kMaxWindows) {
    log_printf(1, "WinNew: the window list is full (%d windows)\n", kMaxWindows);
    delwin(win);
    return nullptr;
  }
  // The curses window belongs to the list from here on, and on the full-list path above it is
  // already deleted, so callers must not delete it in either case. The record starts hidden with
  // stamp 0.
  auto w = std::make_unique<WINFO>();
  w->magic = WINFO_MAGIC;
  w->win = win;
  // Place and size are read back from curses instead of taken from the caller, because newwin
  // turns a size of 0 into "up to the screen edge".
  w->row = static_cast<int16_t>(getbegy(win));
  w->col = static_cast<int16_t>(getbegx(win));
  w->lines = static_cast<int16_t>(getmaxy(win));
  w->cols = static_cast<int16_t>(getmaxx(win));
  w->slot = static_cast<int16_t>(g.count);
  WINFO* raw = w.get();
  g.slots[g.count++] = std::move(w);
  if (g.current == nullptr) g.current = raw;
  return raw;
}

// Screen coordinates with both ends included: a window of 10 lines starting at row 3 has top 3 and
// bottom 12.
struct Extent {
  int top, left, bottom, right;
};

Extent ExtentOf(WINDOW* win) {
  Extent e{};
  WinExtent(win, &e.top, &e.left, &e.bottom, &e.right);
  return e;
}

// Sharing a single row and column is enough. Rows 2 to 5 and 5 to 9 meet in row 5, while 2 to 5
// and 6 to 9 fail the test because 6 <= 5 is false.
bool Overlap(const Extent& a, const Extent& b) {
  return a.top <= b.bottom && b.top <= a.bottom && a.left <= b.right && b.left <= a.right;
}

// Writes text (cut to the window's width) at (row, col) in attr.
void PutText(WINDOW* win, int row, int col, const char* text, int length, chtype attr) {
  // Cutting to the room left keeps curses from wrapping the text onto the next row: at column 70
  // of an 80-column window, 15 characters are cut to 10. The window's own attributes are saved and
  // put back, so later writes are unaffected.
  int room = getmaxx(win) - col;
  if (room <= 0 || length <= 0) return;
  attr_t old_attr = 0;
  short old_pair = 0;
  wattr_get(win, &old_attr, &old_pair, nullptr);
  wattrset(win, static_cast<int>(attr));
  mvwaddnstr(win, row, col, text, std::min(room, length));
  wattr_set(win, old_attr, old_pair, nullptr);
}

void DrawTitle(WINFO* w, bool with_attr) {
  if (w->title_len <= 0 || w->win == nullptr) return;
  chtype attr = with_attr ? w->title_attr : A_NORMAL;
  // The '@' is a placement mark and is not drawn: "@Jobs" has length 5 and puts the 4 characters
  // "Jobs" at column 1. Any other title is centred over the full width.
  if (w->title[0] == '@') PutText(w->win, 0, 1, w->title + 1, w->title_len - 1, attr);
  else PutText(w->win, 0, CenterOffset(w->title_len, getmaxx(w->win)), w->title, w->title_len, attr);
}

// The columns of a row between the border and one blank on each side.
void RowSpan(const WINFO* w, int* first, int* last) {
  // In 80 columns a bordered window gives 2 to 77, since the border takes 0 and 79 and the blanks
  // 1 and 78. Without a border the span is 1 to 78.
  int cols = getmaxx(w->win);
  *first = w->border ? 2 : 1;
  *last = w->border ? cols - 3 : cols - 2;
}

void RewriteRow(WINFO* w, int row, chtype attr) {
  WINFO_CHECK(w);
  int first, last;
  RowSpan(w, &first, &last);
  int y = getcury(w->win), x = getcurx(w->win);
  for (int c = first; c <= last; ++c) {
    // The mask keeps the character and its line-drawing bit but drops colour and highlighting, so
    // the new attribute replaces the old one instead of adding to it.
    chtype ch = mvwinch(w->win, row, c) & (A_CHARTEXT | A_ALTCHARSET);
    mvwaddch(w->win, row, c, ch | attr);
  }
  wmove(w->win, y, x);
}

bool g_cursor_on = true;

}  // namespace

// The test for null comes first so that the magic is read only through a real pointer.
// UiInvalidRecord does not return, so code after a check can rely on the record.
WINFO* WinCheck(WINFO* w, const char* file, int line) {
  if (w == nullptr || w->magic != WINFO_MAGIC) UiInvalidRecord("WINFO", file, line);
  return w;
}

int WinInitBase(void) {
  ForgetStaleWindows();
  if (g.base_made) return -1;
  // A non-zero result from ScreenInit is tolerated as long as the screen is running afterwards.
  // The -1 below therefore means that there is no screen at all.
  if (!ScreenStarted() && ScreenInit() != 0 && !ScreenStarted()) {
    log_printf(1, "WinInitBase: the screen could not be started\n");
    return -1;
  }
  g.base = WINFO{};
  g.base.magic = WINFO_MAGIC;
  g.base.win = stdscr;
  g.base.lines = static_cast<int16_t>(LINES);
  g.base.cols = static_cast<int16_t>(COLS);
  g.base.visible = 1;
  g.base.slot = -1;
  g.base_made = true;
  // Remembering the generation lets ForgetStaleWindows notice later that the screen was started
  // anew.
  g.base_generation = ScreenGeneration();
  g_errmsg_proc = MessageBoxText;
  return 0;
}

WINFO* WinBase(void) { return EnsureBase(); }

void WinPresetGeometry(int row, int col, int lines, int cols) {
  g.preset_row = row;
  g.preset_col = col;
  g.preset_lines = lines;
  g.preset_cols = cols;
}

WINFO* WinNew(int row, int col, int lines, int cols) {
  if (EnsureBase() == nullptr) return nullptr;
  // The preset is used up before newwin is tried, so a failed creation consumes it too. Without a
  // screen the function has already returned and the preset stays for a later call.
  if (g.preset_row >= 0) {
    row = g.preset_row;
    col = g.preset_col;
    lines = g.preset_lines;
    cols = g.preset_cols;
    WinPresetGeometry(-1, -1, -1, -1);
  }
  WINDOW* win = newwin(lines, cols, row, col);
  if (win == nullptr) {
    log_printf(2, "WinNew: no window of %d x %d at %d,%d\n", lines, cols, row, col);
    return nullptr;
  }
  keypad(win, TRUE);
  WINFO* w = Append(win);
  if (w == nullptr) return nullptr;
  w->border = WB_LINE;
  w->flags = WF_NEW;
  return w;
}

WINFO* WinNewTitled(int row, int col, int lines, int cols, const char* title, const char* footer) {
  WINFO* w = WinNew(row, col, lines, cols);
  if (w == nullptr) return nullptr;
  if (title != nullptr) WinSetTitle(w, title, ScreenAttr(ROLE_MESG));
  if (footer != nullptr) WinSetFooter(w, footer, A_NORMAL);
  return w;
}

WINFO* WinDup(WINFO* w) {
  WINFO_CHECK(w);
  if (EnsureBase() == nullptr) return nullptr;
  int lines = getmaxy(w->win), cols = getmaxx(w->win);
  WINDOW* win = newwin(lines, cols, getbegy(w->win), getbegx(w->win));
  if (win == nullptr) return nullptr;
  // FALSE makes blanks overwrite as well, giving an exact copy. The corner is inclusive, hence
  // lines - 1 and cols - 1.
  copywin(w->win, win, 0, 0, 0, 0, lines - 1, cols - 1, FALSE);
  keypad(win, TRUE);
  WINFO* d = Append(win);
  if (d == nullptr) return nullptr;
  memcpy(d->title, w->title, sizeof d->title);
  memcpy(d->footer, w->footer, sizeof d->footer);
  d->title_len = w->title_len;
  d->title_attr = w->title_attr;
  d->footer_len = w->footer_len;
  d->footer_attr = w->footer_attr;
  d->fill = w->fill;
  // Only the flag is copied; nothing is drawn here. The copy keeps stamp 0, so it sorts below
  // refreshed windows until its own WinRefresh. Parent and child links are left out because the
  // copy is an independent curses window.
  d->visible = w->visible;
  d->border = w->border;
  d->path = w->path;
  d->flags = w->flags;
  return d;
}

WINFO* WinNewSub(WINFO* parent, int row, int col, int lines, int cols) {
  WINFO_CHECK(parent);
  // subwin takes screen coordinates, not coordinates relative to the parent, and the two windows
  // share the same character cells.
  WINDOW* win = subwin(parent->win, lines, cols, row, col);
  if (win == nullptr) {
    log_printf(2, "WinNewSub: no sub-window of %d x %d at %d,%d\n", lines, cols, row, col);
    return nullptr;
  }
  keypad(win, TRUE);
  syncok(win, TRUE);
  WINFO* w = Append(win);
  if (w == nullptr) return nullptr;
  w->is_sub = 1;
  w->border = WB_NONE;
  w->visible = parent->visible;
  w->parent = parent;
  // Only the latest sub-window is remembered here. WinFree finds earlier ones through their parent
  // pointers.
  parent->child = w;
  parent->has_child = 1;
  return w;
}

int WinFree(WINFO* w) {
  WINFO_CHECK(w);
  if (w == &g.base) {
    log_printf(2, "WinFree: the base window stays\n");
    return 0;
  }
  // Erasing needs the curses window and its extent, so it comes before anything is deleted.
  if (w->visible) WinErase(w);
  // A sub-window cannot outlive the window it lies in.
  for (int i = g.count - 1; i >= 0; --i)
    if (i < g.count && g.slots[i]->parent == w) WinFree(g.slots[i].get());
  // Curses refuses to delete a window that still has sub-windows, which is why those were freed
  // first; a refusal ends the program.
  if (w->win != nullptr && delwin(w->win) == ERR) FatalError("delwin failed - consider invalid window");
  w->win = nullptr;
  if (w->parent != nullptr && w->parent->child == w) {
    w->parent->child = nullptr;
    w->parent->has_child = 0;
  }
  // The slot is looked up only now because freeing sub-windows may have shifted the list.
  int slot = SlotOf(w);
  if (slot < 0) {
    // Not one of the list's records: only its curses window was ours.
    w->magic = 0;
    return 0;
  }
  // Holding the record here keeps w usable until the function returns, while the loop closes the
  // gap and renumbers the slots that move down.
  std::unique_ptr<WINFO> gone = std::move(g.slots[slot]);
  for (int i = slot; i + 1 < g.count; ++i) {
    g.slots[i] = std::move(g.slots[i + 1]);
    g.slots[i]->slot = static_cast<int16_t>(i);
  }
  --g.count;
  // The replacement is the last window in list order, which need not be the one on top.
  if (g.current == w) g.current = g.count > 0 ? g.slots[g.count - 1].get() : nullptr;
  gone->magic = 0;
  return 0;
}

int WinClose(WINFO* w) {
  WINFO_CHECK(w);
  // WinErase runs even for a hidden window and leaves it marked hidden, so WinFree does not erase
  // it a second time.
  if (w != &g.base) WinErase(w);
  return WinFree(w);
}

void WinDisplay(WINFO* w) {
  WINFO_CHECK(w);
  // The border goes first because it covers row 0 and the last row, where title and footer are
  // then written over it.
  WinDrawBorder(w);
  DrawTitle(w, true);
  WinFooter(w);
  touchwin(w->win);
  // This must be set before WinRefresh, which ignores hidden windows.
  w->visible = 1;
  if (w->child != nullptr) w->child->visible = 1;
  WinRefresh(w);
}

void WinRefresh(WINFO* w) {
  WINFO_CHECK(w);
  if (!w->visible) return;
  if (w == &g.base) {
    // The base window lies under every window: only its changes go out, so
    // that reading keys from it leaves the windows on top alone.
    wrefresh(w->win);
    return;
  }
  // Only this window's stamp is raised; its sub-windows keep theirs.
  w->z = NextStamp();
  // On top means drawn over whatever overlaps it, changed or not.
  touchwin(w->win);
  wrefresh(w->win);
}

void WinErase(WINFO* w) {
  WINFO_CHECK(w);
  if (w->border) WinBlankBorder(w);
  // Cleared before the redraw at the end, which would otherwise paint this window again.
  w->visible = 0;
  werase(w->win);
  if (w->child != nullptr) {
    w->child->visible = 0;
    touchwin(w->child->win);
  }
  // A sub-window shares its parent's cells, so the ancestors' lines are marked changed too.
  if (w->is_sub) wsyncup(w->win);
  // The blank area goes out first; what lay under it is drawn over it.
  wnoutrefresh(w->win);
  WinRedrawOverlaps(w);
}

void WinHide(WINFO* w) {
  WINFO_CHECK(w);
  w->visible = 0;
  WinWipe(w->win);
  if (w->child != nullptr) w->child->visible = 0;
  WinRedrawOverlaps(w);
}

void WinMoveTo(WINFO* w, int row, int col) {
  WINFO_CHECK(w);
  int16_t was_visible = w->visible;
  // Hiding comes before the move because the redraw of what lay beneath uses the window's present
  // place. It also clears the visible flag, hence the saved copy; a window that was hidden stays
  // hidden.
  WinHide(w);
  if (mvwin(w->win, row, col) != ERR) {
    w->row = static_cast<int16_t>(getbegy(w->win));
    w->col = static_cast<int16_t>(getbegx(w->win));
  }
  w->visible = was_visible;
  touchwin(w->win);
}

void WinRefreshAll(void) {
  log_printf(3, "\nWinRefreshAll called ...");
  if (EnsureBase() == nullptr) return;
  touchwin(stdscr);
  wnoutrefresh(stdscr);
  std::vector<WINFO*> shown;
  for (int i = 0; i < g.count; ++i)
    if (g.slots[i]->visible) shown.push_back(g.slots[i].get());
  std::stable_sort(shown.begin(), shown.end(), [](const WINFO* a, const WINFO* b) { return a->z < b->z; });
  // Each later window overwrites earlier ones in curses' pending screen, so the highest stamp ends
  // on top. WinRefresh is not used here because it would hand out new stamps.
  for (WINFO* w : shown) {
    touchwin(w->win);
    wnoutrefresh(w->win);
  }
  doupdate();
}

void WinHardRefreshAll(void) {
  if (EnsureBase() == nullptr) return;
  wmove(stdscr, 0, 0);
  log_printf(3, "WinHardRefreshAll called ...\n");
  // This takes effect at the next update, the doupdate at the end of WinRefreshAll.
  clearok(curscr, TRUE);
  WinRefreshAll();
}

void WinRedrawOverlaps(WINFO* w) {
  WINFO_CHECK(w);
  Extent area = ExtentOf(w->win);
  std::vector<WINFO*> redraw;
  auto add = [&redraw](WINFO* x) {
    if (std::find(redraw.begin(), redraw.end(), x) == redraw.end()) redraw.push_back(x);
  };
  // Redrawing a window in full would also cover windows above it, so those are collected too. If A
  // overlaps the area and B lies over A but outside the area, B is drawn again after A. The inner
  // loop also meets A itself, and add drops such repeats.
  for (int i = 0; i < g.count; ++i) {
    WINFO* under = g.slots[i].get();
    if (!under->visible || !Overlap(ExtentOf(under->win), area)) continue;
    add(under);
    Extent e = ExtentOf(under->win);
    for (int j = 0; j < g.count; ++j) {
      WINFO* above = g.slots[j].get();
      if (above->visible && above->z >= under->z && Overlap(ExtentOf(above->win), e)) add(above);
    }
  }
  std::stable_sort(redraw.begin(), redraw.end(), [](const WINFO* a, const WINFO* b) { return a->z < b->z; });
  for (WINFO* x : redraw) {
    touchwin(x->win);
    wnoutrefresh(x->win);
  }
  // This also sends what the caller had only staged, such as the blank area from WinErase.
  doupdate();
}

void WinDrawBorder(WINFO* w) {
  WINFO_CHECK(w);
  switch (w->border) {
    case WB_LINE:
    case WB_BOX:
      // Zeros select curses' default line-drawing characters.
      wborder(w->win, 0, 0, 0, 0, 0, 0, 0, 0);
      break;
    case WB_BLOCK:
      wborder(w->win, ACS_BLOCK, ACS_BLOCK, ACS_BLOCK, ACS_BLOCK, ACS_BLOCK, ACS_BLOCK, ACS_BLOCK, ACS_BLOCK);
      break;
    default:
      break;
  }
}

void WinBlankBorder(WINFO* w) {
  WINFO_CHECK(w);
  BlankBorder(w->win);
}

void WinSetTitle(WINFO* w, const char* text, chtype attr) {
  WINFO_CHECK(w);
  snprintf(w->title, sizeof w->title, "%s", text != nullptr ? text : "");
  // Measured on the stored copy, so the length matches the text after any cut. Nothing is drawn
  // until DrawTitle runs, and a length of 0 makes it do nothing.
  w->title_len = static_cast<int16_t>(strlen(w->title));
  w->title_attr = attr;
}

void WinSetFooter(WINFO* w, const char* text, chtype attr) {
  WINFO_CHECK(w);
  snprintf(w->footer, sizeof w->footer, "%s", text != nullptr ? text : "");
  w->footer_len = static_cast<int16_t>(strlen(w->footer));
  w->footer_attr = attr;
}

void WinTitle(WINFO* w) {
  WINFO_CHECK(w);
  DrawTitle(w, true);
}

void WinFooter(WINFO* w) {
  WINFO_CHECK(w);
  if (w->footer_len <= 0) return;
  int cols = getmaxx(w->win);
  PutText(w->win, getmaxy(w->win) - 1, CenterOffset(w->footer_len, cols), w->footer, w->footer_len,
          w->footer_attr);
}

void WinShowTitle(WINFO* w, int with_attr) {
  WINFO_CHECK(w);
  DrawTitle(w, with_attr != 0);
}

void WinGetGeometry(WINFO* w, int* row, int* col, int* lines, int* cols) {
  WINFO_CHECK(w);
  if (row != nullptr) *row = w->row;
  if (col != nullptr) *col = w->col;
  if (lines != nullptr) *lines = w->lines;
  if (cols != nullptr) *cols = w->cols;
}

void WinSetFill(WINFO* w, chtype ch) {
  WINFO_CHECK(w);
  w->fill = ch;
  // Filling the child instead keeps the frame intact; the fill character is still recorded in w.
  WINFO* target = w->border && w->child != nullptr ? w->child : w;
  FillWindow(target->win, ch);
}

void WinTouch(WINFO* w) {
  WINFO_CHECK(w);
  touchwin(w->win);
}

void WinExtent(WINDOW* win, int* first_row, int* first_col, int* last_row, int* last_col) {
  // A null window yields rows and columns 0 to -1, an empty extent.
  int top = win != nullptr ? getbegy(win) : 0, left = win != nullptr ? getbegx(win) : 0;
  int lines = win != nullptr ? getmaxy(win) : 0, cols = win != nullptr ? getmaxx(win) : 0;
  if (first_row != nullptr) *first_row = top;
  if (first_col != nullptr) *first_col = left;
  if (last_row != nullptr) *last_row = top + lines - 1;
  if (last_col != nullptr) *last_col = left + cols - 1;
}

void WinRowPlain(WINFO* w, int row) { RewriteRow(w, row, A_NORMAL); }

void WinRowStandout(WINFO* w, int row) { RewriteRow(w, row, A_STANDOUT); }

void WinRowClear(WINFO* w, int row) {
  WINFO_CHECK(w);
  int cols = getmaxx(w->win);
  int first = w->border ? 1 : 0, last = w->border ? cols - 2 : cols - 1;
  int y = getcury(w->win), x = getcurx(w->win);
  for (int c = first; c <= last; ++c) mvwaddch(w->win, row, c, ' ');
  wmove(w->win, y, x);
}

void WinSetCurrent(WINFO* w) {
  if (w != nullptr) WINFO_CHECK(w);
  g.current = w;
}

WINFO* WinCurrent(void) { return g.current; }

namespace {

// Declared separately because GCC does not accept the attribute on a definition. The final 0 says
// that the arguments arrive as a va_list, so only the format string is checked.
void PrintAt(int row, int col, chtype attr, const char* format, va_list ap) __attribute__((format(printf, 4, 0)));
void PrintAt(int row, int col, chtype attr, const char* format, va_list ap) {
  if (g.current == nullptr) return;
  WINFO_CHECK(g.current);
  char text[1024];
  vsnprintf(text, sizeof text, format, ap);
  PutText(g.current->win, row, col, text, static_cast<int>(strlen(text)), attr);
  // If the window is visible this also raises it to the top; if hidden, the text waits in the
  // window.
  WinRefresh(g.current);
}

}  // namespace

void WinPrintAt(int row, int col, const char* format, chtype attr, ...) {
  va_list ap;
  va_start(ap, attr);
  PrintAt(row, col, attr, format, ap);
  va_end(ap);
}

void WinPrintAtPlain(int row, int col, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  PrintAt(row, col, A_NORMAL, format, ap);
  va_end(ap);
}

void WinCursorOn(void) {
  curs_set(1);
  g_cursor_on = true;
}

void WinCursorOff(void) {
  curs_set(0);
  g_cursor_on = false;
}

int WinCount(void) { return g.count; }

WINFO* WinAt(int slot) { return slot >= 0 && slot < g.count ? g.slots[slot].get() : nullptr; }

// With INT32_MAX and three windows, the next refresh renumbers them 1 to 3 and hands out 4.
void WinSetZCounter(int32_t next) { g.z_next = next; }
