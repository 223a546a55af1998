// The demo driver's menu, pick-list and prompt scenarios.
#include "tests/console/ui/demo_menus.h"

#include <cstring>
#include <string>
#include <vector>

#include "console/ui/lineedit.h"
#include "console/ui/menu.h"
#include "console/ui/obion.h"
#include "console/ui/pick.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"

namespace {

// A menu row: its item's name goes to the results and the status line.
int Chose(OBION*, void* data, int) {
  // A menu without a current item gives a null item; the result is then written with an empty
  // name.
  ITEM* item = current_item(static_cast<MENU*>(data));
  const char* name = item != nullptr ? item_name(item) : "";
  DemoResultText("chosen", name);
  StatusPrintf("chose %s", name);
  return 0;
}

// The exit row: its pull-down ends, and the bar after it.
int ExitRow(OBION*, void*, int) {
  // The return value ends the pull-down only. The cancel key is queued first, and is left for the
  // bar to read once the pull-down has gone.
  QueueEvent(KEY_CANCEL);
  return EVENT_OB_TERMINATE;
}

// The row with an empty label and no procedure ends the table. The tables are handed on as bare
// pointers, which carry no length, so each needs such a row.
const MENUACTION kTasks[] = {
    {"Show tasks|@Show_tasks", MA_PROC, Chose, "", "List the running tasks"},
    {"Hold a task", MA_PROC, Chose, "", "Hold the current task"},
    {"", 0, nullptr, "", nullptr},
};

// These rows call the same procedure as the task rows but with the refresh action, so a choice is
// reported in the same way for both actions.
const MENUACTION kBackup[] = {
    {"Full backup|@Full", MA_PROC_REFRESH, Chose, "", "Back up every partition"},
    {"Disk image", MA_PROC_REFRESH, Chose, "", "Back up the whole disk"},
    {"", 0, nullptr, "", nullptr},
};

const MENUACTION kAdvanced[] = {
    {"Whole disk", MA_PROC, Chose, "", "Back up the entire disk"},
    {"Partitions", MA_PROC, Chose, "", "Back up partitions one by one"},
    {"", 0, nullptr, "", nullptr},
};

// Rows 03 to 19 have a null description, so moving through the list also passes over rows with
// nothing to describe them.
const MENUACTION kLong[] = {
    {"Row 01", MA_PROC, Chose, "", "Long list row one"},
    {"Row 02", MA_PROC, Chose, "", "Long list row two"},
    {"Row 03", MA_PROC, Chose, "", nullptr},
    {"Row 04", MA_PROC, Chose, "", nullptr},
    {"Row 05", MA_PROC, Chose, "", nullptr},
    {"Row 06", MA_PROC, Chose, "", nullptr},
    {"Row 07", MA_PROC, Chose, "", nullptr},
    {"Row 08", MA_PROC, Chose, "", nullptr},
    {"Row 09", MA_PROC, Chose, "", nullptr},
    {"Row 10", MA_PROC, Chose, "", nullptr},
    {"Row 11", MA_PROC, Chose, "", nullptr},
    {"Row 12", MA_PROC, Chose, "", nullptr},
    {"Row 13", MA_PROC, Chose, "", nullptr},
    {"Row 14", MA_PROC, Chose, "", nullptr},
    {"Row 15", MA_PROC, Chose, "", nullptr},
    {"Row 16", MA_PROC, Chose, "", nullptr},
    {"Row 17", MA_PROC, Chose, "", nullptr},
    {"Row 18", MA_PROC, Chose, "", nullptr},
    {"Row 19", MA_PROC, Chose, "", nullptr},
    {"Row 20", MA_PROC, Chose, "", "Long list row twenty"},
    {"", 0, nullptr, "", nullptr},
};

// A submenu row gives both the table of its rows and the name of its screen; the row that runs a
// screen has the name alone and a null table. The tables named here must be declared above.
const MENUACTION kUtilities[] = {
    {"Advanced...|@Advanced_menu", MA_SUBMENU, kAdvanced, "advanced_menu", "Backup entire disk instead"},
    {"Long list...", MA_SUBMENU, kLong, "long_menu", "Twenty rows in a plain menu"},
    {"Run a screen", MA_RUN_OBION, nullptr, "help_screen", "Opens another screen"},
    {"", 0, nullptr, "", nullptr},
};

const MENUACTION kExit[] = {
    {"Exit|@Exit", MA_PROC, ExitRow, "endpgm", "Exit menu system"},
    {"", 0, nullptr, "", nullptr},
};

// The fourth value of each row must match a name in kMenuScreens, which gives that pull-down its
// class and style.
const MENUACTION kMain[] = {
    {"Tasks|@Tasks", MA_SUBMENU, kTasks, "task_menu", "View current running tasks "},
    {"Backup|@Backup", MA_SUBMENU, kBackup, "backup_menu", "Edit backup profile and then run backup "},
    {"Utilities|@Utilities", MA_SUBMENU, kUtilities, "utilities_menu", "Utilities and settings "},
    {"Exit", MA_SUBMENU, kExit, "exit_menu", "Exit menu sytem"},
    {"", 0, nullptr, "", nullptr},
};

// ---- A stand-in for the help viewer: a window naming its topic ---------------

int HelpLoad(OBION* ob, void* user) {
  // A null topic is shown and reported as "(none)".
  const char* ref = user != nullptr ? static_cast<const char*>(user) : "(none)";
  DemoResultText("help", ref);
  WINFO* w = WinNewTitled(8, 20, 6, 40, "Help", nullptr);
  if (w == nullptr) return -1;
  mvwprintw(w->win, 2, 3, "Help topic: %s", ref);
  // The window is stored twice: ob->window is the screen's window, and ob->data is what HelpMsg
  // receives as its data. Nothing is stored when the window could not be made.
  ob->window = w;
  ob->data = w;
  return 0;
}

int HelpMsg(OBION* ob, void* data, int msg, intptr_t arg, void* ptr) {
  // Without data there is no window to work on, as before HelpLoad has succeeded.
  if (data == nullptr) return MSG_UNRECOGNIZED;
  WINFO* w = static_cast<WINFO*>(data);
  // The window is only erased here. Its pointers stay in the screen, so a later M_DESTROY can
  // still reach it.
  if (msg == M_CANCEL || msg == M_EXIT) {
    WinErase(w);
    return MSG_RECEIVED;
  }
  // The screen forgets the window before WinMsgHandler gets the message; the local w still carries
  // the pointer to it.
  if (msg == M_DESTROY) {
    ob->window = nullptr;
    ob->data = nullptr;
  }
  return WinMsgHandler(ob, w, msg, arg, ptr);
}

int HelpDriver(OBION*, void*, int key) {
  // 27 is the Escape character. Other keys are returned as not handled.
  return key == 27 || key == KEY_CANCEL ? EVENT_CANCELED : EVENT_NOT_HANDLED;
}

int HelpScreenInit(OBION* ob, void*) { return HelpLoad(ob, const_cast<char*>("screen")); }

// Names are tied to classes and styles here. help_screen has an init function of its own, which
// fixes the topic to "screen"; menu_help has none.
const INIT_HANDLER kMenuScreens[] = {
    {"main_menu", "class_menu", "lotus", nullptr, nullptr},
    {"task_menu", "class_menu", "plain", nullptr, nullptr},
    {"backup_menu", "class_menu", "plain", nullptr, nullptr},
    {"utilities_menu", "class_menu", "plain", nullptr, nullptr},
    {"exit_menu", "class_menu", "plain", nullptr, nullptr},
    {"advanced_menu", "class_menu", "pop_up", nullptr, nullptr},
    {"long_menu", "class_menu", "plain", nullptr, nullptr},
    {"help_screen", "class_fshow", "type_help", HelpScreenInit, nullptr},
    {"menu_help", "class_fshow", "type_help", nullptr, nullptr},
    {"", "", "", nullptr, nullptr},
};

std::string Joined(const std::vector<std::string>& list) {
  std::string out;
  // The comma goes in front of an entry once there is text before it: "a" and "b" give "a,b", and
  // an empty list gives an empty string.
  for (const std::string& s : list) out += (out.empty() ? "" : ",") + s;
  return out;
}

}  // namespace

int RunMenus() {
  ObionManagerInit();
  // The help class and the screen table must be in place before the main menu runs, since its rows
  // open screens by name.
  Obion("class_fshow", "type_help", HelpMsg, HelpDriver, HelpLoad);
  ob_user_tbl = kMenuScreens;
  DemoResult("main_result", RunObionWith("main_menu", const_cast<MENUACTION*>(kMain)));
  StatusPrintf("menus done");
  ScreenGetKey(stdscr);
  return 0;
}

int RunPick(const std::string& scenario, const char* arg) {
  ObionManagerInit();
  // Starts at -1, a value no real count can have.
  int count = -1;
  if (scenario == "pickone") {
    std::string chosen = PickOneFromFile(arg);
    DemoResultText("chosen", chosen);
  } else if (scenario == "pickmany") {
    std::vector<std::string> chosen = PickManyFromFile(arg, &count);
    DemoResultText("chosen", Joined(chosen));
    DemoResult("count", count);
  } else if (scenario == "pickdir") {
    std::vector<std::string> chosen = PickFromDir(PICK_MANY, arg, nullptr, "fd", &count);
    DemoResultText("chosen", Joined(chosen));
    DemoResult("count", count);
  } else {
    // An unknown scenario returns at once, without the closing message or the wait for a key.
    return 3;
  }
  StatusPrintf("pick done");
  ScreenGetKey(stdscr);
  return 0;
}

int RunPrompts() {
  char text[32] = "lp -d office";
  PromptString(text, sizeof text, "Enter printer command: ");
  DemoResultText("text", text);
  // g_win_cancel is shared by the prompts, so it is recorded after each one, before the next can
  // change it.
  DemoResult("text_cancel", g_win_cancel);
  int number = 5;
  PromptNumberBox(&number, 1, 10, "Copies to print\nHow many copies:");
  DemoResult("number", number);
  DemoResult("number_cancel", g_win_cancel);
  StatusPrintf("prompts done");
  ScreenGetKey(stdscr);
  return 0;
}
