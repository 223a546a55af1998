// The error-message printer: standard error, the replaceable procedure, shell
// mode and the 1024-byte work area.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/errmsg.h"
#include "tests/runtime/logger_fixture.h"

namespace zqtest {
namespace {

// ShowText is a plain function without a context argument, so it leaves its texts here; SetUp
// empties the list before each test.
std::vector<std::string> g_shown;

// The 77 equals no text length used in these tests, so getting it back shows that the procedure's
// own result was passed on.
int ShowText(const char* text) {
  g_shown.push_back(text);
  return 77;
}

class ErrMsg : public ::testing::Test {
 protected:
  void SetUp() override {
    g_shown.clear();
    g_errmsg_proc = nullptr;
    g_shell_mode = 0;
  }
  // Both globals outlive the test; left set, they would send a later test's messages to ShowText
  // or bypass its procedure.
  void TearDown() override {
    g_errmsg_proc = nullptr;
    g_shell_mode = 0;
  }
};

TEST_F(ErrMsg, WithoutProcedureGoesToStandardError) {
  StderrCapture capture;
  // Without a procedure the result is the length of the formatted text, where %% counts as one
  // character.
  EXPECT_EQ(ErrMsgPrintf("disk %s is %d%% full", "sda", 90), 20);
  EXPECT_EQ(capture.Text(), "disk sda is 90% full");  // no newline added
}

TEST_F(ErrMsg, ProcedureGetsTextAndGivesResult) {
  g_errmsg_proc = ShowText;
  StderrCapture capture;
  EXPECT_EQ(ErrMsgPrintf("code %d\n", 5), 77);
  ASSERT_EQ(g_shown.size(), 1u);
  EXPECT_EQ(g_shown[0], "code 5\n");
  EXPECT_EQ(capture.Text(), "");
}

TEST_F(ErrMsg, ShellModeGoesToStandardError) {
  g_errmsg_proc = ShowText;
  g_shell_mode = 1;
  StderrCapture capture;
  // Shell mode wins over the installed procedure: 8 characters written, not 77.
  EXPECT_EQ(ErrMsgPrintf("in shell"), 8);
  EXPECT_TRUE(g_shown.empty());
  EXPECT_EQ(capture.Text(), "in shell");
}

TEST_F(ErrMsg, LongTextIsCutTo1023Characters) {
  std::string peer(3000, 'p');
  {
    StderrCapture capture;
    EXPECT_EQ(ErrMsgPrintf("%s", peer.c_str()), 1023);
    EXPECT_EQ(capture.Text(), std::string(1023, 'p'));
  }
  g_errmsg_proc = ShowText;
  ErrMsgPrintf("peer said: %s", peer.c_str());
  ASSERT_EQ(g_shown.size(), 1u);
  // The prefix counts towards the limit: its 11 characters leave room for 1012 of the 3000.
  EXPECT_EQ(g_shown[0].size(), 1023u);
  EXPECT_EQ(g_shown[0].substr(0, 11), "peer said: ");
}

TEST_F(ErrMsg, StdErrPrintf) {
  StderrCapture capture;
  EXPECT_EQ(StdErrPrintf("x%d", 5), 2);
  EXPECT_EQ(capture.Text(), "x5");
}

}  // namespace
}  // namespace zqtest
