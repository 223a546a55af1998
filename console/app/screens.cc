// The console's screen table, the form screens' init procedure and the class
// registration.
#include "console/app/screens.h"

#include "console/app/console.h"
#include "console/app/stats_screen.h"
#include "console/app/task_monitor.h"
#include "console/ui/checkbox.h"
#include "console/ui/dbpage.h"
#include "console/ui/form.h"
#include "console/ui/fshow.h"
#include "console/ui/keyboard.h"
#include "console/ui/pick.h"
#include "console/ui/winlib3.h"

// Maps screen names such as "main_menu" to a class, a subclass and an optional init procedure, so
// that a screen can be run by its name alone. RunConsole points the object manager at this table
// and then calls RegisterConsoleClasses, both before it runs "main_menu". The plain form rows
// share FormScreenInit, while "stats_disp" has an init procedure of its own because it also polls
// on a time-out. The row of empty strings ends the table, so new screens go above it.
const INIT_HANDLER console_screens[] = {
    {"main_menu", "class_menu", "lotus", MainMenuInit, nullptr},
    {"stats_disp", "bulletinB", "bb_form", StatsDispInit, nullptr},
    {"utilities_menu", "class_menu", "plain", nullptr, nullptr},
    {"advanced_menu", "class_menu", "pop_up", nullptr, nullptr},
    {"disk_util", "class_menu", "pop_up", nullptr, nullptr},
    {"logs_menu", "class_menu", "pop_up", nullptr, nullptr},
    {"troubleshooting_menu", "class_menu", "pop_up", nullptr, nullptr},
    {"task_menu", "class_menu", "plain", nullptr, nullptr},
    {"restore_menu", "class_menu", "plain", nullptr, nullptr},
    {"backup_menu", "class_menu", "plain", nullptr, nullptr},
    {"view_logs", "class_menu", "pop_up", nullptr, nullptr},
    {"pulldown", "class_menu", "pull_down", nullptr, nullptr},
    {"help_menu", "class_menu", "plain", nullptr, nullptr},
    {"exit_menu", "class_menu", "plain", nullptr, nullptr},
    {"Dorvix", "class_db", "subclass_none", TaskMonitorInit, nullptr},
    {"zoradevav_form", "bulletinB", "bb_form", FormScreenInit, nullptr},
    {"interface_form", "bulletinB", "bb_form", FormScreenInit, nullptr},
    {"restoreall_form", "bulletinB", "bb_form", FormScreenInit, nullptr},
    {"restoreembr_form", "bulletinB", "bb_form", FormScreenInit, nullptr},
    {"restorembr_form", "bulletinB", "bb_form", FormScreenInit, nullptr},
    {"restoresel_form", "bulletinB", "bb_form", FormScreenInit, nullptr},
    {"change_ipsettings_form", "bulletinB", "bb_form", FormScreenInit, nullptr},
    {"menu_help", "class_fshow", "type_help", MenuHelpInit, nullptr},
    {"", "", "", nullptr, nullptr},
};

int FormScreenInit(OBION* ob, void* form) {
  // The class load comes first: on a non-zero result no key is set and the caller gets that
  // result.
  int result = ObionClassLoad(ob, form);
  if (result != 0) return result;
  set_fkey(KEY_F(1), "F1", "F1-Help", 1, FormHelpKey);
  set_fkey(KEY_F(6), "F6", "F6-Run", 6, FormAcceptKey);
  // Must name the same key that the line above binds to FormAcceptKey, or Ctrl-F would accept
  // nothing.
  set_key_trans(6, KEY_F(6));
  return result;
}

// Each Obion call ties a class and subclass name to a message handler, a driver and a class load
// procedure. The names must match the strings of the screen table exactly, as "bulletinB" and
// "bb_form" do for the form rows.
void RegisterConsoleClasses(void) {
  Obion("class_fshow", "type_fshow", FshowMsgHandler, FshowDriver, FshowClassLoad);
  Obion("class_db", "type_db", DbMsgHandler, DbDriver, DbClassLoad);
  Obion("class_checkbox", "subclass_none", CheckboxMsgHandler, CheckboxDriver, CheckboxClassLoad);
  Obion("bulletinB", "bb_form", FormMsg, FormDriver, FormClassLoad);
  // This defines a named object, not a class: the arguments have the shape of a row of
  // console_screens.
  DefineObion("pick_one", "class_selection", "item_pick_one", PickClassLoad, nullptr);
}
