// What the dialog boxes share; not for other layers.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "console/ui/uicurses.h"
#include "console/ui/winlib3.h"

// A dialog text cut into lines.
struct DialogText {
  std::vector<std::string> lines;
  int width = 0;  // the longest line, a tab counting as 5 columns
};

// Cuts the text at line breaks (newline, carriage return, or the two
// together) into at most max_lines lines (never more than 24); a break at the
// very end adds no empty line. The width is capped at max_width.
DialogText SplitDialogText(const char* text, int max_lines, int max_width);

// The text formatted into `size` bytes (longer texts are cut).
std::string DialogFormat(size_t size, const char* format, va_list ap) __attribute__((format(printf, 2, 0)));

// Makes a box of lines x cols centred on the screen in the dialogs' border
// style; NULL (logged) when it cannot be made.
WINFO* DialogBox(int lines, int cols);

// Text at (row, col) of a box, cut so that it stays inside the border.
void DialogPut(WINFO* box, int row, int col, const std::string& text, chtype attr);

// Shows or hides the cursor for a scope and puts its visibility back.
class CursorAs {
 public:
  explicit CursorAs(int visibility) : previous_(curs_set(visibility)) {}
  ~CursorAs() {
    if (previous_ != ERR) curs_set(previous_);
  }
  CursorAs(const CursorAs&) = delete;
  CursorAs& operator=(const CursorAs&) = delete;

 private:
  int previous_;
};

// Hides the cursor for a scope.
class CursorHidden : public CursorAs {
 public:
  CursorHidden() : CursorAs(0) {}
};

// True for the keys that cancel a dialog: Esc and the cancel key.
inline bool IsCancelKey(int key) { return key == 27 || key == KEY_CANCEL; }

// The collected-message buffer (MsgAppend), and emptying it.
const std::string& DialogMessages();
void DialogMessagesClear();
