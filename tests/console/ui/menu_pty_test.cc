// Menus on a pseudo-terminal: performing rows of every action type, the
// help key, movement and its hints, pull-down side keys, the scroll bar,
// and the messages that post, erase and free a menu.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/ui/menu.h"
#include "console/ui/obion.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"
#include "tests/console/ui/obion_probe.h"
#include "tests/console/ui/pty_screen.h"

namespace {

using uitest::Probe;
using uitest::PtyScreen;
using uitest::Record;
using uitest::ScriptKeys;
using Lines = std::vector<std::string>;

// A row procedure: records its row and whether its menu is current.
int RowProc(OBION* ob, void* data, int key) {
  // The menu hands itself over as the data argument, so the row is found through its current item.
  // A log entry reads like "tools row Plain row key 13 current".
  MENU* menu = static_cast<MENU*>(data);
  Record(std::string(ob->name) + " row " + item_name(current_item(menu)) + " key " + std::to_string(key) +
         (MenuCurrent() == menu ? " current" : " not current"));
  return 0;
}

const MENUACTION kSub[] = {
    {"Inner row", MA_PROC, RowProc, "", "The row of the sub-menu"},
    {"", 0, nullptr, "", nullptr},
};

// The meaning of the third column depends on the action: a procedure for the MA_PROC types, the
// table of the sub-menu for MA_SUBMENU, and null for MA_RUN_OBION, which finds its screen by the
// name in the fourth. The text after the bar in a label is the help reference and is not part of
// the item's name. A row with an empty label ends the table.
const MENUACTION kTools[] = {
    {"Refresh row", MA_PROC_REFRESH, RowProc, "", "Runs and redraws"},
    {"Plain row", MA_PROC, RowProc, "", "Runs"},
    {"Sub menu|@Sub", MA_SUBMENU, kSub, "sub_menu", "Opens the sub-menu"},
    {"Run screen", MA_RUN_OBION, nullptr, "outer", nullptr},
    {"", 0, nullptr, "", nullptr},
};

const MENUACTION kBar[] = {
    {"Left", MA_SUBMENU, kSub, "left_menu", "Left pull-down"},
    {"Right", MA_SUBMENU, kTools, "right_menu", "Right pull-down"},
    {"", 0, nullptr, "", nullptr},
};

std::string g_help_ref;

// Notes the help reference it was given, then loads the class as usual, so that the help screen
// really runs and takes keys from the script.
int HelpInit(OBION* ob, void* user) {
  g_help_ref = user != nullptr ? static_cast<const char*>(user) : "";
  return ObionClassLoad(ob, user);
}

// The names used by the menu tables are looked up here for their class and subclass. Both
// pull-downs are declared "plain" on purpose: the test of the side keys expects the bar to
// override that.
const INIT_HANDLER kScreens[] = {
    {"tools", "class_menu", "plain", nullptr, nullptr},
    {"sub_menu", "class_menu", "pop_up", nullptr, nullptr},
    {"bar", "class_menu", "lotus", nullptr, nullptr},
    {"left_menu", "class_menu", "plain", nullptr, nullptr},
    {"right_menu", "class_menu", "plain", nullptr, nullptr},
    {"outer", "class_probe", "plain", nullptr, nullptr},
    {"", "", "", nullptr, nullptr},
};

class Menus : public testing::Test {
 protected:
  void SetUp() override {
    uitest::ProbeReset();
    Obion("class_fshow", "type_help", uitest::ProbeMsg, uitest::ProbeEvent, uitest::ProbeLoad);
    g_menu_help_init = HelpInit;
    g_help_ref.clear();
    ob_user_tbl = kScreens;
    Probe().only = {M_INIT};  // keys and loads only
    // The probe screens end at the first key they receive, so a script must contain exactly one
    // key for each time such a screen is run.
    Probe().on_key["outer"] = [](OBION*, int) { return EVENT_OB_TERMINATE; };
    Probe().on_key["menu_help"] = [](OBION*, int) { return EVENT_OB_TERMINATE; };
  }
  // The key source, the help hook and the screens are global and would reach into the next test.
  // The pseudo-terminal is a member, destroyed after TearDown, so the screens are released while
  // curses still has its terminal.
  void TearDown() override {
    ScreenSetKeySource(nullptr);
    g_menu_help_init = nullptr;
    ObionManagerReset();
  }
  static int Run(const char* name, const MENUACTION* table) {
    // The cast only satisfies the parameter type. The tables are const objects, so nothing behind
    // this call may write to them.
    return RunObionWith(name, const_cast<MENUACTION*>(table));
  }
  static std::string Status() { return PtyScreen::Trimmed(LINES - 1); }
  // Returns an empty string when the screen does not exist or has no menu, so a comparison fails
  // instead of crashing.
  static std::string Current(const char* name) {
    OBION* ob = ObionFind(name);
    ITEM* item = ob != nullptr && ob->menu != nullptr ? current_item(ob->menu) : nullptr;
    return item != nullptr ? item_name(item) : "";
  }

  PtyScreen pty_;
};

TEST_F(Menus, RowsOfEveryActionType) {
  // The callback gets the index of the key about to be read, so it sees the effect of the keys
  // before it. Keys 0 to 4 run the first two rows and open the sub-menu, 5 runs its inner row, 6
  // cancels it, 7 and 8 start the outer screen, 'x' ends that, and the last escape leaves the
  // menu.
  ScriptKeys({'\r', KEY_DOWN, '\r', KEY_DOWN, '\r', '\r', 27, KEY_DOWN, '\r', 'x', 27}, [](int i) {
    if (i == 0) {
      EXPECT_EQ(PtyScreen::RowOf("Refresh row"), 5) << "a plain menu's items start at row 4 + 1";
      EXPECT_EQ(Status(), "** Runs and redraws **");
    }
    if (i == 5) {
      // The sub-menu runs, prepared with the sub-table, with its own parent.
      OBION* sub = ObionFind("sub_menu");
      ASSERT_NE(sub, nullptr);
      EXPECT_EQ(sub->user_table, kSub);
      EXPECT_EQ(MenuInfo(sub->menu)->parent, ObionFind("tools")->menu);
      // The row of "tools" that opened the sub-menu is still running, so its menu stays the
      // current one until a row of the sub-menu starts.
      EXPECT_EQ(MenuCurrent(), ObionFind("tools")->menu);
      EXPECT_EQ(Status(), "** The row of the sub-menu **");
      EXPECT_EQ(MenuStackCount(), 2);
    }
  });
  EXPECT_EQ(Run("tools", kTools), EVENT_HANDLED);
  EXPECT_EQ(Probe().log, (Lines{
                             "tools row Refresh row key 13 current",
                             "tools row Plain row key 13 current",
                             "sub_menu row Inner row key 13 current",
                             "outer load",
                             "outer key 120",
                         }));
  EXPECT_EQ(MenuCurrent(), nullptr) << "only while a row runs";
  // The sub-menu was cancelled, not freed: it comes back as it was.
  EXPECT_NE(ObionFind("sub_menu"), nullptr);
}

TEST_F(Menus, HelpKeyRunsTheTopicOrSaysThereIsNone) {
  // 'q' (113) is consumed by the help screen, which ends on it. The second F1 is pressed on "Plain
  // row", which has no reference; the return at index 6 closes the message box and so never runs
  // the row.
  ScriptKeys({KEY_DOWN, KEY_DOWN, KEY_F(1), 'q', KEY_UP, KEY_F(1), '\r', 27}, [](int i) {
    if (i == 6) {
      EXPECT_EQ(PtyScreen::BoxText(), (Lines{"Sorry, no help is available on \"Plain row\""}));
    }
  });
  Run("tools", kTools);
  // Still the reference of the first request: the hook is not called for a row without one.
  EXPECT_EQ(g_help_ref, "@Sub");
  EXPECT_EQ(Probe().log, (Lines{"menu_help load", "menu_help key 113"}));
}

TEST_F(Menus, HelpThatCannotBeShownLeavesTheMenu) {
  g_menu_help_init = [](OBION*, void* user) {
    g_help_ref = static_cast<const char*>(user);
    return -1;
  };
  // No key is set aside for a help screen here. KEY_UP must reach the menu directly, so that the
  // return runs "Plain row".
  ScriptKeys({KEY_DOWN, KEY_DOWN, KEY_F(1), KEY_UP, '\r', 27});
  Run("tools", kTools);
  EXPECT_EQ(g_help_ref, "@Sub");
  EXPECT_EQ(Probe().log, (Lines{"tools row Plain row key 13 current"})) << "the menu went on";
}

TEST_F(Menus, MovementWrapsInListsAndStopsAtTheEndsOfABar) {
  // A plain list wraps from its first row to its last.
  ScriptKeys({KEY_UP, 27}, [](int i) {
    if (i == 1) {
      EXPECT_EQ(Current("tools"), "Run screen");
    }
  });
  Run("tools", kTools);

  // A bar does not: it says so. A letter that starts no item gives the hint;
  // one that does moves there and shows its description.
  ScriptKeys({KEY_LEFT, 'z', 'r', KEY_UP, 27}, [](int i) {
    if (i == 1) {
      EXPECT_EQ(Status(), "** Sorry, you can't move that direction. **");
    }
    if (i == 2) {
      EXPECT_EQ(Status(), "** You can enter the first letter of any desired item. **");
    }
    if (i == 3) {
      EXPECT_EQ(Current("bar"), "Right");
      EXPECT_EQ(Status(), "** Right pull-down **");
    }
    if (i == 4) {
      EXPECT_EQ(Status(), "** Sorry, you can't move that direction. **");
    }
  });
  Run("bar", kBar);
}

TEST_F(Menus, PullDownSideKeysOpenTheNeighbour) {
  // Return opens the left pull-down. KEY_RIGHT is pressed inside it, yet it moves the bar to its
  // next item and opens that one's menu. The two escapes then leave the pull-down and the bar.
  ScriptKeys({'\r', KEY_RIGHT, 27, 27}, [](int i) {
    if (i == 1) {
      OBION* left = ObionFind("left_menu");
      ASSERT_NE(left, nullptr);
      // Opened from the bar: a pull-down whatever its subclass.
      EXPECT_EQ(MenuInfo(left->menu)->style, MENU_STYLE_PULL_DOWN);
      EXPECT_EQ(ObionLastRunning(), left);
      // Below the bar's item (the bar's window takes rows 2 to 4).
      EXPECT_EQ(MenuInfo(left->menu)->row, 4);
    }
    if (i == 2) {
      EXPECT_EQ(ObionLastRunning(), ObionFind("right_menu"));
      EXPECT_EQ(Current("bar"), "Right");
      EXPECT_EQ(PtyScreen::RowOf("Inner row"), -1) << "the left pull-down is gone";
      EXPECT_GE(PtyScreen::RowOf("Refresh row"), 0);
    }
  });
  EXPECT_EQ(Run("bar", kBar), EVENT_HANDLED);
}

TEST_F(Menus, ScrollBarOnlyWhenRowsAreHidden) {
  static std::vector<std::string> names;
  static std::vector<MENUACTION> rows;
  auto table = [](int n) {
    names.clear();
    rows.clear();
    for (int i = 1; i <= n; ++i) {
      MENUACTION row{};
      snprintf(row.label, sizeof row.label, "Item %02d", i);
      row.action = MA_PROC;
      row.proc = RowProc;
      rows.push_back(row);
    }
    // The zeroed row has an empty label and ends the table. The rows are static because a loaded
    // menu keeps pointing at its table after this lambda returns.
    rows.push_back(MENUACTION{});
    return rows.data();
  };
  // The right border of the menu window: ':' marks the place, arrows the
  // direction of hidden rows.
  auto border = [](const char* name) {
    WINFO* w = MenuInfo(ObionFind(name)->menu)->window;
    std::string column;
    // Starts at 1 and stops before the last line to leave out the corners. The mask strips
    // attributes, so only the characters are compared.
    for (int r = 1; r < w->lines - 1; ++r)
      column += static_cast<char>(PtyScreen::Cell(w->row + r, w->col + w->cols - 1) & A_CHARTEXT);
    return column;
  };
  ScriptKeys({27}, [&](int) {
    WINFO* w = MenuInfo(ObionFind("tools")->menu)->window;
    EXPECT_EQ(w->lines, 18) << "16 rows and the border";
    EXPECT_NE(border("tools").find(':'), std::string::npos) << border("tools");
  });
  Run("tools", table(20));
  // A cancelled menu is kept and would come back with its 20 rows. It is also dropped before
  // table(10) clears and refills the vector it points into.
  ObionManagerReset();
  uitest::ProbeReset();
  ob_user_tbl = kScreens;
  ScriptKeys({27}, [&](int) { EXPECT_EQ(border("tools").find(':'), std::string::npos) << border("tools"); });
  Run("tools", table(10));
}

TEST_F(Menus, MessagesPostEraseAndFree) {
  // Prepared but not run, so the test can send each message itself and look at the state between
  // them.
  OBION* ob = PrepObion("tools", const_cast<MENUACTION*>(kTools));
  ASSERT_NE(ob, nullptr);
  MENU* menu = ob->menu;
  MENU_INFO* info = MenuInfo(menu);
  EXPECT_EQ(info->setup, MENU_SETUP_SUBCLASS);
  EXPECT_EQ(info->style, MENU_STYLE_PLAIN);
  ScriptKeys({' '}, [](int) {
    EXPECT_EQ(Status().rfind("Already inited menu tools (subclass: plain) being initialized again", 0), 0u)
        << Status();
  });
  // The subclass was already set up by PrepObion, so a second call is refused with a message on
  // the status line. The scripted blank answers that message.
  EXPECT_EQ(MenuSubclassSetup(ob, menu), -1);

  EXPECT_EQ(SendMsg0(ob, M_DISPLAY), MSG_RECEIVED);
  EXPECT_EQ(info->posted, 1);
  EXPECT_EQ(info->setup, MENU_SETUP_WINDOW);
  EXPECT_EQ(MenuStackCount(), 1);
  EXPECT_GE(PtyScreen::RowOf("Plain row"), 0);
  EXPECT_EQ(SendMsg0(ob, M_VALIDATE), MSG_VALID + MSG_RECEIVED);
  EXPECT_EQ(SendMsg0(ob, M_EXECUTE), MSG_FAILED + MSG_UNRECOGNIZED);

  // Erasing takes the menu off the screen but keeps its record and window setup, so the next
  // M_DISPLAY can post it again.
  EXPECT_EQ(SendMsg0(ob, M_ERASE), MSG_RECEIVED);
  EXPECT_EQ(info->posted, 0);
  EXPECT_EQ(PtyScreen::RowOf("Plain row"), -1);
  EXPECT_EQ(SendMsg0(ob, M_DISPLAY), MSG_RECEIVED) << "shown again";
  EXPECT_GE(PtyScreen::RowOf("Plain row"), 0);

  // A menu opened from it loses its parent when it goes.
  OBION* sub = PrepObion("sub_menu", const_cast<MENUACTION*>(kSub));
  // The link is set by hand, standing in for a row of "tools" that opened the sub-menu.
  MenuInfo(sub->menu)->parent = menu;
  SendMsg0(sub, M_DISPLAY);
  EXPECT_EQ(MenuStackCount(), 2);
  // After this call ob, menu and info must not be used again. The checks below go by name, by
  // screen text and through the sub-menu, which moves down to the first place of the stack and
  // must not keep a pointer to the freed parent.
  ObionMsgHandler(ob, ob->data, M_DESTROY, 0, nullptr);  // as the manager does
  EXPECT_EQ(ObionFind("tools"), nullptr);
  EXPECT_EQ(MenuStackCount(), 1);
  EXPECT_EQ(MenuStackAt(0), sub->menu);
  EXPECT_EQ(MenuInfo(sub->menu)->parent, nullptr);
  EXPECT_EQ(PtyScreen::RowOf("Plain row"), -1);
}

}  // namespace
