// Leaving the screen for the shell, on a pseudo-terminal in a child process
// (the command writes to the process's own standard output): exit statuses,
// the bytes sent to the terminal (checked against tput) and the redraw.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "console/ui/screen.h"
#include "runtime/errmsg.h"
#include "tests/console/term/term_child.h"
#include "tests/support/tmpdir.h"

namespace {

using termtest::PtyStep;
using termtest::RunPty;

// What tput writes for a capability of the terminal type "screen".
std::string Tput(const std::string& args) {
  std::string out;
  EXPECT_EQ(zqtest::RunShell("tput -T screen " + args, &out), 0) << args;
  return out;
}

// Starts the screen on the child's terminal with something on it to redraw.
void StartScreen() {
  setenv("TERM", "screen", 1);
  unsetenv("LINES");
  unsetenv("COLUMNS");
  ScreenInit();
  mvwaddstr(stdscr, 5, 10, "REDRAW ME");
  wrefresh(stdscr);
}

TEST(ShellCommand, StatusesColoursAndRedraw) {
  struct Case {
    const char* command;
    const char* status;
    const char* output;
  } cases[] = {
      {"echo from the shell; exit 3", "3", "from the shell"},
      {"echo killed; kill -TERM $$", "-1", "killed"},
      {"echo to stderr >&2", "0", "to stderr"},
  };
  std::string colours = Tput("setaf 7") + Tput("setab 4");
  std::string clear = Tput("clear");
  std::string back = Tput("setaf 7") + Tput("setab 0");
  ASSERT_FALSE(colours.empty());
  for (const Case& c : cases) {
    std::string command = c.command;
    auto run = RunPty(
        [command] {
          StartScreen();
          int status = RunShellCommand(command.c_str());
          int shell_mode_after = g_shell_mode;
          ScreenRestore();
          return std::to_string(status) + " " + std::to_string(shell_mode_after);
        },
        // The key goes once the prompt has switched the terminal to raw mode:
        // that switch discards what was typed before it.
        {{"REDRAW ME", ""}, {"Press Return to continue ", ""}, {"", "\r", true}});
    EXPECT_EQ(run.result, std::string(c.status) + " 0") << c.command;
    EXPECT_TRUE(run.exited);
    const std::string& out = run.out;
    size_t prompt = out.find("** ");
    size_t cleared = out.find(colours + clear, prompt);
    size_t said = out.find(c.output, cleared);
    size_t press = out.find("Press Return to continue ", said);
    ASSERT_NE(prompt, std::string::npos) << c.command;
    ASSERT_NE(cleared, std::string::npos) << c.command;  // white on blue, then cleared
    ASSERT_NE(said, std::string::npos) << c.command;
    ASSERT_NE(press, std::string::npos) << c.command;
    EXPECT_NE(out.find(back, press), std::string::npos) << c.command;
    EXPECT_NE(out.find("REDRAW ME", press), std::string::npos) << c.command;  // the screen came back
  }
}

TEST(ShellCommand, StatusWaitInShellModeWritesTheText) {
  auto run = RunPty(
      [] {
        StartScreen();
        ScreenShellMode();
        int mode = g_shell_mode;
        StatusMsgWait("Disk %s is %d%% full", "sda", 97);
        ScreenProgMode();
        int after = g_shell_mode;
        ScreenRestore();
        return std::to_string(mode) + std::to_string(after);
      },
      {{"Press return to continue...", "\n"}});
  EXPECT_EQ(run.result, "10");
  EXPECT_NE(run.out.find("Disk sda is 97% full"), std::string::npos);
  EXPECT_EQ(run.out.find("%s"), std::string::npos);
}

}  // namespace
