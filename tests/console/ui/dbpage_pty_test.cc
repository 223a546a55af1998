// Display pages on a pseudo-terminal, through the event loop of a class_db
// object made as the console makes its task monitor: the empty page, row
// moves and paging over a list that loads on demand (with the display
// page's key translations), beeps at the ends, the overflow marker and
// horizontal scrolling, marks, the reload key, the message handler and the
// help key. The screens of a real terminal emulator are in
// dbpage_tmux_test.cc.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/ui/dbpage.h"
#include "console/ui/obion.h"
#include "console/ui/screen.h"
#include "tests/console/ui/dbpage_probe.h"
#include "tests/console/ui/obion_probe.h"
#include "tests/console/ui/pty_screen.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"

namespace {

using uitest::DbProbe;
using uitest::PtyScreen;
using uitest::ScriptKeys;

constexpr int kEsc = 27;
constexpr int kCtrlD = 4, kCtrlU = 21;
// The window is at screen row 3, column 2: the header on row 5, the first
// object on row 6, both from column 4; the last row of a 10-row page is 16.
constexpr int kHeaderRow = 5, kFirstRow = 6, kTextCol = 4, kBottomRow = 16;

class DbPage : public testing::Test {
 protected:
  void SetUp() override {
    uitest::ProbeReset();
    uitest::DbProbeReset();
    uitest::DbProbeRegister();
  }
  void TearDown() override {
    ScreenSetKeySource(nullptr);
    if (OBION* ob = ObionFind("items")) ObionMsgHandler(ob, ob->data, M_DESTROY, 0, nullptr);
    ObionManagerReset();
  }
  static DISPLAY_PAGE* Page() {
    OBION* ob = ObionFind("items");
    return ob != nullptr ? static_cast<DISPLAY_PAGE*>(ob->data) : nullptr;
  }
  // The text between the window's borders on a screen row (from window
  // column 2, 73 characters), trailing blanks removed.
  static std::string Inside(int screen_row) {
    std::string text = PtyScreen::Row(screen_row).substr(kTextCol, 73);
    size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? "" : text.substr(0, end + 1);
  }
  static std::string ObjectRow(int row) { return Inside(kFirstRow + row); }
  // BEL bytes the program wrote so far (read after the drain caught up).
  int Beeps() {
    std::string out = pty_.Output();
    return static_cast<int>(std::count(out.begin(), out.end(), '\a'));
  }
  bool BeepsReach(int n) {
    return zqtest::WaitUntil([&] { return Beeps() >= n; }, 10);
  }
  static bool Standout(int row, int col) { return (PtyScreen::Cell(row, col) & A_STANDOUT) != 0; }
  PtyScreen pty_;
};

TEST_F(DbPage, EmptyListShowsTheEmptyTextAndBeepsOnDown) {
  DbProbe().rows = 0;
  std::vector<std::string> seen;
  int beeps_before = -1;
  ScriptKeys({KEY_DOWN, 'j', '7'}, [&](int i) {
    if (i == 0) {
      beeps_before = Beeps();
      seen.push_back(Inside(kHeaderRow));
      seen.push_back(Inside(kFirstRow));
      EXPECT_NE(PtyScreen::Row(3).find(" View of Items "), std::string::npos);
      EXPECT_EQ(Page()->cur_row, 0);
      EXPECT_EQ(Page()->list->end, 1);
    } else {
      EXPECT_EQ(Page()->cur_row, 0);
      EXPECT_EQ(Page()->first_pos, 1);
      EXPECT_TRUE(BeepsReach(beeps_before + i)) << "read " << i;
    }
  });
  EXPECT_EQ(RunObion("items"), EVENT_HANDLED);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "Item      Description");
  EXPECT_EQ(seen[1], "There are no Items on file");
  EXPECT_EQ(DbProbe().row_changes, 0);
}

TEST_F(DbPage, RowsAndPagesMoveOverAListThatLoadsOnDemand) {
  DbProbe().rows = 40;
  struct Step {
    int key;
    int first_pos, cur_row;  // after the key
    const char* top;         // the page's first row then
    bool beep;
  };
  const std::vector<Step> steps = {
      {KEY_DOWN, 1, 1, "Item 000", false},   {'j', 1, 2, "Item 000", false},
      {KEY_UP, 1, 1, "Item 000", false},     {'k', 1, 0, "Item 000", false},
      {KEY_UP, 1, 0, "Item 000", true},      {KEY_PPAGE, 1, 0, "Item 000", true},
      {KEY_NPAGE, 10, 9, "Item 009", false},  // the last object becomes the first
      {KEY_DOWN, 11, 9, "Item 010", false},   // on the last row: the page moves
      {KEY_DOWN, 12, 9, "Item 011", false},  {KEY_PPAGE, 3, 0, "Item 002", false},
      {KEY_UP, 2, 0, "Item 001", false},     {kCtrlD, 11, 9, "Item 010", false},
      {kCtrlD, 20, 9, "Item 019", false},    {KEY_NPAGE, 29, 9, "Item 028", false},
      {KEY_NPAGE, 38, 2, "Item 037", false},  // the end: three objects left
      {KEY_NPAGE, 38, 2, "Item 037", true},  {KEY_DOWN, 38, 2, "Item 037", true},
      {kCtrlU, 29, 0, "Item 028", false},    {KEY_HOME, 1, 0, "Item 000", false},
  };
  std::vector<int> keys;
  for (const Step& s : steps) keys.push_back(s.key);
  keys.push_back(KEY_F(7));
  int beeps = 0;
  ScriptKeys(keys, [&](int i) {
    if (i == 0) {
      beeps = Beeps();
      EXPECT_EQ(ObjectRow(0), "Item 000  object number 0");
      EXPECT_EQ(ObjectRow(9), "Item 009  object number 9");
      EXPECT_TRUE(Standout(kFirstRow, kTextCol));
      EXPECT_EQ(DbProbe().made, 40);  // the first load took all (quickly)
      return;
    }
    const Step& s = steps[static_cast<size_t>(i - 1)];
    SCOPED_TRACE("after key " + std::to_string(i) + " (" + std::to_string(s.key) + ")");
    DISPLAY_PAGE* page = Page();
    EXPECT_EQ(page->first_pos, s.first_pos);
    EXPECT_EQ(page->cur_row, s.cur_row);
    EXPECT_EQ(ObjectRow(0).substr(0, 8), s.top);
    EXPECT_TRUE(Standout(kFirstRow + s.cur_row, kTextCol));
    if (s.cur_row != 0) {
      EXPECT_FALSE(Standout(kFirstRow, kTextCol));
    }
    if (s.beep) {
      EXPECT_TRUE(BeepsReach(++beeps));
    }
  });
  EXPECT_EQ(RunObion("items"), EVENT_HANDLED);
  EXPECT_EQ(Beeps(), beeps);  // no other beep
  // The row-change procedure ran for every key that moved the current object.
  EXPECT_EQ(DbProbe().row_changes, 15);
  EXPECT_EQ(DbProbe().last_row_key, KEY_HOME);
  EXPECT_EQ(DbProbe().last_row_text, "Item 000  object number 0");
}

TEST_F(DbPage, PagesLoadInBatchesAsTheyAreReached) {
  // 2500 objects: the first load brings one region; the next region loads
  // when a page reaches it.
  DbProbe().rows = 2500;
  DbProbe().page_size = 10;
  std::vector<int> keys(111, KEY_NPAGE);
  keys.push_back(KEY_F(7));
  ScriptKeys(keys, [&](int i) {
    if (i == 0) {
      EXPECT_EQ(DbProbe().made, 1000);
    }
    if (i == 110) {  // positions 990 to 999: all loaded
      EXPECT_EQ(Page()->first_pos, 991);
      EXPECT_EQ(DbProbe().made, 1000);
    }
    if (i == 111) {  // positions 999 to 1008: the next batch came
      EXPECT_EQ(Page()->first_pos, 1000);
      EXPECT_EQ(ObjectRow(9).substr(0, 9), "Item 1008");
      EXPECT_EQ(DbProbe().made, 2000);
      EXPECT_EQ(Page()->list->region_count, 2);
    }
  });
  EXPECT_EQ(RunObion("items"), EVENT_HANDLED);
}

TEST_F(DbPage, LongRowsShowTheMarkerAndScrollInStepsOfTwenty) {
  DbProbe().rows = 12;
  DbProbe().long_rows = {1, 11};
  const std::string long_text = uitest::DbProbeText(1);
  ASSERT_EQ(long_text.size(), 100u);
  int status_row = -1;
  ScriptKeys({KEY_DOWN, KEY_RIGHT, 'l', KEY_RIGHT, KEY_LEFT, 'h', KEY_LEFT, KEY_LEFT, KEY_F(7)}, [&](int i) {
    DISPLAY_PAGE* page = Page();
    SCOPED_TRACE("read " + std::to_string(i));
    // The marker stays while a row is too wide, whatever the scroll.
    EXPECT_EQ(PtyScreen::Row(kBottomRow).substr(74, 3), ">>>");
    switch (i) {
      case 0:
        status_row = PtyScreen::RowOf("Some items require horizontal scrolling for complete visibility");
        EXPECT_GT(status_row, kBottomRow);
        EXPECT_EQ(ObjectRow(1), long_text.substr(0, 73));
        EXPECT_EQ(page->hint_shown, 1);
        break;
      case 1:  // redrawn: the hint is not shown again
        EXPECT_EQ(PtyScreen::Trimmed(status_row), "");
        break;
      case 2:
        EXPECT_EQ(PtyScreen::Trimmed(status_row), "Scroll Right of 20 characters in effect");
        EXPECT_EQ(ObjectRow(1), long_text.substr(20, 73));
        break;
      case 3:
        EXPECT_EQ(page->hscroll, 40);
        break;
      case 4:
        EXPECT_EQ(PtyScreen::Trimmed(status_row), "Scroll Right of 60 characters in effect");
        EXPECT_EQ(ObjectRow(1), long_text.substr(60));
        EXPECT_EQ(ObjectRow(0), "") << "rows shorter than the scroll are blank";
        EXPECT_EQ(Inside(kHeaderRow), "") << "so is the header";
        break;
      case 5:
        EXPECT_EQ(PtyScreen::Trimmed(status_row), "Scroll Right of 40 characters in effect");
        break;
      case 7:  // back at 0: no message
        EXPECT_EQ(page->hscroll, 0);
        EXPECT_EQ(PtyScreen::Trimmed(status_row), "");
        EXPECT_EQ(ObjectRow(0), "Item 000  object number 0");
        EXPECT_EQ(Inside(kHeaderRow), "Item      Description");
        break;
      case 8:  // not below 0
        EXPECT_EQ(page->hscroll, 0);
        break;
      default:
        break;
    }
  });
  EXPECT_EQ(RunObion("items"), EVENT_HANDLED);
}

TEST_F(DbPage, MarkerGoesWhenNoRowIsTooWide) {
  DbProbe().rows = 12;
  DbProbe().long_rows = {11};  // only on the second page
  ScriptKeys({KEY_NPAGE, KEY_HOME, KEY_F(7)}, [&](int i) {
    SCOPED_TRACE("read " + std::to_string(i));
    std::string bottom = PtyScreen::Row(kBottomRow);
    if (i == 1) {
      EXPECT_EQ(bottom.substr(74, 3), ">>>");
      EXPECT_NE(PtyScreen::RowOf("Some items require horizontal scrolling"), -1);
    } else {
      EXPECT_EQ(bottom.find(">>>"), std::string::npos) << bottom;
      EXPECT_EQ(bottom.substr(74, 3), std::string(3, bottom[10])) << "the border is whole again";
      EXPECT_NE(PtyScreen::Row(3).find(" View of Items "), std::string::npos) << "the title stays";
    }
  });
  EXPECT_EQ(RunObion("items"), EVENT_HANDLED);
}

TEST_F(DbPage, MarksToggleAndMoveOnButNotPastTheLastPage) {
  DbProbe().rows = 12;
  DbProbe().unselectable = {2};
  int beeps = 0;
  std::vector<int> keys = {KEY_F(8), '8', KEY_F(8)};
  for (int i = 0; i < 6; ++i) keys.push_back(KEY_DOWN);  // to the last row of the page
  keys.push_back(KEY_F(8));                              // marks it and posts KEY_DOWN: the page moves
  keys.push_back(KEY_NPAGE);
  keys.push_back(KEY_F(8));  // the last row of the last page: nothing posted
  keys.push_back(KEY_F(8));  // again: unmarked
  keys.push_back(KEY_F(7));
  ScriptKeys(keys, [&](int i) {
    DISPLAY_PAGE* page = Page();
    SCOPED_TRACE("read " + std::to_string(i));
    EXPECT_EQ(ObionQueued(), 0);
    switch (i) {
      case 0:
        beeps = Beeps();
        break;
      case 1:
        EXPECT_EQ(page->cur_row, 1);
        EXPECT_EQ(PtyScreen::Cell(kFirstRow, 3) & A_CHARTEXT, chtype{'*'});
        EXPECT_EQ(page->objs[0]->mark, DOBJ_MARKED);
        EXPECT_EQ(page->list->marked, 1);
        break;
      case 2:
        EXPECT_EQ(page->list->marked, 2);
        EXPECT_EQ(page->cur_row, 2);
        break;
      case 3:  // the unselectable object: a beep and the warning, then on
        EXPECT_TRUE(BeepsReach(beeps + 1));
        EXPECT_NE(pty_.Output().find("This item cannot be selected"), std::string::npos);
        EXPECT_EQ(page->objs[2]->mark, DOBJ_UNSELECTABLE);
        EXPECT_EQ(page->list->marked, 2);
        EXPECT_EQ(page->cur_row, 3);
        break;
      case 10:  // the posted KEY_DOWN moved the page
        EXPECT_EQ(page->first_pos, 2);
        EXPECT_EQ(page->cur_row, 9);
        EXPECT_EQ(page->list->marked, 3);
        EXPECT_EQ(page->objs[8]->mark, DOBJ_MARKED);  // Item 009, now on row 8
        EXPECT_EQ(PtyScreen::Cell(kFirstRow + 8, 3) & A_CHARTEXT, chtype{'*'});
        EXPECT_EQ(PtyScreen::Cell(kFirstRow + 9, 3) & A_CHARTEXT, chtype{' '});
        break;
      case 12:  // the last row of the last page: marked, nothing posted
        EXPECT_EQ(page->first_pos, 11);
        EXPECT_EQ(page->cur_row, 1);
        EXPECT_EQ(page->objs[1]->mark, DOBJ_MARKED);
        EXPECT_EQ(page->list->marked, 4);
        break;
      case 13:
        EXPECT_EQ(page->objs[1]->mark, DOBJ_UNMARKED);
        EXPECT_EQ(page->list->marked, 3);
        EXPECT_EQ(page->first_pos, 11);
        EXPECT_EQ(page->cur_row, 1);
        break;
      default:
        break;
    }
  });
  EXPECT_EQ(RunObion("items"), EVENT_HANDLED);
}

TEST_F(DbPage, RefreshKeyReloadsAndKeepsTheRowInside) {
  DbProbe().rows = 12;
  ScriptKeys({KEY_NPAGE, KEY_F(4), '4', KEY_F(7)}, [&](int i) {
    DISPLAY_PAGE* page = Page();
    if (i == 1) {
      EXPECT_EQ(page->cur_row, 2);
      DbProbe().rows = 11;  // the list shrinks: row 2 of the page is gone
    }
    if (i == 2) {
      EXPECT_EQ(DbProbe().reloads, 1);
      EXPECT_EQ(page->first_pos, 10);
      EXPECT_EQ(page->obj_count, 2);
      EXPECT_EQ(page->cur_row, 1);
      EXPECT_TRUE(Standout(kFirstRow + 1, kTextCol));
      DbProbe().rows = 0;
    }
    if (i == 3) {
      EXPECT_EQ(DbProbe().reloads, 2);
      EXPECT_EQ(page->obj_count, 0);
      EXPECT_EQ(page->cur_row, 0);
      EXPECT_EQ(ObjectRow(0), "There are no Items on file");
    }
  });
  EXPECT_EQ(RunObion("items"), EVENT_HANDLED);
}

TEST_F(DbPage, EscapeCancelsAndTheScrollGoesBackToZero) {
  DbProbe().rows = 3;
  ScriptKeys({KEY_RIGHT, kEsc});
  EXPECT_EQ(RunObion("items"), EVENT_HANDLED);
  OBION* ob = ObionFind("items");
  ASSERT_NE(ob, nullptr);
  EXPECT_EQ(Page()->hscroll, 0);
  EXPECT_NE(ob->state & OBS_ENDED, 0u);
  EXPECT_EQ(Page()->window->visible, 0);
}

TEST_F(DbPage, MessageHandlerAnswers) {
  DbProbe().rows = 3;
  zqtest::LogCapture log(3);
  OBION* ob = PrepObion("items", nullptr);
  ASSERT_NE(ob, nullptr);
  EXPECT_EQ(ob->window, Page()->window);  // keys are read from the page's window
  EXPECT_EQ(SendMsg0(ob, M_VALIDATE), MSG_VALID | MSG_RECEIVED);
  EXPECT_EQ(DbMsgHandler(ob, ob->data, M_VALIDATE, 0, nullptr), MSG_VALID | MSG_RECEIVED);
  EXPECT_EQ(DbMsgHandler(ob, nullptr, M_VALIDATE, 0, nullptr), MSG_FAILED | MSG_RECEIVED);
  EXPECT_EQ(SendMsg0(ob, M_EXECUTE), MSG_FAILED | MSG_UNRECOGNIZED);
  EXPECT_EQ(SendMsg0(ob, 671), MSG_FAILED | MSG_UNRECOGNIZED);
  EXPECT_EQ(DbMsgHandler(ob, ob->data, M_ZOOM, 0, nullptr), MSG_UNRECOGNIZED);

  EXPECT_EQ(SendMsg0(ob, M_DISPLAY), MSG_RECEIVED);
  EXPECT_EQ(ObjectRow(2), "Item 002  object number 2");
  EXPECT_EQ(SendMsg0(ob, M_IN_FOCUS), MSG_RECEIVED);
  EXPECT_TRUE(Standout(kFirstRow, kTextCol));
  EXPECT_EQ(SendMsg0(ob, M_OUT_FOCUS), MSG_RECEIVED);
  EXPECT_EQ(mvwinch(Page()->window->win, 3, 2) & A_STANDOUT, 0u);  // shown at the next refresh
  EXPECT_EQ(SendMsg0(ob, M_REFRESH), MSG_RECEIVED);
  EXPECT_EQ(SendMsg0(ob, M_ERASE), MSG_RECEIVED);
  EXPECT_EQ(PtyScreen::RowOf("Item 002"), -1);

  // A draw procedure that fails fails the display.
  Page()->draw = [](DISPLAY_PAGE*) { return -1; };
  EXPECT_EQ(SendMsg0(ob, M_DISPLAY), MSG_FAILED | MSG_RECEIVED);
  Page()->draw = DbDrawPage;

  Page()->hscroll = 40;
  EXPECT_EQ(SendMsg0(ob, M_CANCEL), MSG_RECEIVED);
  EXPECT_EQ(Page()->hscroll, 0);
  EXPECT_EQ(SendMsg0(ob, M_EXIT), MSG_RECEIVED);
  EXPECT_NE(ob->options & OB_FREE_ON_LEAVE, 0u);
  EXPECT_EQ(Page()->window->visible, 0);

  // Destroyed: the page goes with its list and window.
  int windows = WinCount();
  ObionMsgHandler(ob, ob->data, M_DESTROY, 0, nullptr);
  EXPECT_EQ(ObionFind("items"), nullptr);
  EXPECT_EQ(WinCount(), windows - 1);
  const std::string logged = log.Messages();
  EXPECT_NE(logged.find("DbMsgHandler: M_VALIDATE   for items [result: "), std::string::npos) << logged;
  EXPECT_NE(logged.find("DbMsgHandler: M_DESTROY for items [result: MSG_RECEIVED]"), std::string::npos)
      << logged;
  EXPECT_NE(log.Messages().find("DbClassLoad called"), std::string::npos);
}

TEST_F(DbPage, ClassLoadNeedsAPage) {
  OBION* ob = CreateObion("bare", "class_db", "type_db");
  EXPECT_EQ(DbClassLoad(ob, nullptr), -1);
  ObionFree(ob);
}

TEST_F(DbPage, HelpKeyRunsTheHelpObjectWithTheReference) {
  DbProbe().rows = 3;
  DbProbe().help_ref = "hlp:@TaskMonitorFunctionKeys";
  DefineObion("menu_help", "class_probe", "plain", nullptr, nullptr);
  uitest::Probe().on_key["menu_help"] = [](OBION*, int) { return EVENT_OB_TERMINATE; };
  std::string ref;
  uitest::Probe().on_load["menu_help"] = [&](OBION* help) { ref = static_cast<const char*>(help->data); };
  ScriptKeys({'1', 'x', KEY_F(7)});
  EXPECT_EQ(RunObion("items"), EVENT_HANDLED);
  EXPECT_EQ(ref, "hlp:@TaskMonitorFunctionKeys");
}

TEST_F(DbPage, HelpKeyWithoutAReferenceSaysSo) {
  DbProbe().rows = 3;
  int row = -2;
  ScriptKeys({KEY_F(1), ' ', KEY_F(7)}, [&](int i) {
    if (i == 1) row = PtyScreen::RowOf("No help is available on this item at this time!!");
    if (i == 2) {
      EXPECT_EQ(PtyScreen::RowOf("No help is available"), -1);
    }
  });
  EXPECT_EQ(RunObion("items"), EVENT_HANDLED);
  EXPECT_GE(row, 0);
}

TEST_F(DbPage, PageKeysPageAndQuitKeyEnds) {
  DbProbe().rows = 30;
  OBION* ob = PrepObion("items", nullptr);
  ASSERT_NE(ob, nullptr);
  EXPECT_EQ(DbPageDownKey(ob, ob->data, 0), EVENT_HANDLED);
  EXPECT_EQ(Page()->first_pos, 10);
  EXPECT_EQ(DbPageUpKey(ob, ob->data, 0), EVENT_HANDLED);
  EXPECT_EQ(Page()->first_pos, 1);
  EXPECT_EQ(DbQuitKey(ob, ob->data, 0), EVENT_OB_TERMINATE);
  EXPECT_EQ(DbDriver(ob, ob->data, KEY_CANCEL), EVENT_CANCELED);
  EXPECT_EQ(DbDriver(ob, ob->data, 'x'), EVENT_NOT_HANDLED);
  EXPECT_EQ(DbDriver(ob, ob->data, KEY_ENTER), EVENT_NOT_HANDLED);
  EXPECT_EQ(DbNoLoader(nullptr), nullptr);
}

TEST(DbKeymap, TranslatesControlKeysLettersAndDigits) {
  KeymapPtr map = km_new_pairs(db_keymap_pairs);
  const std::pair<int, int> cases[] = {
      {4, KEY_NPAGE},   {6, KEY_NPAGE},  {14, KEY_NPAGE}, {21, KEY_PPAGE},      {2, KEY_PPAGE},
      {16, KEY_PPAGE},  {8, KEY_LEFT},   {'h', KEY_LEFT}, {10, KEY_DOWN},       {'j', KEY_DOWN},
      {11, KEY_UP},     {'k', KEY_UP},   {12, KEY_RIGHT}, {'l', KEY_RIGHT},     {5, KEY_END},
      {15, KEY_HOME},   {'1', KEY_F(1)}, {'9', KEY_F(9)}, {'0', KEY_F(10)},     {'P', 'p'},
      {27, KEY_CANCEL}, {'p', 'p'},      {'x', 'x'},      {KEY_DOWN, KEY_DOWN},
  };
  for (const auto& [key, translation] : cases) EXPECT_EQ(km_translate(map.get(), key), translation) << key;
  EXPECT_EQ(km_count(map.get()), 28);
}

TEST(DbPageDeath, BrokenPagesAreFatal) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  DISPLAY_PAGE bad;
  bad.magic = 1;
  EXPECT_EXIT(DbDrawPage(&bad), testing::ExitedWithCode(255), "Invalid DISPLAY_PAGE pointer [0-9A-F]+");
  EXPECT_EXIT(DbDrawPage(&bad), testing::ExitedWithCode(255), "File: dbpage.cc.Line: [0-9]+");
  EXPECT_EXIT(DbFree(&bad), testing::ExitedWithCode(255), "Invalid DISPLAY_PAGE pointer");
  EXPECT_EXIT(DbPipeLines(&bad, "true", 10), testing::ExitedWithCode(255), "Invalid DISPLAY_PAGE pointer");
}

}  // namespace
