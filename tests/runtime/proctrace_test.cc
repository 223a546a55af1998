// The procedure-name trace: pushing, popping, the full-stack dump and the
// name handed out by dbproc_name.
#include "tests/runtime/logger_fixture.h"

namespace zqtest {
namespace {

using ProcTrace = LoggerTest;

// Keeps file order and one entry for each log line, so comparing the whole vector checks text,
// order and the absence of extra messages in one step.
std::vector<std::string> Messages(const std::string& path) {
  std::vector<std::string> out;
  for (const std::string& line : FileLines(path)) out.push_back(MessageOf(line));
  return out;
}

TEST_F(ProcTrace, PushPopAndTopName) {
  // An empty stack reads the same as a stored NULL name, so this text alone does not tell the two
  // apart.
  EXPECT_STREQ(dbproc_name(), "Not set:");
  EXPECT_EQ(push_name("outer"), 0);
  EXPECT_EQ(push_name("inner"), 0);
  EXPECT_STREQ(dbproc_name(), "inner");
  EXPECT_EQ(pop_name(), 0);
  EXPECT_STREQ(dbproc_name(), "outer");
  EXPECT_EQ(pop_name(), 0);
  EXPECT_STREQ(dbproc_name(), "Not set:");

  // Long names are cut to 63 characters; NULL is stored as "Not set:".
  std::string longname(100, 'L');
  EXPECT_EQ(push_name(longname.c_str()), 0);
  EXPECT_EQ(std::string(dbproc_name()), std::string(63, 'L'));
  EXPECT_EQ(push_name(nullptr), 0);
  EXPECT_STREQ(dbproc_name(), "Not set:");
  // The top already reads "Not set:" from the NULL push, so this pair shows only that a name with
  // a doubled percent sign is accepted but not handed out.
  EXPECT_EQ(push_name("bad %%s name"), 0);
  EXPECT_STREQ(dbproc_name(), "Not set:");
  EXPECT_EQ(push_name("plain %s name"), 0);
  EXPECT_STREQ(dbproc_name(), "plain %s name");
  // Here the top changes from "plain %s name", which shows that an empty name is pushed as an
  // entry of its own.
  EXPECT_EQ(push_name(""), 0);
  EXPECT_STREQ(dbproc_name(), "Not set:");
}

TEST_F(ProcTrace, PopOnEmptyStackWarns) {
  log_level = 1;
  ASSERT_EQ(open_log("t.log"), 0);
  EXPECT_EQ(pop_name(), -1);
  EXPECT_EQ(Messages(file("t.log")),
            std::vector<std::string>{"WARNING: pop_name() - cannot pop stack further"});
}

TEST_F(ProcTrace, EnteringAndLeavingAtLevelFour) {
  log_level = 4;
  ASSERT_EQ(open_log("t.log"), 0);
  push_name("work");
  // Entering logs the NULL argument as "(null function name)", while leaving logs the stored text
  // "Not set:".
  push_name(nullptr);
  pop_name();
  pop_name();
  // At level 3 neither call logs, so the file still holds just the four earlier lines.
  log_level = 3;
  push_name("quiet");
  pop_name();
  EXPECT_EQ(Messages(file("t.log")),
            (std::vector<std::string>{"Entering function: work", "Entering function: (null function name)",
                                      "Leaving function: Not set:", "Leaving function: work"}));
}

TEST_F(ProcTrace, FiftyFirstPushDumpsAndEmpties) {
  log_level = 1;
  ASSERT_EQ(open_log("t.log"), 0);
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(push_name(("proc" + std::to_string(i)).c_str()), 0);
  }
  EXPECT_STREQ(dbproc_name(), "proc49");
  // The refused name is not in the dump, which lists proc0 to proc49 by index, oldest first.
  EXPECT_EQ(push_name("one too many"), -1);
  EXPECT_STREQ(dbproc_name(), "Not set:");
  std::vector<std::string> expected{"WARNING: push_name() limit of 50 reached"};
  for (int i = 0; i < 50; ++i) {
    expected.push_back("name_array[" + std::to_string(i) + "] is \"proc" + std::to_string(i) + "\"");
  }
  // Read the log before the next pop, which fails on the emptied stack and would add its own
  // warning.
  EXPECT_EQ(Messages(file("t.log")), expected);
  // The stack is empty and usable again.
  EXPECT_EQ(pop_name(), -1);
  EXPECT_EQ(push_name("fresh"), 0);
  EXPECT_STREQ(dbproc_name(), "fresh");
}

TEST_F(ProcTrace, DumpNamesOldestFirst) {
  log_level = 1;
  ASSERT_EQ(open_log("t.log"), 0);
  push_name("first");
  push_name("second");
  push_name("third");
  // Writes a heading and bare names, unlike the indexed lines of the overflow dump.
  dump_names();
  EXPECT_EQ(Messages(file("t.log")),
            (std::vector<std::string>{"Stack Procedure Trace Dump:", "first", "second", "third"}));
  EXPECT_STREQ(dbproc_name(), "third");  // dumping leaves the stack alone
}

}  // namespace
}  // namespace zqtest
