// Menus in a real terminal emulator (tmux, 80 x 24) through the demo
// driver's "menus" scenario, a tree shaped like the console's: a bar whose
// items drop pull-downs, a pop-up, a long plain list, another screen and a
// stand-in for the help viewer.
#include <gtest/gtest.h>

#include <string>

#include "tests/console/ui/demo_scenario.h"

namespace {

using uitest::Scenario;

// The status line: with soft labels, the row above the last two.
std::string StatusLine(Scenario& s) {
  s.tm().Capture();
  return s.tm().Row(22);
}

TEST(MenusTmux, BarAndPullDowns) {
  Scenario s("menus");
  ASSERT_TRUE(s.See("*Tasks"));
  ASSERT_TRUE(s.See("View current running tasks"));
  EXPECT_NE(s.tm().Text().find("F1-Help"), std::string::npos);

  s.Key("Enter");
  ASSERT_TRUE(s.See("->Show tasks"));
  ASSERT_TRUE(s.See("** List the running tasks **"));
  // Right closes the pull-down, moves the bar and opens the neighbour's.
  s.Key("Right");
  ASSERT_TRUE(s.See("->Full backup"));
  ASSERT_TRUE(s.Gone("Show tasks"));
  EXPECT_NE(s.tm().Text().find("*Backup"), std::string::npos);
  ASSERT_TRUE(s.See("** Back up every partition **"));
  s.Key("Left");
  ASSERT_TRUE(s.See("->Show tasks"));
  ASSERT_TRUE(s.Gone("Full backup"));
  // Down in a pull-down moves its own item.
  s.Key("Down");
  ASSERT_TRUE(s.See("->Hold a task"));
  EXPECT_NE(StatusLine(s).find("Hold the current task"), std::string::npos);

  s.Key("Escape");
  ASSERT_TRUE(s.Gone("Hold a task"));
  s.Key("Escape");
  ASSERT_TRUE(s.See("menus done"));
  s.Key("x");
  EXPECT_EQ(s.End(), 0);
  EXPECT_EQ(s.results()["main_result"], "739");
}

TEST(MenusTmux, PlainListPopUpHelpAndHints) {
  Scenario s("menus");
  ASSERT_TRUE(s.See("*Tasks"));
  s.Key("Enter");
  ASSERT_TRUE(s.See("->Show tasks"));
  s.Key("Right");
  ASSERT_TRUE(s.See("->Full backup"));
  s.Key("Right");
  ASSERT_TRUE(s.See("->Advanced..."));
  s.Key("Down");
  ASSERT_TRUE(s.See("Twenty rows in a plain menu"));

  // The long plain list: 16 rows shown and a scroll bar.
  s.Key("Enter");
  ASSERT_TRUE(s.See("->Row 01"));
  EXPECT_NE(s.tm().Text().find("Row 16"), std::string::npos);
  EXPECT_EQ(s.tm().Text().find("Row 17"), std::string::npos);
  s.Key("z");
  ASSERT_TRUE(s.See("You can enter the first letter of any desired item."));
  // Up from the first row wraps to the last.
  s.Key("Up");
  ASSERT_TRUE(s.See("->Row 20"));
  ASSERT_TRUE(s.See("Long list row twenty"));
  // Esc erases it; the pull-down below is whole again.
  s.Key("Escape");
  ASSERT_TRUE(s.Gone("Row 20"));
  ASSERT_TRUE(s.See("|    Advanced...         |"));
  ASSERT_TRUE(s.See("|  ->Long list...        |"));

  s.Key("F1");
  ASSERT_TRUE(s.See("Sorry, no help is available on \"Long list...\""));
  s.Key("Enter");
  ASSERT_TRUE(s.Gone("Sorry, no help"));
  s.Key("Up");
  ASSERT_TRUE(s.See("->Advanced..."));
  s.Key("F1");
  ASSERT_TRUE(s.See("Help topic: @Advanced_menu"));
  s.Key("Escape");
  ASSERT_TRUE(s.Gone("Help topic"));

  // The pop-up opens beside its item; a row runs its procedure.
  s.Key("Enter");
  ASSERT_TRUE(s.See("->Whole disk"));
  s.Key("Down");
  ASSERT_TRUE(s.See("->Partitions"));
  s.Key("Enter");
  ASSERT_TRUE(s.See("chose Partitions"));
  s.Key("Escape");
  ASSERT_TRUE(s.Gone("Whole disk"));

  // Another screen from a row, then leave through the exit row.
  s.Key("Down");
  ASSERT_TRUE(s.See("->Long list..."));
  s.Key("Down");
  ASSERT_TRUE(s.See("->Run a screen"));
  ASSERT_TRUE(s.See("Opens another screen"));
  s.Key("Enter");
  ASSERT_TRUE(s.See("Help topic: screen"));
  s.Key("Escape");
  ASSERT_TRUE(s.Gone("Help topic"));
  s.Key("Right");
  ASSERT_TRUE(s.See("->Exit"));
  s.Key("Enter");
  ASSERT_TRUE(s.See("menus done"));
  s.Key("x");
  EXPECT_EQ(s.End(), 0);
  EXPECT_EQ(s.results()["chosen"], "Partitions");
  EXPECT_EQ(s.results()["help"], "screen");
}

}  // namespace
