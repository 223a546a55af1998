// Pick lists and prompt boxes in a real terminal emulator (tmux, 80 x 24)
// through the demo driver: one item, several items, cancel, and the string
// and number prompts.
#include <gtest/gtest.h>

#include <string>

#include "tests/console/ui/demo_scenario.h"
#include "tests/support/tmpdir.h"

namespace {

using uitest::Scenario;

// A file of five items, one of them after an empty line, the last without
// a newline.
std::string Items(zqtest::TempDir& dir) {
  std::string path = dir.file("items");
  EXPECT_TRUE(zqtest::WriteFile(path, "alpha\nbravo\n\ncharlie\ndelta\necho"));
  return path;
}

TEST(PicksTmux, OneItemWithReturn) {
  zqtest::TempDir dir;
  Scenario s("pickone " + Items(dir));
  ASSERT_TRUE(s.See("==>alpha"));
  EXPECT_NE(s.tm().Text().find("Press <RETURN> to select the desired item"), std::string::npos);
  EXPECT_NE(s.tm().Text().find("echo"), std::string::npos);
  s.Key("Down");
  ASSERT_TRUE(s.See("==>bravo"));
  s.Key("Enter");
  ASSERT_TRUE(s.See("pick done"));
  EXPECT_EQ(s.tm().Text().find("bravo"), std::string::npos) << "the list is gone";
  s.Key("x");
  EXPECT_EQ(s.End(), 0);
  EXPECT_EQ(s.results()["chosen"], "bravo");
}

TEST(PicksTmux, SeveralItemsWithSpace) {
  zqtest::TempDir dir;
  Scenario s("pickmany " + Items(dir));
  ASSERT_TRUE(s.See("[x] alpha"));
  ASSERT_TRUE(s.See("When finished, Press <RETURN>"));
  s.Key("Space");
  s.Key("Down");  // the mark stays on a toggled item left behind
  ASSERT_TRUE(s.See("[x] bravo"));
  ASSERT_TRUE(s.See("[x] alpha"));
  s.Key("Down");
  ASSERT_TRUE(s.See("[x] charlie"));
  s.Key("Space");
  s.Key("Down");
  ASSERT_TRUE(s.See("[x] delta"));
  ASSERT_TRUE(s.See("[x] charlie"));
  s.Key("Enter");
  ASSERT_TRUE(s.See(" 2 items selected"));
  ASSERT_TRUE(s.See("pick done"));
  s.Key("x");
  EXPECT_EQ(s.End(), 0);
  EXPECT_EQ(s.results()["chosen"], "alpha,charlie");
  EXPECT_EQ(s.results()["count"], "2");
}

TEST(PicksTmux, EscapeCancels) {
  zqtest::TempDir dir;
  Scenario s("pickone " + Items(dir));
  ASSERT_TRUE(s.See("==>alpha"));
  s.Key("Down");
  ASSERT_TRUE(s.See("==>bravo"));
  s.Key("Escape");
  ASSERT_TRUE(s.See("Cancelled!!"));
  ASSERT_TRUE(s.See("pick done"));
  s.Key("x");
  EXPECT_EQ(s.End(), 0);
  EXPECT_EQ(s.results()["chosen"], "");
}

TEST(PicksTmux, PromptBoxes) {
  Scenario s("prompts");
  ASSERT_TRUE(s.See("Dialog Prompt"));
  // The prompt ends in a blank and the input starts one column after it.
  ASSERT_TRUE(s.See("Enter printer command:  lp -d office"));
  s.Key("x");
  ASSERT_TRUE(s.See("Enter printer command:  x___"));
  s.Key("Enter");
  ASSERT_TRUE(s.See("How many copies: 5"));
  EXPECT_NE(s.tm().Text().find("Copies to print"), std::string::npos);
  s.Key("1");
  ASSERT_TRUE(s.See("How many copies: 1__"));
  s.Key("1");
  ASSERT_TRUE(s.See("How many copies: 11_"));
  s.Key("Enter");
  ASSERT_TRUE(s.See("Field value must be between 1 and 10 (inclusive)"));
  ASSERT_TRUE(s.See("How many copies: 5"));
  s.Key("3");
  ASSERT_TRUE(s.See("How many copies: 3_"));
  s.Key("Enter");
  ASSERT_TRUE(s.See("prompts done"));
  s.Key("x");
  EXPECT_EQ(s.End(), 0);
  EXPECT_EQ(s.results()["text"], "x");
  EXPECT_EQ(s.results()["text_cancel"], "0");
  EXPECT_EQ(s.results()["number"], "3");
  EXPECT_EQ(s.results()["number_cancel"], "0");
}

}  // namespace
