// Form fields: drawing the label (with its dotted leader) and the input.
#include <algorithm>
#include <string>

#include "console/ui/field_internal.h"
#include "console/ui/winlib3.h"

using namespace field_internal;

namespace {

// Paints a field's label, dotted leader and input area into its window, and blanks them again.
// Positions are window cells: LeaderCells measures the gap between label and input, while
// TextWidth, TextColumn and PickExtra divide the input area between text and picker marks. A field
// without a window is skipped. FieldDrawLabel, FieldDrawInput and Erase leave the refresh to their
// callers; Redraw does both.
WINDOW* Win(const FIELD* f) { return f->window != nullptr ? f->window->win : nullptr; }

// The leader's cells: from the end of the label to the cell before the
// input. Their count, and where they begin; 0 when there is no leader.
int LeaderCells(const FIELD* f, int* from) {
  *from = f->label_col + f->label_len;
  // The start is set even when there is no leader, because Erase uses it to know where the label
  // ends.
  if (!(f->flags & FF_LEADER) || f->label_row != f->input_row) return 0;
  return std::max(f->input_col - *from, 0);
}

}  // namespace

void FieldDrawLabel(FIELD* field, chtype attr) {
  FIELD* f = FIELD_CHECK(field);
  WINDOW* w = Win(f);
  if (w == nullptr) return;
  wattron(w, static_cast<int>(attr));
  mvwaddnstr(w, f->label_row, f->label_col, f->label, f->label_len);
  int from = 0;
  int gap = LeaderCells(f, &from);
  // One blank cell stays before the input; ':' ends the leader.
  if (gap > 2) {
    // With the label ending before column 7 and the input at 12, the gap is 5: dots go in columns
    // 7 to 9, the colon in 10, and 11 stays blank. A gap of 2 has room for the colon only, and a
    // smaller one stays empty.
    for (int c = from; c < f->input_col - 2; ++c) mvwaddch(w, f->label_row, c, '.');
    mvwaddch(w, f->label_row, f->input_col - 2, ':');
  } else if (gap == 2) {
    mvwaddch(w, f->label_row, from, ':');
  }
  wattroff(w, static_cast<int>(attr));
}

void FieldDrawInput(FIELD* field, chtype attr) {
  FIELD* f = FIELD_CHECK(field);
  WINDOW* w = Win(f);
  if (w == nullptr) return;
  const int width = TextWidth(f);
  const int area = width + PickExtra(f);
  const bool editing = (f->state & FS_EDITING) != 0;
  const int row = f->input_row, col = f->input_col;
  if (editing) {
    wattron(w, static_cast<int>(attr));
    // The whole area is painted first, so characters left from a longer value disappear before the
    // text is written over it.
    for (int i = 0; i < area; ++i) mvwaddch(w, row, col + i, static_cast<chtype>(f->fill & 0xff));
    wattroff(w, static_cast<int>(attr));
    if (f->flags & FF_PICK_MANY) {
      wattron(w, static_cast<int>(COLOR_PAIR(2)));
      mvwaddstr(w, row, col + area - 3, "[v]");
      wattroff(w, static_cast<int>(COLOR_PAIR(2)));
    }
  } else {
    for (int i = 0; i < area; ++i) mvwaddch(w, row, col + i, ' ');
  }

  const GETCHARS* g = f->getchars.get();
  // The scroll offset belongs to typed text. While the default is showing, it is drawn from its
  // first character.
  int scroll = g != nullptr && g->text_len > 0 ? g->scroll : 0;
  std::string value = ShownValue(f);
  std::string shown =
      static_cast<size_t>(scroll) < value.size() ? value.substr(static_cast<size_t>(scroll)) : "";
  int n = std::min(static_cast<int>(shown.size()), width);
  int start = TextColumn(f);
  // Justification applies only when the field is not being edited, since the cursor below is
  // counted from the left edge. For 4 characters in a width of 10, centring adds 3 cells and right
  // justification adds 6.
  if (!editing && f->justify == FJ_CENTRE)
    start += std::max(0, (width - n) / 2);
  else if (!editing && f->justify == FJ_RIGHT)
    start += width - n;
  if (f->flags & FF_SHOWN) {
    wattron(w, static_cast<int>(attr));
    if (f->flags & FF_ECHO) {
      if ((f->flags & FF_PICK_ONE) && editing) {
        chtype bracket = A_BOLD | static_cast<chtype>(COLOR_PAIR(2));
        mvwaddch(w, row, col, '[' | bracket);
        mvwaddch(w, row, col + area - 1, ']' | bracket);
      }
      mvwaddnstr(w, row, start, shown.c_str(), n);
    } else {
      // Without echo, each visible character becomes an asterisk, so the length can be seen but
      // not the value.
      for (int i = 0; i < n; ++i) mvwaddch(w, row, start + i, '*');
    }
    wattroff(w, static_cast<int>(attr));
  }
  // The cursor is an index into the text, so the scroll offset is taken off to get a column. The
  // move comes last because the drawing above leaves the window's cursor elsewhere; the clamp
  // keeps it in the text cells.
  int cursor = g != nullptr ? g->cursor - g->scroll : 0;
  wmove(w, row, TextColumn(f) + std::clamp(cursor, 0, std::max(width - 1, 0)));
}

namespace field_internal {

void Redraw(FIELD* f) {
  bool focused = (f->state & FS_FOCUS) != 0;
  FieldDrawInput(f, focused ? f->focus_attr : f->input_attr);
  if (f->window != nullptr) WinRefresh(f->window);
}

// Label, leader and input area blanked.
void Erase(FIELD* f) {
  WINDOW* w = Win(f);
  if (w == nullptr) return;
  int from = 0;
  int gap = LeaderCells(f, &from);
  // Covers the label and the gap up to the input. On different rows the gap is 0 and only the
  // label is blanked.
  for (int c = f->label_col; c < from + gap; ++c) mvwaddch(w, f->label_row, c, ' ');
  int area = TextWidth(f) + PickExtra(f);
  for (int i = 0; i < area; ++i) mvwaddch(w, f->input_row, f->input_col + i, ' ');
}

}  // namespace field_internal
