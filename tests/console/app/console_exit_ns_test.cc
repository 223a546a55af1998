// zq-test-nsrun
// The start-up code's two procedures that nothing calls: the short way out
// (statistics segment removed, catalog closed, status 0) and the
// " restore_view" box. The IPC namespace is private to the test, so key 4444
// is its own.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/app/console.h"
#include "console/app/stats_screen.h"
#include "console/ui/winlib3.h"
#include "tests/console/ui/pty_screen.h"
#include "tests/tools/ns_guard.h"
#include "tools/drumix/stats_shm.h"

namespace {

// Runs ExitAfterCleanup in a child that holds the segment's identifier as
// obtained (or not); the child's exit status.
int ExitInChild(bool obtained) {
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    g_stats_shmid = obtained ? shmget(kStatsShmKey, kStatsShmSize, 0) : -1;
    ExitAfterCleanup();
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ExitAfterCleanup, RemovesTheSegmentItObtainedAndExitsZero) {
  if (!zqtest::UnderNsrun()) GTEST_SKIP() << "needs testing/nsrun";
  ASSERT_EQ(shmget(kStatsShmKey, kStatsShmSize, 0), -1) << "the IPC namespace is not private";
  int id = shmget(kStatsShmKey, kStatsShmSize, IPC_CREAT | 0644);
  ASSERT_GE(id, 0);
  // A segment this process never obtained stays.
  EXPECT_EQ(ExitInChild(false), 0);
  EXPECT_EQ(shmget(kStatsShmKey, kStatsShmSize, 0), id);
  EXPECT_EQ(ExitInChild(true), 0);
  EXPECT_EQ(shmget(kStatsShmKey, kStatsShmSize, 0), -1);
}

TEST(RestoreViewBox, ShowsItsTextUntilAKey) {
  uitest::PtyScreen pty;
  WinInitBase();
  std::vector<std::string> box;
  uitest::ScriptKeys({' '}, [&](int i) {
    if (i == 0) box = uitest::PtyScreen::BoxText();
  });
  EXPECT_EQ(RestoreViewBox(), 0);
  EXPECT_EQ(box, std::vector<std::string>{"restore_view"});
  EXPECT_LT(uitest::PtyScreen::RowOf("restore_view"), 0);
}

}  // namespace
