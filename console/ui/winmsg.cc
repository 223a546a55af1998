// The message handler of the window class.
#include <cstdio>

#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "runtime/fd.h"
#include "runtime/logger.h"

namespace {

// Lets the user move the window with the arrow keys until the select or
// cancel key; the window stays on the screen.
void MoveInteractively(WINFO* w) {
  wborder(w->win, 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x');
  WinRefresh(w);
  for (;;) {
    int key = WinGetch(w);
    if (key == ERR || key == KEY_CANCEL || key == KEY_SELECT) break;
    int row = w->row, col = w->col;
    if (key == KEY_UP && row > 0) --row;
    else if (key == KEY_LEFT && col > 0) --col;
    else if (key == KEY_DOWN && row + w->lines < LINES) ++row;
    else if (key == KEY_RIGHT && col + w->cols < COLS) ++col;
    else continue;
    WinMoveTo(w, row, col);
    WinRefresh(w);
  }
  WinDrawBorder(w);
  WinRefreshAll();
}

int SaveWindow(WINFO* w) {
  if (w->path.empty()) return MSG_FAILED;
  FilePtr file = OpenFileStream(w->path.c_str(), "w");
  if (file == nullptr || putwin(w->win, file.get()) == ERR) return MSG_FAILED;
  if (fclose(file.release()) != 0) return MSG_FAILED;
  return MSG_RECEIVED;
}

int LoadWindow(WINFO* w) {
  if (w->path.empty()) return MSG_FAILED;
  FilePtr file(fopen(w->path.c_str(), "r"));
  if (file == nullptr) return MSG_FAILED;
  WINDOW* loaded = getwin(file.get());
  if (loaded == nullptr) return MSG_FAILED;
  // This curses writes a window's background in a form it cannot read back
  // (it returns as colour pair 255); the window keeps its own background.
  wbkgdset(loaded, getbkgd(w->win));
  if (delwin(w->win) == ERR) FatalError("delwin failed - consider invalid window");
  w->win = loaded;
  keypad(loaded, TRUE);
  w->row = static_cast<int16_t>(getbegy(loaded));
  w->col = static_cast<int16_t>(getbegx(loaded));
  w->lines = static_cast<int16_t>(getmaxy(loaded));
  w->cols = static_cast<int16_t>(getmaxx(loaded));
  return MSG_RECEIVED;
}

}  // namespace

int WinMsgHandler(OBION* /*ob*/, void* data, int msg, intptr_t arg, void* /*ptr*/) {
  if (msg < M_INIT || msg > 670) return MSG_RECEIVED;
  if (data == nullptr) return MSG_FAILED;
  WINFO* w = WINFO_CHECK(static_cast<WINFO*>(data));
  switch (msg) {
    case M_DESTROY:
    case M_CLOSE:
      WinHide(w);
      WinFree(w);
      WinRefreshAll();
      return MSG_RECEIVED;
    case M_DISPLAY:
      WinDisplay(w);
      return MSG_RECEIVED;
    case M_ERASE:
      WinErase(w);
      return MSG_RECEIVED;
    case M_OPEN:
    case M_REFRESH:
    case 670:
      WinRefresh(w);
      return MSG_RECEIVED;
    case M_IN_FOCUS:
      WinShowTitle(w, 1);
      w->visible = 1;
      WinRefresh(w);
      return MSG_RECEIVED;
    case M_OUT_FOCUS:
      if (w->visible) WinShowTitle(w, 0);
      return MSG_RECEIVED;
    case M_CANCEL:
    case M_EXIT:
      w->visible = 0;
      if (w->child != nullptr) w->child->visible = 0;
      return MSG_RECEIVED;
    case 646:
    case 669:
      return MSG_RECEIVED;
    case M_SAVE_TO_FILE:
    case M_LOAD_FR_FILE:
      // The argument, when given, is the file's path.
      if (arg != 0) w->path = reinterpret_cast<const char*>(arg);
      return msg == M_SAVE_TO_FILE ? SaveWindow(w) : LoadWindow(w);
    case M_RESIZE:
    case M_MOVE:
    case M_SELECT:
      MoveInteractively(w);
      return MSG_RECEIVED;
    default:
      return MSG_UNRECOGNIZED;
  }
}

void WinTakeDown(OBION* ob, WINFO* w, int msg) {
  if (w != nullptr) {
    WinBlankBorder(w);
    WinMsgHandler(ob, w, msg, 0, nullptr);
  }
  WinRefreshAll();
}
