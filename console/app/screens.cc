// The console's screen table, the form screens' init procedure and the class
// registration.
#include "console/app/screens.h"

#include "console/app/console.h"
#include "console/app/pending.h"
#include "console/ui/dbpage.h"
#include "console/ui/keyboard.h"
#include "console/ui/pick.h"
#include "console/ui/winlib3.h"

namespace {

// Help screens until the file and help viewer joins: help is not shown.
int HelpNotAvailable(OBION* /*ob*/, void* /*reference*/) {
  MessageBox("Help is not available yet.");
  return -1;
}

}  // namespace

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
    // The viewer's MenuHelpInit becomes this row's init procedure when it joins.
    {"menu_help", "class_fshow", "type_help", nullptr, nullptr},
    {"", "", "", nullptr, nullptr},
};

int FormScreenInit(OBION* ob, void* form) {
  int result = ObionClassLoad(ob, form);
  // With the forms class: F1 "F1-Help" (slot 1) runs FormHelpKey, F6
  // "F6-Run" (slot 6) runs FormAcceptKey.
  set_key_trans(6, KEY_F(6));
  return result;
}

void RegisterConsoleClasses(void) {
  // The viewer's stand-in: goes when the viewer registers class_fshow.
  Obion("class_fshow", "type_help", NullHandler, SimEventHandler, HelpNotAvailable);
  // >>> The toolkit classes that are still to come join here, in this order: the file and help viewer
  // >>> (class_fshow, type_fshow) first, the check-box lists (class_checkbox, subclass_none) after
  // >>> class_db, the forms (bulletinB, bb_form) last; then FshowRegister and g_help_file (start-up).
  Obion("class_db", "type_db", DbMsgHandler, DbDriver, DbClassLoad);
  DefineObion("pick_one", "class_selection", "item_pick_one", PickClassLoad, nullptr);
}
