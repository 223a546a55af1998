// The ExitStatus texts: the statuses of agents ended by a signal as the shell
// reports them, codes without a text, and the bounded copy. The texts of the
// archiver's own exit codes are checked where the daemon reports them (the
// job summary tests of run_bkup).
#include "runtime/exitstatus.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/tmpdir.h"

namespace zqtest {
namespace {

std::string Text(int code) {
  char out[256];
  EXPECT_EQ(BkupExitText(code, out, sizeof out), 0);
  return out;
}

// The exit status with which the shell reports a command ended by the named
// signal, or -1.
int ShellStatusOfSignal(const std::string& name) {
  std::string out;
  const std::string script = "exec 2>/dev/null; ulimit -c 0; sh -c 'kill -" + name + " $$'; echo $?";
  if (RunShell(script, &out) != 0 || out.empty()) return -1;
  return atoi(out.c_str());
}

// An agent ended by a signal leaves the status the shell gives it; five
// signals have a text of their own, the others none.
TEST(BkupExitText, AgentsEndedBySignals) {
  struct Case {
    const char* signal;
    const char* text;
  } const cases[] = {
      {"ILL", "Illegal Instruction  - found in the binary"},
      {"FPE", "Floating point exception occurred"},
      {"KILL", "Kill -9"},
      {"SEGV", "Segmentation fault"},
      {"TERM", "Forcefully Terminated"},
  };
  for (const Case& c : cases) {
    int status = ShellStatusOfSignal(c.signal);
    ASSERT_GT(status, 128) << c.signal;
    EXPECT_EQ(Text(status), c.text) << c.signal << " gives " << status;
  }
  for (const char* signal : {"HUP", "INT", "QUIT", "TRAP", "ABRT", "BUS", "USR1", "USR2", "PIPE", "ALRM"}) {
    int status = ShellStatusOfSignal(signal);
    ASSERT_GT(status, 128) << signal;
    EXPECT_EQ(Text(status), "Undecided? (" + std::to_string(status) + ")") << signal;
  }
}

// A code without a text gives "Undecided? (<code>)", whatever its size.
TEST(BkupExitText, CodesWithoutAText) {
  for (int code : {-2, -1, 20, 21, 29, 84, 127, 128, 255, 256, 1000, INT_MAX, INT_MIN})
    EXPECT_EQ(Text(code), "Undecided? (" + std::to_string(code) + ")") << code;
  // The three cancellations share one text.
  EXPECT_EQ(Text(76), "Cancelled from the Client");
  EXPECT_EQ(Text(77), Text(76));
  EXPECT_EQ(Text(78), Text(76));
}

TEST(BkupExitText, CutToTheSize) {
  char out[16];
  memset(out, 'Z', sizeof out);
  EXPECT_EQ(BkupExitText(143, out, 6), 0);
  EXPECT_STREQ(out, "Force");
  EXPECT_EQ(out[6], 'Z');
  memset(out, 'Z', sizeof out);
  EXPECT_EQ(BkupExitText(21, out, 10), 0);
  EXPECT_STREQ(out, "Undecided");
  EXPECT_EQ(out[10], 'Z');
  EXPECT_EQ(BkupExitText(0, out, 0), -1);
  EXPECT_EQ(BkupExitText(0, nullptr, 10), -1);
}

}  // namespace
}  // namespace zqtest
