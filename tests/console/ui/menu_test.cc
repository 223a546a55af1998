// Menus before they are shown: loading a table (names, help references,
// descriptions, the table left as it was), the placement arithmetic, and
// the fatal errors of bad tables and records. Curses makes menus only for a
// started screen: the tests that load tables have one on a pty.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/ui/menu.h"
#include "console/ui/obion.h"
#include "runtime/logger.h"
#include "tests/console/ui/obion_probe.h"
#include "tests/console/ui/pty_screen.h"

namespace {

int Nothing(OBION*, void*, int) { return 0; }

const MENUACTION kRows[] = {
    {"Backup|@Backup", MA_PROC, Nothing, "", "Edit backup profile"},
    {"Tasks|tasks.hlp:@Tasks", MA_PROC_REFRESH, Nothing, "", nullptr},
    {"Exit", MA_RUN_OBION, nullptr, "endpgm", "Exit menu sytem"},
    {"", 0, nullptr, "", nullptr},
};

TEST(MenuLoad, ItemsFromTheTable) {
  uitest::PtyScreen pty;
  MENU* menu = MenuLoadActions(kRows);
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(item_count(menu), 3);
  ITEM** items = menu_items(menu);
  EXPECT_STREQ(item_name(items[0]), "Backup");
  EXPECT_STREQ(static_cast<const char*>(item_userptr(items[0])), "@Backup");
  EXPECT_STREQ(item_description(items[0]), "Edit backup profile");
  EXPECT_STREQ(item_name(items[1]), "Tasks");
  EXPECT_STREQ(static_cast<const char*>(item_userptr(items[1])), "tasks.hlp:@Tasks");
  const char* none = item_description(items[1]);  // curses gives NULL for ""
  EXPECT_TRUE(none == nullptr || *none == '\0');
  EXPECT_STREQ(item_name(items[2]), "Exit");
  EXPECT_EQ(item_userptr(items[2]), nullptr);
  // The table keeps its labels: it can be loaded again.
  EXPECT_STREQ(kRows[0].label, "Backup|@Backup");

  MENU_INFO* info = MenuInfo(menu);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->magic, MENU_INFO_MAGIC);
  EXPECT_EQ(info->actions, kRows);
  EXPECT_EQ(info->row, -1);
  EXPECT_EQ(info->col, -1);
  EXPECT_EQ(info->posted, 0);
  EXPECT_EQ(info->scroll_bar, 1);
  int rows = 0, cols = 0;
  menu_format(menu, &rows, &cols);
  EXPECT_EQ(rows, 16);
  EXPECT_EQ(cols, 1);
  EXPECT_TRUE(menu_opts(menu) & O_IGNORECASE);
  EXPECT_FALSE(menu_opts(menu) & O_SHOWDESC);

  EXPECT_EQ(MenuTitle(menu), nullptr);
  MenuSetTitle(menu, "Main");
  EXPECT_STREQ(MenuTitle(menu), "Main");
  EXPECT_EQ(MenuValid(menu), 0);
  MenuFreeAll(menu);

  MENU* again = MenuLoadActions(kRows);
  EXPECT_STREQ(static_cast<const char*>(item_userptr(menu_items(again)[0])), "@Backup");
  MenuFreeAll(again);
}

TEST(MenuLoad, NothingWithoutAScreen) {
  ITEM* items[] = {new_item("a", ""), nullptr};
  EXPECT_EQ(MenuNew({items[0]}), nullptr);
  free_item(items[0]);
}

TEST(MenuPlace, Arithmetic) {
  struct Case {
    const char* what;
    MenuPlaceInput in;
    int row, col;
  };
  auto in = [](int row, int col, int style, int sub_row, int sub_col, int item_row, int item_col, int mark,
               int names) {
    MenuPlaceInput p;
    p.row = row;
    p.col = col;
    p.menu_rows = 5;
    p.menu_cols = 20;
    p.anchor_style = style;
    p.sub_row = sub_row;
    p.sub_col = sub_col;
    p.item_row = item_row;
    p.item_col = item_col;
    p.mark_len = mark;
    p.name_width = names;
    p.cursor_row = 10;
    p.cursor_col = 20;
    return p;
  };
  const Case cases[] = {
      {"requested", in(4, 9, 0, 0, 0, 0, 0, 0, 0), 4, 9},
      // Rows: at most 23 - (5 + 2); columns: at most 80 - (20 + 8).
      {"clamped", in(22, 70, 0, 0, 0, 0, 0, 0, 0), 16, 52},
      // Below a bar item: the row under it, its column.
      {"bar", in(-1, -1, MENU_STYLE_LOTUS, 3, 7, 0, 1, 1, 9), 4, 7 + 1 * 11 + 1 - 1},
      // Next to a plain menu's item: a row up, 3/4 of mark and names right.
      {"plain", in(-1, -1, MENU_STYLE_PLAIN, 5, 12, 2, 0, 2, 12), 7, 11 + 14 * 3 / 4},
      // Next to a pop-up or pull-down item: a row up, past mark and names.
      {"pop-up", in(-1, -1, MENU_STYLE_POP_UP, 5, 33, 0, 0, 2, 12), 5, 32 + 16},
      {"pull-down", in(-1, -1, MENU_STYLE_PULL_DOWN, 5, 33, 3, 0, 2, 12), 8, 32 + 16},
      // Without anything to place it from: below the cursor.
      {"cursor", in(-1, -1, 0, 0, 0, 0, 0, 0, 0), 11, 20},
      // Never below 0.
      {"first column", in(-1, -1, MENU_STYLE_LOTUS, 0, 0, 0, 0, 1, 9), 1, 0},
  };
  for (const Case& c : cases) {
    int row = -9, col = -9;
    MenuPlaceFrom(c.in, &row, &col);
    EXPECT_EQ(row, c.row) << c.what;
    EXPECT_EQ(col, c.col) << c.what;
  }
  MenuPlaceInput tall;
  tall.lines = 10;
  tall.menu_rows = 16;
  tall.row = 3;
  int row = -9, col = -9;
  MenuPlaceFrom(tall, &row, &col);
  EXPECT_EQ(row, 0);
}

// ---- Fatal errors ---------------------------------------------------------------

MENUACTION g_changed[] = {
    {"Row", MA_PROC, Nothing, "", nullptr},
    {"", 0, nullptr, "", nullptr},
};

// A curses menu without the toolkit's side record.
MENU* BareMenu() {
  static ITEM* items[] = {new_item("a", ""), nullptr};
  return new_menu(items);
}

class MenusDeath : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    uitest::ProbeReset();
  }
  void TearDown() override { ObionManagerReset(); }
  uitest::PtyScreen pty_;
  // In the dying child: the fatal text to stderr through the log, and a
  // key for the fatal box.
  static void Quiet() {
    log_level = -1;
    log_screen_level = 0;
    uitest::ScriptKeys({'\r'});
  }
};

TEST_F(MenusDeath, BadTablesAndRecords) {
  static const MENUACTION kBad[] = {
      {"One", MA_PROC, Nothing, "", nullptr},
      {"Two", MA_PROC, Nothing, "", nullptr},
      {"Three", 204, Nothing, "", nullptr},
      {"", 0, nullptr, "", nullptr},
  };
  EXPECT_EXIT(
      {
        Quiet();
        MenuLoadActions(kBad);
      },
      testing::ExitedWithCode(255), "Bad entry #2 in MENUACTION table  ");

  static const MENUACTION kNull[] = {
      {"Nothing here", MA_PROC_REFRESH, nullptr, "", nullptr},
      {"", 0, nullptr, "", nullptr},
  };
  EXPECT_EXIT(
      {
        Quiet();
        OBION* ob = CreateObion("tools", "class_menu", "plain");
        MenuDoAction(ob, MenuLoadActions(kNull), 13);
      },
      testing::ExitedWithCode(255), "MenuDoAction: Menu tools - This choice has a NULL procedure");

  EXPECT_EXIT(
      {
        Quiet();
        OBION* ob = CreateObion("tools", "class_menu", "plain");
        MENU* menu = MenuLoadActions(g_changed);
        g_changed[0].action = 999;  // after the load's check
        MenuDoAction(ob, menu, 13);
      },
      testing::ExitedWithCode(255),
      "You specified an invalid action type in MENUACTION tools\nRe-edit MENUACTION table for tools and fix");

  EXPECT_EXIT(
      {
        Quiet();
        MenuTitle(BareMenu());
      },
      testing::ExitedWithCode(255),
      "Bad MENU \\* structure - cannot continue\nFile: menu_load.cc\tLine: [0-9]+");

  EXPECT_EXIT(
      {
        Quiet();
        MENU* menu = MenuLoadActions(kRows);
        MenuSetTitle(menu, "Lost");
        MenuDisplay(menu);
      },
      testing::ExitedWithCode(255), "MenuDisplay: Screen coordinates are not set!!\\[menu = Lost\\]");
}

}  // namespace
