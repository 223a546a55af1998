// What a person sees: the toolkit's screens run in a real terminal emulator
// (tmux, 80 x 24) through the scenario driver uitk_demo, driven by keys sent
// one at a time and checked on the captured pane.
#include <gtest/gtest.h>

#include <string>

#include "tests/console/ui/demo_scenario.h"
#include "tests/support/tmpdir.h"
#include "tests/support/tmux_screen.h"

namespace {

using uitest::kDemo;
using uitest::Results;
using uitest::Scenario;
using zqtest::TmuxScreen;

// Plays the driver's scenarios through a Scenario object: See waits for a text that marks the next
// step, Key answers the pause or box that is then open, and End gives the exit status to compare.
// Waiting first matters because the driver draws on its own time, so a key or a capture sent too
// early would belong to the step before. The number of keys must match the number of reads in the
// driver's scenario, or it would not come to its end. What the screen cannot show, such as a box's
// return value, is compared through the driver's results. The terminal mode test does without
// Scenario, because it needs shell commands before and after the driver in the same terminal.
TEST(Screens, MessageBoxLayoutAndKeys) {
  struct Case {
    const char* key;
    const char* cancel;
  } cases[] = {{"Escape", "1"}, {"x", "0"}};
  for (const Case& c : cases) {
    Scenario s("message");
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.See("Message Box"));
    auto rows = s.tm().Capture();
    ASSERT_EQ(rows.size(), 24u);
    EXPECT_EQ(rows[0], "BACKGROUND TEXT ON THE STANDARD SCREEN");
    // 3 lines, 26 columns (the '@' line is the widest): 7 x 30, centred on
    // the 23 rows above the soft labels.
    EXPECT_EQ(rows[8], std::string(24, ' ') + "+--------Message Box---------+");
    // The leading '@' is not shown; it puts the line at the left, while a line without it is
    // centred: "Centred line" has 12 characters in the 28 inside the border, so (28 - 12) / 2 = 8
    // blanks precede it.
    EXPECT_EQ(rows[10], std::string(24, ' ') + "| Left line from column two  |");
    EXPECT_EQ(rows[11], std::string(24, ' ') + "|     Tabbed line            |");
    EXPECT_EQ(rows[12], std::string(24, ' ') + "|        Centred line        |");
    // The box starts on row 8 and has 7 rows, so its bottom border is on 8 + 7 - 1 = 14.
    EXPECT_EQ(rows[14], std::string(24, ' ') + "+----------Any Key-----------+");
    s.Key(c.key);
    ASSERT_TRUE(s.See("message closed"));
    // The title must be gone as well: the box is taken off the screen, not just answered.
    EXPECT_EQ(s.tm().Text().find("Message Box"), std::string::npos);
    EXPECT_EQ(s.tm().Row(22), "message closed");  // the status line: above the soft labels
    // The driver pauses once more after its status text; this key lets it end.
    s.Key("q");
    EXPECT_EQ(s.End(), 0);
    EXPECT_EQ(s.results()["cancel"], c.cancel) << c.key;
  }
}

TEST(Screens, ErrorAndWarningBoxes) {
  struct Case {
    const char* scenario;
    const char* title;
    const char* text;
  } cases[] = {{"error", " ** ERROR MESSAGE ** ", "The disk sda is full"},
               {"warning", " <WARNING Message> ", "The tape is 95% used"}};
  // The texts also check the formatting: the driver passes "sda" and 95 as arguments, and "%%"
  // must come out as one percent sign. It does not pause after these boxes, so the single Enter
  // ends the program.
  for (const Case& c : cases) {
    Scenario s(c.scenario);
    ASSERT_TRUE(s.See(c.title));
    EXPECT_NE(s.tm().Text().find(c.text), std::string::npos);
    s.Key("Enter");
    EXPECT_EQ(s.End(), 0);
    EXPECT_EQ(s.results()["cancel"], "0");
  }
}

TEST(Screens, WorkingBox) {
  {
    // The number goes to the driver's WorkingDone call: 1 shows the failure title here, 0 the
    // success title below, and the same number comes back as "done".
    Scenario s("working 1");
    ASSERT_TRUE(s.See(" Working ... "));
    EXPECT_NE(s.tm().Text().find("Copying the boot records"), std::string::npos);
    // This key ends the pause that keeps the working box up; the next one closes the finished box.
    s.Key("x");
    ASSERT_TRUE(s.See(" Failed!! "));
    EXPECT_NE(s.tm().Text().find(" Done "), std::string::npos);
    s.Key("x");
    EXPECT_EQ(s.End(), 0);
    EXPECT_EQ(s.results()["done"], "1");
  }
  {
    Scenario s("workwait 0");
    ASSERT_TRUE(s.See(" Working ... "));
    s.Key("x");
    ASSERT_TRUE(s.See(" Success!! "));
    ASSERT_TRUE(s.See("working closed"));  // closed by itself after the pause
    EXPECT_EQ(s.tm().Text().find("Success"), std::string::npos);
    // No key was needed to close the box, so this one answers the driver's last pause.
    s.Key("x");
    EXPECT_EQ(s.End(), 0);
    EXPECT_EQ(s.results()["done"], "0");
  }
}

TEST(Screens, ConfirmBox) {
  {
    // The argument is the answer the box starts with: 1 selects OK, and 0 in the second block
    // selects CANCEL.
    Scenario s("confirm 1");
    ASSERT_TRUE(s.See(" Confirmation "));
    // The selected button is in reverse video.
    EXPECT_NE(s.tm().Text(true).find("\033[7m OK "), std::string::npos) << s.tm().last_screen();
    // Space moves the selection from OK to CANCEL and Enter takes it, so the answer goes from 1 to
    // 0.
    s.Key("Space");
    // The selection shows only in the escape sequences, so the wait looks at the pane with its
    // attributes.
    EXPECT_TRUE(s.tm().WaitFor("\033[7m CANCEL ", zqtest::kGenerousSeconds, true)) << s.tm().last_screen();
    s.Key("Enter");
    EXPECT_EQ(s.End(), 0);
    EXPECT_EQ(s.results()["result"], "0");
    EXPECT_EQ(s.results()["answer"], "0");
  }
  {
    Scenario s("confirm 0");
    ASSERT_TRUE(s.See(" CANCEL "));
    // The letter picks OK at once, without Enter and although CANCEL was selected.
    s.Key("o");
    EXPECT_EQ(s.End(), 0);
    EXPECT_EQ(s.results()["result"], "1");
  }
}

TEST(Screens, QuestionBox) {
  struct Case {
    const char* args;
    const char* key;
    const char* result;
    const char* cancel;
  } cases[] = {{"question 1", "Escape", "0", "1"}, {"question 0", "y", "1", "0"}};
  // Each key gives the opposite of the starting answer, so a result that merely echoed the start
  // would fail: Escape turns 1 into 0 and sets the cancel flag, and 'y' turns 0 into 1.
  for (const Case& c : cases) {
    Scenario s(c.args);
    ASSERT_TRUE(s.See("Question?"));
    EXPECT_NE(s.tm().Text().find("Restore the master boot record?"), std::string::npos);
    EXPECT_NE(s.tm().Text().find(" YES "), std::string::npos);
    s.Key(c.key);
    EXPECT_EQ(s.End(), 0);
    EXPECT_EQ(s.results()["result"], c.result) << c.key;
    EXPECT_EQ(s.results()["cancel"], c.cancel) << c.key;
  }
  Scenario s("question m");  // with collected messages above the question
  ASSERT_TRUE(s.See("Two disks were found."));
  // The rule between the messages and the question is at least as long as the question, which has
  // 31 characters.
  EXPECT_NE(s.tm().Text().find(std::string(31, '_')), std::string::npos);
  s.Key("n");
  EXPECT_EQ(s.End(), 0);
}

TEST(Screens, WindowsStackAndRedrawAfterAnOverlap) {
  Scenario s("stack");
  ASSERT_TRUE(s.See("three windows"));
  // With the border in column 5, the lower window's fill starts in column 6; the middle window
  // covers it from column 20, which leaves 20 - 6 = 14 letters.
  auto rows = s.tm().Capture();
  // Lower at (3,5), middle at (6,20), upper at (9,35), each 8 x 30.
  EXPECT_EQ(rows[7].substr(6, 14), std::string(14, 'a'));
  EXPECT_EQ(rows[7].substr(21, 28), std::string(28, 'b'));  // middle over lower
  EXPECT_EQ(rows[10].substr(36, 28), std::string(28, 'c'));  // upper over middle
  s.Key("x");
  // The driver writes this text after erasing the window, so the capture that follows shows the
  // finished step.
  ASSERT_TRUE(s.See("middle erased"));
  rows = s.tm().Capture();
  EXPECT_EQ(rows[7].substr(6, 28), std::string(28, 'a'));  // the lower window is whole again
  // The border is in column 5 + 30 - 1 = 34. Ten characters are asked for but one comes back, as
  // the captured row ends there.
  EXPECT_EQ(rows[7].substr(34, 10), "|");                   // its border, then nothing
  EXPECT_EQ(rows[12].substr(20, 10), std::string(10, ' '));  // under the middle only: blank
  EXPECT_EQ(rows[10].substr(36, 28), std::string(28, 'c'));
  s.Key("x");
  ASSERT_TRUE(s.See("lower raised"));
  rows = s.tm().Capture();
  EXPECT_EQ(rows[9].substr(6, 28), std::string(28, 'a'));  // over the upper window's border
  s.Key("x");
  EXPECT_EQ(s.End(), 0);
}

TEST(Screens, ShellEscape) {
  // The quotes keep the command together as one argument, the only one the driver passes on. Its
  // exit code 3 must come back as "status".
  Scenario s("shell 'echo hello from the shell; exit 3'");
  ASSERT_TRUE(s.See("Press Return to continue"));
  EXPECT_NE(s.tm().Text().find("hello from the shell"), std::string::npos);
  EXPECT_EQ(s.tm().Text().find("BACKGROUND TEXT"), std::string::npos);  // the terminal was cleared
  s.Key("Enter");
  ASSERT_TRUE(s.See("back from the shell"));
  EXPECT_EQ(s.tm().Row(0), "BACKGROUND TEXT ON THE STANDARD SCREEN");  // redrawn
  EXPECT_EQ(s.tm().Text().find("hello from the shell"), std::string::npos);
  s.Key("x");
  EXPECT_EQ(s.End(), 0);
  EXPECT_EQ(s.results()["status"], "3");
}

TEST(Screens, StatusLineWait) {
  Scenario s("statuswait");
  ASSERT_TRUE(s.See("Disk sda is 97% full Any Key"));
  s.Key("x");
  ASSERT_TRUE(s.See("status wait done"));
  s.Key("x");
  EXPECT_EQ(s.End(), 0);
}

TEST(Screens, InterruptRestoresTheTerminal) {
  Scenario s("wait");
  ASSERT_TRUE(s.See("waiting for a signal"));
  // The scenario reads keys in an endless loop, so only the signal can end it.
  s.Key("C-c");
  // 128 plus the signal number is the shell's way to report such a death, here 130.
  EXPECT_EQ(s.End(), 128 + 2);  // died of SIGINT
  EXPECT_NE(s.tm().Text().find("Cleaning up from interrupt (Signal 2 )..."), std::string::npos)
      << s.tm().last_screen();
}

TEST(Screens, FatalErrorBoxEndsTheProgram) {
  Scenario s("fatal");
  ASSERT_TRUE(s.See("  Fatal Error Encountered "));
  EXPECT_NE(s.tm().Text().find("The disk record is damaged"), std::string::npos);
  s.Key("x");
  EXPECT_EQ(s.End(), 255);
  EXPECT_NE(s.log().find("Fatal Error: The disk record is damaged"), std::string::npos);
}

TEST(Screens, StartAndRestoreKeepTheTerminalModes) {
  TmuxScreen tm;
  std::string before = tm.File("before"), after = tm.File("after"), out = tm.File("results");
  // "stty -g" prints the terminal's modes as one line, so equal files mean that the driver left
  // the modes as it found them.
  ASSERT_TRUE(tm.Start("stty -g > " + before + "; env TERM=screen LC_ALL=C " + kDemo + " -o " + out +
                       " restore; stty -g > " + after));
  int status = -1, signal = 0;
  ASSERT_TRUE(tm.WaitForExit(&status, &signal));
  EXPECT_EQ(status, 0);
  std::string modes = zqtest::ReadFile(before);
  EXPECT_FALSE(modes.empty());
  EXPECT_EQ(zqtest::ReadFile(after), modes);
  auto r = Results(out);
  // Starting a started screen and restoring a restored one are both refused with -1.
  EXPECT_EQ(r["second_init"], "-1");
  EXPECT_EQ(r["restore"], "0");
  EXPECT_EQ(r["restore_again"], "-1");
}

TEST(Screens, TimedReadRunsOut) {
  Scenario s("timeout 10");
  ASSERT_TRUE(s.See("timed read"));
  // No key is sent: the driver ends only because the timed read gives up, and then reports -42 as
  // the key.
  EXPECT_EQ(s.End(), 0);
  EXPECT_EQ(s.results()["key"], "-42");
}

}  // namespace
