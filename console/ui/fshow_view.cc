// The file viewer's view: measuring the text and making the windows,
// drawing a page, and the keys that page and scroll.
//
// The page table holds the start of every page seen so far and grows with
// the file; a page is laid out from its start (fshow_file.cc), the start of
// its last row being the start of the next page.
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "console/ui/fshow.h"
#include "console/ui/obion.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"

namespace {

int64_t EndOrUnknown(const FDISP* d) { return d->end_offset > 0 ? d->end_offset : FDISP_UNKNOWN; }

int TextRows(const FDISP* d) { return d->text_window != nullptr ? getmaxy(d->text_window->win) : 0; }
int TextCols(const FDISP* d) { return d->text_window != nullptr ? getmaxx(d->text_window->win) : 0; }

// The end of the text for the scroll bar: the end offset, else the file's
// size, else what has been read.
int64_t TextEnd(const FDISP* d) {
  if (d->end_offset > 0) return d->end_offset;
  struct stat st {};
  int fd = d->stream != nullptr ? fileno(d->stream.get()) : -1;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) return st.st_size;
  return d->bottom_offset + 1;
}

void ScrollBar(FDISP* d) {
  if (d->window == nullptr) return;
  int64_t top = d->view_rows.empty() ? d->bottom_offset : d->view_rows.front();
  int64_t current = std::max<int64_t>(top - d->start_offset, 0);
  int64_t total = std::max<int64_t>(TextEnd(d) - d->start_offset, 1);
  int64_t visible = std::max<int64_t>(d->bottom_offset - top, 1);
  // The bar works on ints and takes a percentage of them.
  const int64_t limit = INT_MAX / 100;
  if (total > limit) {
    int64_t factor = total / limit + 1;
    current /= factor;
    total /= factor;
    visible = std::max<int64_t>(visible / factor, 1);
  }
  WinScrollBar(d->window->win, static_cast<int>(current), static_cast<int>(total), static_cast<int>(visible),
               0);
}

// The end of the text was reached at the end of the file: the end offset
// and the last page are known now.
void NoteEnd(FDISP* d, const FshowLayout& layout) {
  if (layout.at_eof && d->end_offset <= 0) {
    d->end_offset = layout.stop;
    d->end_from_eof = true;
  }
}

// The start of the page after the current one, laid out when not known.
// False when the current page reaches the end.
bool KnowNext(FDISP* d) {
  size_t next = static_cast<size_t>(d->cur_page) + 1;
  if (d->pages.size() > next) return true;
  if (d->last_page >= 0 && d->cur_page >= d->last_page) return false;
  int64_t start = d->pages[static_cast<size_t>(d->cur_page)];
  FshowLayout page = FshowLayoutRows(d->stream.get(), start, EndOrUnknown(d), TextRows(d), TextCols(d));
  if (page.reached_end) {
    NoteEnd(d, page);
    d->last_page = d->cur_page;
    return false;
  }
  d->pages.push_back(FshowNextPageStart(page, start));
  return true;
}

// One row more at the bottom: the view scrolls up. A row that is passed
// the page's start, or a whole window of rows, moves the current page on.
void ScrollDown(FDISP* d) {
  const int rows = TextRows(d), cols = TextCols(d);
  FshowLayout next = FshowLayoutRows(d->stream.get(), d->bottom_offset, EndOrUnknown(d), 1, cols);
  if (next.rows.empty()) {
    NoteEnd(d, next);
    d->end_reached = 1;
    beep();
    return;
  }
  WINDOW* w = d->text_window->win;
  if (static_cast<int>(d->view_rows.size()) >= rows) {
    wscrl(w, 1);
    d->view_rows.erase(d->view_rows.begin());
  }
  int at = static_cast<int>(d->view_rows.size());
  wmove(w, at, 0);
  wclrtoeol(w);
  mvwaddnstr(w, at, 0, next.rows.front().c_str(), cols);
  d->view_rows.push_back(next.row_starts.front());
  d->last_line_start = next.row_starts.front();
  d->char_counter = static_cast<uint16_t>(std::min<size_t>(next.rows.front().size(), UINT16_MAX));
  d->bottom_offset = next.stop;
  d->end_reached = next.reached_end ? 1 : 0;
  if (next.reached_end) NoteEnd(d, next);
  ++d->line_counter;

  const int64_t top = d->view_rows.front();
  while (d->pages.size() > static_cast<size_t>(d->cur_page) + 1 &&
         top >= d->pages[static_cast<size_t>(d->cur_page) + 1]) {
    ++d->cur_page;
    d->line_counter = 0;
  }
  if (d->line_counter >= rows && d->pages.size() == static_cast<size_t>(d->cur_page) + 1) {
    d->pages.push_back(top);
    ++d->cur_page;
    d->line_counter = 0;
  }
  d->chars_shown = static_cast<int32_t>(std::min<int64_t>(d->bottom_offset - top, INT32_MAX));
  ScrollBar(d);
  WinRefresh(d->window);
}

}  // namespace

int FshowCreate(FDISP* display) {
  FDISP* d = FDISP_CHECK(display);
  if (d->stream == nullptr) FatalError("FshowCreate: FILE * fp is not open");
  d->pages.assign(1, d->start_offset);
  d->cur_page = 0;
  d->last_page = -1;
  int widest = FshowMeasure(d->stream.get(), d->start_offset, EndOrUnknown(d));

  int lines = d->lines > 0 ? d->lines : 14;
  int row = std::max<int>(d->row, 0), col = std::max<int>(d->col, 0);
  // The window stays above the status line.
  lines = std::min(lines, std::max(LINES - 1, 3));
  if (row + lines > LINES - 1) row = std::max(0, LINES - 1 - lines);
  col = std::min(col, std::max(COLS - 3, 0));
  int cols = d->cols > 0 ? d->cols : widest + 1;
  cols = std::max(3, std::min(cols, COLS - col));
  lines = std::max(lines, 3);

  WINFO* w = WinNew(row, col, lines, cols);
  if (w == nullptr) return -1;
  w->border = WB_BOX;
  scrollok(w->win, TRUE);
  WinSetTitle(w, d->title, A_BOLD);
  WINFO* text = WinNewSub(w, row + 1, col + 1, lines - 2, cols - 2);
  if (text == nullptr) {
    WinFree(w);
    return -1;
  }
  wbkgd(text->win, ScreenAttr(ROLE_HIGHLIGHT) | ' ');
  scrollok(text->win, TRUE);
  d->window = w;
  d->text_window = text;
  d->row = static_cast<int16_t>(row);
  d->col = static_cast<int16_t>(col);
  d->lines = static_cast<int16_t>(lines);
  d->cols = static_cast<int16_t>(cols);
  d->state = FDISP_WINDOWS;
  return 0;
}

int FshowPage(FDISP* display) {
  FDISP* d = FDISP_CHECK(display);
  if (d->state != FDISP_WINDOWS && FshowCreate(d) != 0) return -1;
  if (d->cur_page < 0) d->cur_page = 0;
  if (static_cast<size_t>(d->cur_page) >= d->pages.size())
    d->cur_page = static_cast<int32_t>(d->pages.size()) - 1;
  const int64_t start = d->pages[static_cast<size_t>(d->cur_page)];
  const int rows = TextRows(d), cols = TextCols(d);
  FshowLayout page = FshowLayoutRows(d->stream.get(), start, EndOrUnknown(d), rows, cols);

  WINDOW* w = d->text_window->win;
  werase(w);
  for (size_t r = 0; r < page.rows.size(); ++r)
    mvwaddnstr(w, static_cast<int>(r), 0, page.rows[r].c_str(), cols);
  d->view_rows = page.row_starts;
  d->bottom_offset = page.stop;
  d->last_line_start = page.row_starts.empty() ? start : page.row_starts.back();
  d->chars_shown = static_cast<int32_t>(std::min<int64_t>(page.stop - start, INT32_MAX));
  d->line_counter = 0;
  d->char_counter = 0;
  d->end_reached = page.reached_end ? 1 : 0;
  if (page.reached_end) {
    NoteEnd(d, page);
    d->last_page = d->cur_page;
    d->pages.resize(static_cast<size_t>(d->cur_page) + 1);
  } else if (d->pages.size() == static_cast<size_t>(d->cur_page) + 1) {
    d->pages.push_back(FshowNextPageStart(page, start));
  }
  WinDisplay(d->window);
  ScrollBar(d);
  WinRefresh(d->window);
  return 0;
}

int FshowDriver(OBION* ob, void* data, int key) {
  OBION_CHECK(ob);
  FDISP* d = FDISP_CHECK(static_cast<FDISP*>(data));
  switch (key) {
    case KEY_F(3):
    case KEY_NPAGE:
      if (d->end_reached || d->text_window == nullptr || !KnowNext(d)) {
        beep();
      } else {
        ++d->cur_page;
        FshowPage(d);
      }
      return EVENT_HANDLED;
    case KEY_F(4):
    case KEY_PPAGE:
      if (d->cur_page > 0) --d->cur_page;
      FshowPage(d);
      return EVENT_HANDLED;
    case KEY_DOWN:
      if (d->end_reached || d->text_window == nullptr)
        beep();
      else
        ScrollDown(d);
      return EVENT_HANDLED;
    case KEY_HOME:
      d->cur_page = 0;
      FshowPage(d);
      return EVENT_HANDLED;
    case KEY_F(7):
    case KEY_CANCEL:
      return EVENT_CANCELED;
    case KEY_TIMEOUT:
      StatusPrintf(" timeout after %d seconds", ob->key_timeout / 10);
      if (d->end_from_eof) {
        // The file may have grown: its end is looked for again.
        d->end_offset = 0;
        d->end_from_eof = false;
        d->last_page = -1;
      }
      FshowPage(d);
      return EVENT_HANDLED;
    case ERR:
      StatusMsgWait("keyboard error");
      return EVENT_HANDLED;
    default:
      beep();
      StatusPrintf("Use Arrow Keys, PAGE_UP(^u), PAGE DOWN(^d)");
      return EVENT_NOT_HANDLED;
  }
}
