// The working box: up on the screen while a long operation runs.
#include <cstdarg>
#include <cstdio>

#include "console/ui/dialog_internal.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"

namespace {

WINFO* g_working = nullptr;      // the open working box (one at a time)
int g_working_cursor = ERR;      // the cursor visibility to put back

// Shows the outcome, waits for a key or `seconds`, and closes the box.
int CloseWorking(int status, bool wait_key, int seconds) {
  if (g_working == nullptr) return status;
  WINFO* box = g_working;
  g_working = nullptr;
  if (status != 0) WinSetFooter(box, " Failed!! ", ScreenAttr(ROLE_ERR));
  else WinSetFooter(box, " Success!! ", ScreenAttr(ROLE_MESG));
  WinSetTitle(box, " Done ", ScreenAttr(ROLE_ERR));
  WinDisplay(box);
  if (wait_key) {
    flushinp();
    WinGetch(box);
    flushinp();
  } else {
    napms(seconds > 0 ? seconds * 1000 : 0);
  }
  WinHide(box);
  WinFree(box);
  WinRefreshAll();
  if (g_working_cursor != ERR) curs_set(g_working_cursor);
  g_working_cursor = ERR;
  return status;
}

}  // namespace

void WorkingBox(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = DialogFormat(1024, format, ap);
  va_end(ap);
  if (g_working != nullptr) {
    // Only one working box at a time: the older one goes.
    WinHide(g_working);
    WinFree(g_working);
    g_working = nullptr;
  }
  if (WinBase() == nullptr) return;
  DialogText t = SplitDialogText(text.c_str(), LINES - 4, COLS - 4);
  int width = t.width < 12 ? 12 : t.width;
  if (width > COLS - 4) width = COLS - 4;
  int lines = static_cast<int>(t.lines.size());
  WINFO* box = DialogBox(lines + 4, width + 4);
  if (box == nullptr) return;
  WinSetTitle(box, " Working ... ", A_BLINK);
  for (int i = 0; i < lines; ++i) CenterString(box->win, 2 + i, t.lines[static_cast<size_t>(i)].c_str());
  int previous = curs_set(0);
  if (g_working_cursor == ERR) g_working_cursor = previous;
  flushinp();
  WinDisplay(box);
  g_working = box;
}

int WorkingDone(int status) { return CloseWorking(status, true, 0); }

int WorkingDoneWait(int status, int seconds) { return CloseWorking(status, false, seconds); }
