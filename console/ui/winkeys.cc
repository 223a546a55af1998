// Key reads from a window, with and without a time-out.
#include <time.h>

#include "console/term/term.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "runtime/logger.h"

namespace {

// VTIME holds one byte: one terminal read waits at most 25.5 seconds, so a
// longer time-out is made of several reads.
int g_chunk = 255;

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

void WinSetTimeoutChunk(int tenths) { g_chunk = tenths < 1 ? 1 : (tenths > 255 ? 255 : tenths); }

int WinGetch(WINFO* w) {
  WINFO_CHECK(w);
  WinRefresh(w);
  return ScreenGetKey(w->win);
}

int WinGetchTimeout(WINFO* w, int tenths) {
  WINFO_CHECK(w);
  WinRefresh(w);
  if (tenths <= 0) return ScreenGetKey(w->win);
  int fd = ScreenInputFd();
  if (fd < 0) {
    // No terminal to wait on: only a key from the key source can come.
    int key = ScreenGetKey(w->win);
    return key == ERR ? KEY_TIMEOUT : key;
  }
  int vmin = 1, vtime = 0;
  if (GetTermVminVtime(fd, &vmin, &vtime) != 0) {
    log_printf(1, "WinGetchTimeout: getvmin failed\n");
    vmin = 1;
    vtime = 0;
  }
  int key = ERR;
  int64_t end = NowMs() + int64_t{tenths} * 100;
  for (int64_t left = end - NowMs(); left > 0 && key == ERR; left = end - NowMs()) {
    int64_t wait = (left + 99) / 100;  // tenths, rounded up
    SetTermVminVtime(fd, 0, static_cast<int>(wait < g_chunk ? wait : g_chunk));
    key = ScreenGetKey(w->win);
  }
  SetTermVminVtime(fd, vmin, vtime);
  return key == ERR ? KEY_TIMEOUT : key;
}
