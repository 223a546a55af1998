// Test driver of the console toolkit: one screen scenario per run, for
// screen tests through tmux. Usage:
//
//   uitk_demo [-o RESULTS] [-l LOG] [-m LINE_MODE] SCENARIO [ARG]
//
// Results ("name=value" lines) are written to RESULTS at the end of the
// scenario; the log (level 5) goes to LOG. The line mode defaults to 1
// (ASCII borders), so captures are the same on every terminal.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "runtime/logger.h"

namespace {

std::string g_results;

void Result(const char* name, int value) {
  if (g_results.empty()) return;
  FILE* f = fopen(g_results.c_str(), "a");
  if (f == nullptr) return;
  fprintf(f, "%s=%d\n", name, value);
  fclose(f);
}

// A key from the standard screen (the scenario's pause between steps).
int Pause() { return ScreenGetKey(stdscr); }

void Background() {
  mvwaddstr(stdscr, 0, 0, "BACKGROUND TEXT ON THE STANDARD SCREEN");
  wrefresh(stdscr);
}

WINFO* Filled(int row, int col, int lines, int cols, char fill, const char* title) {
  WINFO* w = WinNewTitled(row, col, lines, cols, title, nullptr);
  if (w == nullptr) return nullptr;
  for (int r = 1; r < lines - 1; ++r)
    for (int c = 1; c < cols - 1; ++c) mvwaddch(w->win, r, c, static_cast<chtype>(fill));
  WinDisplay(w);
  return w;
}

int Run(const std::string& scenario, const char* arg) {
  int n = arg != nullptr ? atoi(arg) : 0;
  if (scenario == "restore") {
    if (ScreenInit() != 0) return 2;
    Background();
    Result("second_init", ScreenInit());
    Result("restore", ScreenRestore());
    Result("restore_again", ScreenRestore());
    return 0;
  }
  if (ScreenInit() != 0) return 2;
  WinInitBase();
  Background();
  if (scenario == "message") {
    MessageBox("@Left line from column two\n\tTabbed line\nCentred line");
    Result("cancel", g_win_cancel);
    StatusPrintf("message closed");
    Pause();
  } else if (scenario == "error") {
    ErrorBox("The disk %s is full", "sda");
    Result("cancel", g_win_cancel);
  } else if (scenario == "warning") {
    WarningBox("The tape is %d%% used", 95);
    Result("cancel", g_win_cancel);
  } else if (scenario == "working") {
    WorkingBox("Copying the boot records\nplease wait");
    Pause();
    Result("done", WorkingDone(n));
  } else if (scenario == "workwait") {
    WorkingBox("Checking the network");
    Pause();
    Result("done", WorkingDoneWait(n, 1));
    StatusPrintf("working closed");
    Pause();
  } else if (scenario == "confirm") {
    int answer = n;
    int r = ConfirmBox(&answer, "Overwrite the partition table?");
    Result("result", r);
    Result("answer", answer);
    Result("cancel", g_win_cancel);
  } else if (scenario == "question") {
    int answer = n;
    if (arg != nullptr && strchr(arg, 'm') != nullptr) MsgAppend("Two disks were found.");
    int r = QuestionBox(&answer, "Restore the master boot record?");
    Result("result", r);
    Result("answer", answer);
    Result("cancel", g_win_cancel);
  } else if (scenario == "stack") {
    WINFO* a = Filled(3, 5, 8, 30, 'a', "Lower");
    WINFO* b = Filled(6, 20, 8, 30, 'b', "Middle");
    WINFO* c = Filled(9, 35, 8, 30, 'c', "Upper");
    StatusPrintf("three windows");
    Pause();
    WinErase(b);
    StatusPrintf("middle erased");
    Pause();
    WinRefresh(a);
    StatusPrintf("lower raised");
    Pause();
    WinClose(c);
    WinClose(b);
    WinClose(a);
  } else if (scenario == "shell") {
    StatusPrintf("before the shell");
    Result("status", RunShellCommand(arg != nullptr ? arg : "true"));
    StatusPrintf("back from the shell");
    Pause();
  } else if (scenario == "statuswait") {
    StatusMsgWait("Disk %s is %d%% full", "sda", 97);
    StatusPrintf("status wait done");
    Pause();
  } else if (scenario == "wait") {
    StatusPrintf("waiting for a signal");
    for (;;) Pause();
  } else if (scenario == "fatal") {
    FatalError("The %s record is damaged", "disk");
  } else if (scenario == "timeout") {
    StatusPrintf("timed read");
    Result("key", WinGetchTimeout(WinBase(), n));
  } else {
    return 3;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  log_level = 200;  // no log unless asked for
  ScreenSetLineMode(1);
  int opt;
  while ((opt = getopt(argc, argv, "o:l:m:")) != -1) {
    switch (opt) {
      case 'o':
        g_results = optarg;
        break;
      case 'l':
        log_level = 5;
        OpenLog(optarg);
        break;
      case 'm':
        ScreenSetLineMode(atoi(optarg));
        break;
      default:
        return 1;
    }
  }
  if (optind >= argc) return 1;
  const char* arg = optind + 1 < argc ? argv[optind + 1] : nullptr;
  int status = Run(argv[optind], arg);
  Result("end", status);
  return status;
}
