// Display pages in a real terminal emulator (tmux, 80 x 24) through the demo
// driver's "dbpage" scenario: a page over a list of "Item NNN" rows in a
// window at row 3, column 2 (header on row 5, rows from row 6, the bottom
// border on row 16 for 10 rows), keys as a user types them.
#include <gtest/gtest.h>

#include <string>

#include "tests/console/ui/demo_scenario.h"
#include "tests/support/wait.h"

namespace {

using uitest::Scenario;

constexpr int kHeaderRow = 5, kFirstRow = 6, kBottomRow = 16, kStatusRow = 22;

// The text of a page row (window column 2 on), trailing blanks and the right
// border removed.
std::string RowText(Scenario& s, int row) {
  s.tm().Capture();
  std::string text = s.tm().Row(row);
  text = text.size() > 4 ? text.substr(4) : "";
  size_t end = text.find_last_not_of(" |");
  return end == std::string::npos ? "" : text.substr(0, end + 1);
}

// Waits until the page's first row begins with the text.
bool TopIs(Scenario& s, const std::string& top) {
  bool seen = zqtest::WaitUntil([&] { return RowText(s, kFirstRow).rfind(top, 0) == 0; }, 20);
  EXPECT_TRUE(seen) << "waiting for \"" << top << "\" on top; the screen:\n" << s.tm().Text();
  return seen;
}

// Ends the page with the key, then the scenario; the scenario's exit status.
int EndWith(Scenario& s, const std::string& key) {
  s.Key(key);
  if (!s.See("dbpage done")) return -1;
  s.Key("x");
  return s.End();
}

// Sends the key and waits until the page's first row shows the text.
bool KeyUntilTop(Scenario& s, const std::string& key, const std::string& top) {
  s.Key(key);
  return TopIs(s, top);
}

TEST(DbPageScreen, EmptyListShowsTheEmptyText) {
  Scenario s("dbpage rows=0");
  ASSERT_TRUE(s.See("There are no Items on file"));
  EXPECT_EQ(RowText(s, kHeaderRow), "Item      Description");
  EXPECT_EQ(RowText(s, kFirstRow), "There are no Items on file");
  EXPECT_NE(s.tm().Row(3).find(" View of Items "), std::string::npos);
  EXPECT_NE(s.tm().Row(23).find("F7-Quit"), std::string::npos);
  s.Key("Down");
  s.Key("PageDown");
  EXPECT_EQ(EndWith(s, "F7"), 0);
  EXPECT_EQ(s.results()["result"], "739");
  EXPECT_EQ(s.results()["cur_row"], "0");
  EXPECT_EQ(s.results()["first_pos"], "1");
}

TEST(DbPageScreen, OverflowMarkerAndHorizontalScrolling) {
  Scenario s("dbpage rows=20,long=1");
  ASSERT_TRUE(s.See("Some items require horizontal scrolling for complete visibility"));
  EXPECT_EQ(s.tm().Row(kBottomRow).substr(74, 4), ">>>+");
  EXPECT_EQ(RowText(s, kFirstRow + 1),
            "Item 001  object number 1abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuv");
  s.Key("Right");
  s.Key("l");
  s.Key("Right");
  ASSERT_TRUE(s.See("Scroll Right of 60 characters in effect"));
  EXPECT_EQ(RowText(s, kFirstRow + 1), "jklmnopqrstuvwxyzabcdefghijklmnopqrstuv");  // and '|', the 100th
  EXPECT_EQ(RowText(s, kFirstRow), "");
  EXPECT_EQ(RowText(s, kHeaderRow), "");
  EXPECT_EQ(s.tm().Row(kBottomRow).substr(74, 4), ">>>+");
  s.Key("Left");
  ASSERT_TRUE(s.See("Scroll Right of 40 characters in effect"));
  s.Key("h");
  s.Key("Left");
  ASSERT_TRUE(s.tm().WaitFor("| Item      Description"));
  EXPECT_EQ(s.tm().Row(kStatusRow), "") << "no scroll, no message";
  EXPECT_EQ(RowText(s, kFirstRow), "Item 000  object number 0");
  // The second page has no long row: the marker goes, the border is whole.
  ASSERT_TRUE(KeyUntilTop(s, "PageDown", "Item 009"));
  EXPECT_EQ(s.tm().Row(kBottomRow), "  +" + std::string(74, '-') + "+");
  EXPECT_EQ(s.tm().Row(kStatusRow), "") << "the hint is shown once";
  ASSERT_TRUE(KeyUntilTop(s, "Home", "Item 000"));
  EXPECT_EQ(s.tm().Row(kBottomRow).substr(74, 4), ">>>+");
  EXPECT_EQ(s.tm().Row(kStatusRow), "") << "the hint is shown once";
  EXPECT_EQ(EndWith(s, "F7"), 0);
}

TEST(DbPageScreen, PagingThroughAListThatLoadsOnDemand) {
  Scenario s("dbpage rows=40");
  ASSERT_TRUE(s.See("Item 009"));
  ASSERT_TRUE(KeyUntilTop(s, "PageDown", "Item 009"));  // the last row becomes the first
  ASSERT_TRUE(KeyUntilTop(s, "Down", "Item 010"));      // on the last row: the page moves
  ASSERT_TRUE(KeyUntilTop(s, "Down", "Item 011"));
  ASSERT_TRUE(KeyUntilTop(s, "PageUp", "Item 002"));  // first position 12 -> 3
  ASSERT_TRUE(KeyUntilTop(s, "C-d", "Item 011"));
  ASSERT_TRUE(KeyUntilTop(s, "C-f", "Item 020"));
  ASSERT_TRUE(KeyUntilTop(s, "C-n", "Item 029"));
  ASSERT_TRUE(KeyUntilTop(s, "PageDown", "Item 038"));
  EXPECT_EQ(RowText(s, kFirstRow + 1), "Item 039  object number 39");
  EXPECT_EQ(RowText(s, kFirstRow + 2), "");
  // At the end nothing moves.
  s.Key("PageDown");
  s.Key("Down");
  ASSERT_TRUE(KeyUntilTop(s, "C-u", "Item 029"));
  ASSERT_TRUE(KeyUntilTop(s, "Up", "Item 028"));
  ASSERT_TRUE(KeyUntilTop(s, "C-o", "Item 000"));
  EXPECT_EQ(EndWith(s, "7"), 0);
  EXPECT_EQ(s.results()["first_pos"], "1");
  EXPECT_EQ(s.results()["cur_row"], "0");
}

TEST(DbPageScreen, MarkOnTheLastRow) {
  Scenario s("dbpage rows=12");
  ASSERT_TRUE(s.See("Item 009"));
  for (int i = 0; i < 9; ++i) s.Key("Down");
  // The last row of a page with more below: marked, and the page moves on.
  s.Key("F8");
  ASSERT_TRUE(TopIs(s, "Item 001"));
  EXPECT_EQ(s.tm().Row(kFirstRow + 8).substr(3, 10), "*Item 009 ");
  EXPECT_EQ(RowText(s, kFirstRow + 9), "Item 010  object number 10");
  // The last row of the last page: marked, nothing moves.
  ASSERT_TRUE(KeyUntilTop(s, "Down", "Item 002"));
  s.Key("8");
  ASSERT_TRUE(s.tm().WaitFor("*Item 011"));
  EXPECT_EQ(RowText(s, kFirstRow), "Item 002  object number 2");
  EXPECT_EQ(EndWith(s, "F7"), 0);
  EXPECT_EQ(s.results()["first_pos"], "3");
  EXPECT_EQ(s.results()["cur_row"], "9");
  EXPECT_EQ(s.results()["marked"], "2");
}

TEST(DbPageScreen, UnselectableRowIsRefused) {
  Scenario s("dbpage rows=5,unsel=0");
  ASSERT_TRUE(s.See("Item 004"));
  s.Key("F8");
  ASSERT_TRUE(s.See("This item cannot be selected"));
  ASSERT_TRUE(s.Gone("This item cannot be selected"));
  EXPECT_EQ(s.tm().Row(kFirstRow).substr(3, 1), " ");
  EXPECT_EQ(EndWith(s, "Escape"), 0);
  EXPECT_EQ(s.results()["marked"], "0");
  EXPECT_EQ(s.results()["cur_row"], "1");
}

TEST(DbPageScreen, TimedReload) {
  // A key time-out of one second: the page reloads itself while no key comes.
  Scenario s("dbpage rows=3,timeout=10");
  ASSERT_TRUE(s.See("Item 002"));
  ASSERT_TRUE(s.See("reloads: 1"));
  ASSERT_TRUE(s.See("reloads: 2"));
  EXPECT_EQ(RowText(s, kFirstRow + 2), "Item 002  object number 2");
  EXPECT_EQ(EndWith(s, "F7"), 0);
  EXPECT_GE(std::stoi(s.results()["reloads"]), 2);
  std::string log = s.log();
  EXPECT_NE(log.find("DbMsgHandler: M_EXIT"), std::string::npos);
}

TEST(DbPageScreen, RefreshKeyReloads) {
  Scenario s("dbpage rows=3");
  ASSERT_TRUE(s.See("Item 002"));
  s.Key("F4");
  ASSERT_TRUE(s.See("reloads: 1"));
  s.Key("4");
  ASSERT_TRUE(s.See("reloads: 2"));
  EXPECT_EQ(EndWith(s, "F7"), 0);
  EXPECT_EQ(s.results()["reloads"], "2");
}

}  // namespace
