// Pick lists: the settings of the next list and the list's geometry.
#include <algorithm>

#include "console/ui/pick.h"
#include "console/ui/pick_internal.h"
#include "runtime/filter.h"

namespace {

// Keeps the options for the next pick list in one Settings object, which the setters change in
// place and PickReset returns to defaults. The pause unit is held apart, so a reset leaves it
// alone. PickSetDelimiter also publishes a pointer into the stored text, so the two must change
// together. The geometry functions at the end use none of this state and work from their arguments
// alone.
int g_pause_unit = 1000;

}  // namespace

namespace pick_internal {

Settings& Next() {
  static Settings settings;
  return settings;
}

int PauseUnit() { return g_pause_unit; }

}  // namespace pick_internal

using pick_internal::Next;

void PickSetPauseUnit(int ms) { g_pause_unit = ms < 0 ? 0 : ms; }

void PickReset(void) {
  Next() = pick_internal::Settings{};
  // The pointer may refer to the delimiter text that the assignment has just replaced, so it must
  // not outlive it.
  t_delimiter = nullptr;
}

void PickSetTitle(const char* title) {
  Next().title = title != nullptr ? title : "";
  Next().has_title = title != nullptr;
}

void PickSetHeading(const char* heading) {
  Next().heading = heading != nullptr ? heading : "";
  Next().has_heading = heading != nullptr;
}

void PickSetPosition(int row, int col) {
  Next().row = row;
  Next().col = col;
}

void PickCenter(int on) { Next().centre = on != 0; }

// A null prompt keeps the earlier one, unlike a null title or heading, which clears the stored
// text.
void PickSetPrompts(const char* first, const char* second) {
  if (first != nullptr) {
    Next().prompt1 = first;
    Next().has_prompt1 = true;
  }
  if (second != nullptr) {
    Next().prompt2 = second;
    Next().has_prompt2 = true;
  }
}

void PickSetLook(int on, int off, chtype fore, const char* mark) {
  if (on != 0) Next().look_on = on;
  if (off != 0) Next().look_off = off;
  if (fore != 0) Next().fore = fore;
  if (mark != nullptr && *mark != '\0') Next().mark = mark;
}

void PickSetColumns(int columns) { Next().columns = columns; }

void PickSetSort(int on) { Next().sort = on != 0 ? 1 : 0; }

void PickSetCurrent(int index) { Next().current = index; }

void PickSetResultFilter(const char* filter) {
  Next().result_filter = filter != nullptr ? filter : "";
  Next().has_result_filter = filter != nullptr && *filter != '\0';
}

void PickSetReader(PickReader reader) {
  if (reader != nullptr) Next().reader = reader;
}

void PickSetDelimiter(const char* delimiters) {
  if (delimiters == nullptr) {
    Next().delimiters.clear();
    t_delimiter = nullptr;
    return;
  }
  Next().delimiters = delimiters;
  t_delimiter = Next().delimiters.c_str();
}

int PickCenterOffset(int start, int available, int size) {
  return std::max(0, start + (available - size) / 2);
}

PickLayout PickGeometry(int lines, int cols, int row, int col, int count, int item_width, int mark_len,
                        int columns_setting, bool centre) {
  if (row < 0) row = 5;
  if (col < 0) col = 5;
  PickLayout out{row, col, 0, 1};
  int rows = lines - row - 7;
  // A list with fewer than 3 rows gives up spacing, then moves up. With 12 lines and row 5, 12-5-7
  // is 0 and 12-5-5 is 2, so it starts at row 3 with 12-5-3 = 4 rows.
  if (rows < 3) {
    rows = lines - row - 5;
    if (rows < 3 && row > 0) {
      if (row == 1) {
        rows = lines - row - 4;
        out.row = 0;
      } else {
        rows = lines - row - 3;
        out.row = row - 2;
      }
    }
  }
  out.rows = std::max(rows, 1);
  if (columns_setting > 0) {
    out.columns = columns_setting;
  } else {
    // With 80 columns, col 5, a mark of 1 and items of 10, 73 / 12 gives 6 columns. The divisor
    // must not be 0.
    out.columns = std::max(1, (cols - 2 - col) / (mark_len + 1 + item_width));
    if (count <= out.rows) out.columns = 1;
  }
  if (centre) out.col = std::max(0, (cols - (mark_len + 2 + item_width) * out.columns) / 2);
  return out;
}
