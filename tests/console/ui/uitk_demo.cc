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

#include "console/ui/keyboard.h"
#include "console/ui/obion.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "runtime/logger.h"
#include "tests/console/ui/dbpage_probe.h"
#include "tests/console/ui/demo_forms.h"
#include "tests/console/ui/demo_menus.h"

namespace {

// Runs one named scenario on the real toolkit and reports what the calls returned. The main
// function reads the options and hands the scenario to Run, which starts the screen, draws a known
// background and branches on the name; the object and display page scenarios go through the object
// manager instead of calling boxes directly. Each Pause is a key the test has to send, and the
// status text before it tells the test that the step is done. Results go through ResultLine to the
// path kept here; while it is empty they are dropped.
std::string g_results;

// Opens, appends and closes for each line, so what was reported stays in the file even if the
// scenario later dies by a signal or a fatal error. Lines already in the file are kept, so each
// run needs a path of its own. A file that cannot be opened loses the line without a message.
void ResultLine(const std::string& line) {
  if (g_results.empty()) return;
  FILE* f = fopen(g_results.c_str(), "a");
  if (f == nullptr) return;
  fprintf(f, "%s\n", line.c_str());
  fclose(f);
}

void Result(const char* name, int value) { ResultLine(std::string(name) + "=" + std::to_string(value)); }

// A key from the standard screen (the scenario's pause between steps).
int Pause() { return ScreenGetKey(stdscr); }

// Tests look for this text on row 0 to see whether the standard screen is visible, cleared or
// redrawn.
void Background() {
  mvwaddstr(stdscr, 0, 0, "BACKGROUND TEXT ON THE STANDARD SCREEN");
  wrefresh(stdscr);
}

// Fills only the inside and leaves the border alone: 8 x 30 gives 6 rows of 28 letters. The window
// is displayed after the filling, so it appears complete. The caller closes it; null means that it
// could not be made.
WINFO* Filled(int row, int col, int lines, int cols, char fill, const char* title) {
  WINFO* w = WinNewTitled(row, col, lines, cols, title, nullptr);
  if (w == nullptr) return nullptr;
  for (int r = 1; r < lines - 1; ++r)
    for (int c = 1; c < cols - 1; ++c) mvwaddch(w->win, r, c, static_cast<chtype>(fill));
  WinDisplay(w);
  return w;
}

// ---- Screen objects: a demo class whose objects are titled windows ------------

// Class initialiser: a window named after the object, placed by its name.
int DemoLoad(OBION* ob, void* /*user*/) {
  // The two places overlap on purpose of the layout: "outer" covers rows 2 to 10 and columns 4 to
  // 47, "inner" rows 7 to 15 and columns 24 to 67. Any other name gets the outer place.
  bool inner = strcmp(ob->name, "inner") == 0;
  WINFO* w = WinNewTitled(inner ? 7 : 2, inner ? 24 : 4, 9, 44, ob->name, nullptr);
  if (w == nullptr) return -1;
  mvwprintw(w->win, 2, 3, "This is the %s screen", ob->name);
  ob->window = w;
  ob->data = w;
  return 0;
}

// Messages: the window class's, and the window goes when the object ends.
int DemoMsg(OBION* ob, void* data, int msg, intptr_t arg, void* ptr) {
  // An object without data has no window to act on.
  if (data == nullptr) return MSG_UNRECOGNIZED;
  WINFO* w = static_cast<WINFO*>(data);
  switch (msg) {
    case M_CANCEL:
    case M_EXIT:
      // Cancel and exit only take the window off the screen; the record lives on until M_DESTROY.
      WinErase(w);
      return MSG_RECEIVED;
    case M_DESTROY:
      // Both fields point to the same window, so both are cleared before the window class handles
      // the message. The local pointer still names the window for that call.
      ob->window = nullptr;
      ob->data = nullptr;
      return WinMsgHandler(ob, w, msg, arg, ptr);
    default:
      return WinMsgHandler(ob, w, msg, arg, ptr);
  }
}

// Keys: Esc cancels the object.
int DemoDriver(OBION* /*ob*/, void* /*data*/, int key) {
  // 27 is the Esc character. Other keys are reported as not handled.
  return key == 27 || key == KEY_CANCEL ? EVENT_CANCELED : EVENT_NOT_HANDLED;
}

// Ends the object that has the key: F7 is "Quit" on the outer screen and "Back" on the inner one.
int QuitKey(OBION*, void*, int) { return EVENT_OB_TERMINATE; }
int TerminateKey(OBION*, void*, int) { return EVENT_APP_TERMINATE; }

// Runs the inner object inside the outer one's key procedure, so the outer screen takes no keys
// until the inner run has returned and its result is written.
int InnerKey(OBION*, void*, int) {
  Result("inner_result", RunObion("inner"));
  return EVENT_HANDLED;
}

int BrokenKey(OBION*, void*, int) {
  RunObion("broken");
  Result("after_broken", 1);  // never: the failure returns to the event loop
  return EVENT_HANDLED;
}

int KeysKey(OBION*, void*, int) {
  // The pointer owns the menu, which is freed when the procedure returns.
  KeymapPtr menu = km_new_menu();
  km_display(menu.get());
  return EVENT_HANDLED;
}

int OuterInit(OBION* ob, void* user) {
  // The window is loaded first; if that fails, no keys are set and the failure is passed on.
  if (ObionClassLoad(ob, user) != 0) return -1;
  set_fkey(KEY_F(2), "F2", "F2-Keys", 2, KeysKey);
  set_fkey(KEY_F(3), "F3", "F3-Inner", 3, InnerKey);
  set_fkey(KEY_F(4), "F4", "F4-Fail", 4, BrokenKey);
  set_fkey(KEY_F(7), "F7", "F7-Quit", 7, QuitKey);
  set_key_proc('t', "t", "t: terminate", 6, 3, TerminateKey);
  return 0;
}

int InnerInit(OBION* ob, void* user) {
  if (ObionClassLoad(ob, user) != 0) return -1;
  set_fkey(KEY_F(7), "F7", "F7-Back", 7, QuitKey);
  // This is only a label without a procedure; the key itself is handled by DemoDriver.
  set_key_label("Esc cancels", 6, 3, A_BOLD);
  return 0;
}

int BrokenInit(OBION* ob, void* user) {
  if (ObionClassLoad(ob, user) != 0) return -1;
  // The initialiser still returns 0: the text set here is what makes the load fail.
  ob->fatal_text = "The broken screen could not be loaded";
  return 0;
}

// Connects the names given to RunObion with their class and initialiser. The class names must
// match those registered in RunObjects, and the entry with empty names closes the table.
const INIT_HANDLER kDemoScreens[] = {
    {"outer", "demo_screen", "plain", OuterInit, nullptr},
    {"inner", "demo_screen", "plain", InnerInit, nullptr},
    {"broken", "demo_screen", "plain", BrokenInit, nullptr},
    {"", "", "", nullptr, nullptr},
};

int RunObjects() {
  // The manager, the class and the table must be in place before RunObion looks up "outer".
  ObionManagerInit();
  Obion("demo_screen", "plain", DemoMsg, DemoDriver, DemoLoad);
  ob_user_tbl = kDemoScreens;
  Result("outer_result", RunObion("outer"));
  StatusPrintf("objects done");
  Pause();
  return 0;
}

// ---- A display page ("items") over a list of "Item NNN" rows ----------------

int RunDbPage(const char* settings) {
  uitest::DbProbeConfigure(settings);
  uitest::DbProbeRegister();
  Result("result", RunObion("items"));
  OBION* ob = ObionFind("items");
  // The object may be gone after the run; the page's values are then left out, but the reload
  // count is still written.
  DISPLAY_PAGE* page = ob != nullptr ? static_cast<DISPLAY_PAGE*>(ob->data) : nullptr;
  if (page != nullptr) {
    Result("first_pos", page->first_pos);
    Result("cur_row", page->cur_row);
    // -1 stands for a page without a list.
    Result("marked", page->list != nullptr ? page->list->marked : -1);
  }
  Result("reloads", uitest::DbProbe().reloads);
  StatusPrintf("dbpage done");
  Pause();
  return 0;
}
}  // namespace

// Outside the unnamed namespace, unlike Result, so that other source files can report results too.
void DemoResult(const char* name, int value) { Result(name, value); }

void DemoResultText(const char* name, const std::string& text) { ResultLine(std::string(name) + "=" + text); }

namespace {

// Returns 0 when the scenario is done, 2 when the screen did not start and 3 for an unknown name.
// A missing argument counts as 0, and so does one that is not a number: "question m" starts with
// answer 0.
int Run(const std::string& scenario, const char* arg) {
  int n = arg != nullptr ? atoi(arg) : 0;
  // Handled before the common start, because the start and restore calls are themselves what is
  // measured here.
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
    // The flag is shared by the boxes, so it is recorded before another box opens.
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
    // Keeps the box in its working state until the test has seen it.
    Pause();
    Result("done", WorkingDone(n));
  } else if (scenario == "workwait") {
    WorkingBox("Checking the network");
    Pause();
    Result("done", WorkingDoneWait(n, 1));
    StatusPrintf("working closed");
    Pause();
  } else if (scenario == "confirm") {
    // Goes in as the preselected button and comes out as the choice; the return value is reported
    // separately.
    int answer = n;
    int r = ConfirmBox(&answer, "Overwrite the partition table?");
    Result("result", r);
    Result("answer", answer);
    Result("cancel", g_win_cancel);
  } else if (scenario == "question") {
    int answer = n;
    // The message has to be collected before the question box opens, since that box shows it.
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
    // Erasing hides the window but keeps its record, which is closed further down.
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
    // Without an argument the command is "true", which exits with 0.
    Result("status", RunShellCommand(arg != nullptr ? arg : "true"));
    StatusPrintf("back from the shell");
    Pause();
  } else if (scenario == "statuswait") {
    StatusMsgWait("Disk %s is %d%% full", "sda", 97);
    StatusPrintf("status wait done");
    Pause();
  } else if (scenario == "wait") {
    StatusPrintf("waiting for a signal");
    // Never leaves the loop: only a signal ends this scenario.
    for (;;) Pause();
  } else if (scenario == "fatal") {
    FatalError("The %s record is damaged", "disk");
  } else if (scenario == "objects") {
    return RunObjects();
  } else if (scenario == "dbpage") {
    return RunDbPage(arg);
  } else if (scenario == "menus") {
    return RunMenus();
  } else if (scenario == "pickone" || scenario == "pickmany" || scenario == "pickdir") {
    return RunPick(scenario, arg);
  } else if (scenario == "prompts") {
    return RunPrompts();
  } else if (scenario == "viewer" || scenario == "help") {
    return RunViewer(scenario, arg);
  } else if (scenario == "inieditor") {
    return RunIniEditor(arg);
  } else if (scenario == "form") {
    return RunForm();
  } else if (scenario == "radio") {
    return RunRadio();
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
  // Set before the options are read, so that -m can override it.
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
  // Without a scenario the program ends before the screen is started and writes no results.
  if (optind >= argc) return 1;
  // Only one argument is used; a shell command with blanks must therefore be quoted.
  const char* arg = optind + 1 < argc ? argv[optind + 1] : nullptr;
  int status = Run(argv[optind], arg);
  // Written last, so this line shows that Run returned; a run ended by a signal does not have it.
  Result("end", status);
  return status;
}
