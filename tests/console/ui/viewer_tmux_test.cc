// The help viewer in a real terminal emulator (tmux, 80 x 24) through the
// demo driver, with a fake vi and a fake lp on PATH that record what they
// are given: editing a topic whose name and file hold blanks, quotes and
// ';', the topic list, and printing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "runtime/process.h"
#include "tests/console/ui/demo_scenario.h"
#include "tests/support/tmpdir.h"

namespace {

using uitest::Scenario;

// Each test gets its own directory with the fake programs and a help file of three topics. SetUp
// must finish before a Scenario starts, as the driver has to find the fakes on PATH.
class ViewerTmux : public testing::Test {
 protected:
  void SetUp() override {
    // Without the quoting, the blank in "help dir" would make mkdir create two directories.
    ASSERT_EQ(zqtest::RunShell("mkdir " + ShellQuote(bin_.c_str()) + " " + ShellQuote(help_dir_.c_str())), 0);
    // vi writes its arguments one a line; lp keeps what it reads.
    ASSERT_TRUE(zqtest::WriteFile(
        bin_ + "/vi",
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + ShellQuote(args_.c_str()) + "\n"));
    ASSERT_TRUE(zqtest::WriteFile(bin_ + "/lp", "#!/bin/sh\ncat > " + ShellQuote(printed_.c_str()) + "\n"));
    ASSERT_EQ(zqtest::RunShell("chmod +x " + ShellQuote(bin_.c_str()) + "/*"), 0);
    // The fakes' directory goes in front of the old PATH, so they win over real programs while sh
    // and cat are still found.
    setenv("PATH", (bin_ + ":" + getenv("PATH")).c_str(), 1);
    ASSERT_TRUE(zqtest::WriteFile(help_,
                                  "Preamble\n@It's; a *topic*\nText of the odd topic.\n@Restore\nHow to "
                                  "restore.\nStep two.\n@Zap\nZapping.\n"));
  }
  std::string Help(const std::string& topic) { return "help " + ShellQuote((help_ + ":@" + topic).c_str()); }

  // Members are initialised in this order, and the later ones are built from dir_ and help_dir_,
  // so dir_ has to come first.
  zqtest::TempDir dir_;
  std::string bin_ = dir_.file("bin"), help_dir_ = dir_.file("help dir");
  std::string help_ = help_dir_ + "/help file.txt";
  std::string args_ = dir_.file("vi.args"), printed_ = dir_.file("lp.out");
};

TEST_F(ViewerTmux, QuickEditPassesTopicAndFileAsOneWordEach) {
  Scenario s(Help("It's; a *topic*"));
  ASSERT_TRUE(s.See("Text of the odd topic."));
  EXPECT_EQ(s.tm().Text().find("How to restore."), std::string::npos) << "up to the next '@'";
  ASSERT_TRUE(s.See("QuickEdit"));
  s.Key("e");
  ASSERT_TRUE(s.See("Press Return to continue"));
  // One argument a line: exactly two lines show that neither the topic nor the path was split. The
  // stars are escaped so that vi's search takes them literally. The wait for the prompt above
  // ensures that the fake has written its file.
  EXPECT_EQ(zqtest::ReadFile(args_), "+/^@It's; a \\*topic\\*\n" + help_ + "\n");
  s.Key("Enter");
  ASSERT_TRUE(s.See("viewer done")) << "the help closes after the editor";
  s.Key("x");
  EXPECT_EQ(s.End(), 0);
  // 739 is the value named EVENT_HANDLED in the value name tests.
  EXPECT_EQ(s.results()["result"], "739");
}

TEST_F(ViewerTmux, TopicListPrintingAndEditAfterTheQuestion) {
  Scenario s(Help("Restore"));
  ASSERT_TRUE(s.See("How to restore."));
  s.Key("F5");
  ASSERT_TRUE(s.See("Available Help Topics"));
  ASSERT_TRUE(s.See("It's; a *topic*"));
  EXPECT_NE(s.tm().Text().find("Zap"), std::string::npos);
  s.Key("Down");
  s.Key("Down");
  // The marker is awaited before Enter, so the choice cannot fall on a topic passed on the way.
  ASSERT_TRUE(s.See("==>Zap"));
  s.Key("Enter");
  ASSERT_TRUE(s.See("Zapping."));

  s.Key("p");
  ASSERT_TRUE(s.See("Enter printer command:"));
  s.Key("Enter");
  ASSERT_TRUE(s.See("Success!!"));
  // The topic's text alone is printed, without its "@Zap" line.
  EXPECT_EQ(zqtest::ReadFile(printed_), "Zapping.\n");
  s.Key("x");
  // The message must be gone before F6 is sent, or it could take the key.
  ASSERT_TRUE(s.Gone("Success!!"));

  s.Key("F6");
  ASSERT_TRUE(s.See("You must be familiar with the VI Editor"));
  s.Key("Enter");
  ASSERT_TRUE(s.See("Press Return to continue"));
  // The search names Zap although the viewer was opened on Restore: the editor gets the topic now
  // shown.
  EXPECT_EQ(zqtest::ReadFile(args_), "+/^@Zap\n" + help_ + "\n");
  s.Key("Enter");
  ASSERT_TRUE(s.See("viewer done"));
  s.Key("x");
  EXPECT_EQ(s.End(), 0);
}

// Twelve rows fit. A page moves by eleven, from rows 1-12 to 12-23, so one row carries over, and
// Down then brings in row 24.
TEST_F(ViewerTmux, FilePagesWithTheArrowKeys) {
  std::string text;
  for (int i = 1; i <= 40; ++i) text += "row " + std::to_string(i) + "\n";
  std::string file = dir_.file("rows.txt");
  ASSERT_TRUE(zqtest::WriteFile(file, text));
  Scenario s("viewer " + ShellQuote(file.c_str()));
  ASSERT_TRUE(s.See("row 12"));
  EXPECT_EQ(s.tm().Text().find("row 13"), std::string::npos);
  s.Key("Right");  // page down
  ASSERT_TRUE(s.See("row 23"));
  ASSERT_TRUE(s.Gone("row 11"));
  s.Key("Down");  // one row more
  ASSERT_TRUE(s.See("row 24"));
  s.Key("Home");
  // The bar and the trailing blank keep this from matching rows 10 to 19.
  ASSERT_TRUE(s.See("|row 1 "));
  s.Key("x");
  // In a file display "x" does not close the viewer but brings up this hint; the later "x" goes to
  // the driver's "viewer done" screen.
  ASSERT_TRUE(s.See("Use Arrow Keys, PAGE_UP(^u), PAGE DOWN(^d)"));
  s.Key("Enter");  // Return ends a file display
  ASSERT_TRUE(s.See("viewer done"));
  s.Key("x");
  EXPECT_EQ(s.End(), 0);
}

}  // namespace
