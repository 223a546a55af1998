// zq-test-nsrun
// The task monitor's list, rows, hold, cancel and zoom against the test
// peer's catalog (testing/peer/zqcatalog): only this client's tasks, newest
// first; the dialogs on a screen on a pty. The host name is private to the
// test (UTS namespace).
#include "console/app/task_monitor.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/services/backmsg.h"
#include "console/ui/dbpage.h"
#include "runtime/logger.h"
#include "tests/console/app/launch_fixture.h"
#include "tests/console/app/task_catalog_fixture.h"
#include "tests/console/ui/pty_screen.h"

namespace {

class TaskMonitorCatalog : public zqtest::TaskCatalogTest {
 protected:
  void SetUp() override {
    zqtest::TaskCatalogTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    PutNode(1, "node1");
    PutNode(2, "other.example.com");
    PutDevice(3, "tape3");
    PutTaskOf(101, 1, 0, "queued first");
    PutTaskOf(102, 2, 0, "not ours");
    PutTaskOf(103, 1, 0x10000, "");
    PutTaskOf(104, 1, 0x100, "running now", 7, 3);
    PutTaskOf(105, 2, 0, "not ours either");
  }
  void TearDown() override {
    page_.reset();
    zqtest::TaskCatalogTest::TearDown();
  }

  // A page as the monitor has it, loaded.
  DISPLAY_PAGE* Load() {
    page_ = DbPageNew();
    page_->page_size = 15;
    page_->objs.resize(50);
    page_->text_proc = TaskRowText;
    TaskMonitorRefresh(page_.get());
    return page_.get();
  }
  std::vector<uint32_t> Shown() const {
    std::vector<uint32_t> numbers;
    for (int i = 0; i < page_->obj_count; ++i)
      numbers.push_back(
          static_cast<const jobs_rec*>(page_->objs[static_cast<size_t>(i)]->data.get())->JOB_NO);
    return numbers;
  }
  // Runs a key procedure on the row with the keys; the screens at each read.
  void OnRow(int row, int (*proc)(OBION*, void*, int), std::vector<int> keys) {
    page_->cur_row = row;
    screens_.Keys(std::move(keys));
    EXPECT_EQ(proc(nullptr, page_.get(), 0), EVENT_HANDLED);
  }

  DbPagePtr page_;
  uitest::PtyScreen pty_;
  zqtest::KeyedScreens screens_;
};

TEST_F(TaskMonitorCatalog, OnlyThisClientsTasksNewestFirst) {
  Load();
  EXPECT_EQ(Shown(), (std::vector<uint32_t>{104, 103, 101}));
  EXPECT_EQ(TaskRowTextOf(Task(104)), "00104 node1    Selecti tape3    007   CONNECTING   running now");
  EXPECT_EQ(TaskRowTextOf(Task(101)), "00101 node1    Selecti          000   QUEUED       queued first");
  // A client with a domain: the domain does not show.
  EXPECT_EQ(TaskRowTextOf(Task(102)).substr(0, 15), "00102 other    ");
}

TEST_F(TaskMonitorCatalog, HoldOnlyQueuedTasksReleaseWithoutAsking) {
  Load();
  // Queued: asks, then holds.
  OnRow(2, TaskMonitorHold, {'y'});
  EXPECT_TRUE(screens_.Seen("This will put task 101 on hold!!")) << screens_.Screens();
  EXPECT_EQ(Task(101).STATUS, 0x10000u);
  // Held: released at once.
  ASSERT_EQ(Shown(), (std::vector<uint32_t>{104, 103, 101}));
  OnRow(2, TaskMonitorHold, {});
  EXPECT_EQ(uitest::ScriptReads(), 0);
  EXPECT_EQ(Task(101).STATUS, 0u);
  // Declined: nothing.
  OnRow(2, TaskMonitorHold, {'n'});
  EXPECT_EQ(Task(101).STATUS, 0u);
  // Active: nothing, no question.
  OnRow(0, TaskMonitorHold, {});
  EXPECT_EQ(uitest::ScriptReads(), 0);
  EXPECT_EQ(Task(104).STATUS, 0x100u);
}

TEST_F(TaskMonitorCatalog, CancelAsksAndWritesTheReason) {
  Load();
  OnRow(1, TaskMonitorCancel, {'n'});
  EXPECT_TRUE(screens_.Seen("This will permanently cancel Task 103 !!")) << screens_.Screens();
  EXPECT_EQ(Task(103).STATUS, 0x10000u);
  OnRow(1, TaskMonitorCancel, {'y'});
  jobs_rec t = Task(103);
  EXPECT_EQ(t.STATUS, 0x8000u);
  char want[80];
  snprintf(want, sizeof want, "Task 103 was cancelled by user. (User ID: %u)",
           static_cast<unsigned>(getuid()));
  EXPECT_EQ(std::string(t.COMMENT, strnlen(t.COMMENT, sizeof t.COMMENT)), want);
  // The queued task becomes a cancelled queued task.
  OnRow(2, TaskMonitorCancel, {'y'});
  EXPECT_EQ(Task(101).STATUS, 0x8040u);
}

TEST_F(TaskMonitorCatalog, EmptyListKeysDoNothing) {
  ASSERT_EQ(sethostname("node9", 5), 0);  // no such client
  Load();
  EXPECT_EQ(page_->obj_count, 0);
  for (auto proc : {TaskMonitorHold, TaskMonitorCancel, TaskMonitorZoom}) {
    OnRow(0, proc, {});
    EXPECT_EQ(uitest::ScriptReads(), 0);
  }
  EXPECT_EQ(Task(101).STATUS, 0u);
}

TEST_F(TaskMonitorCatalog, ZoomWritesCommentMessagesAndRecords) {
  PutBackup(55, 104);
  PutTaskOf(106, 1, 0, "with backup", 0, 0, 55);
  const char comment[] = "nightly run";
  ASSERT_EQ(AddBackupComment(55, comment, static_cast<int>(strlen(comment))), 0);
  const char message[] = "message of the backup";
  ASSERT_EQ(AddBackupMessage(55, message, static_cast<int>(strlen(message))), 0);
  jobs = Task(106);

  zqtest::TempDir dir("zoom");
  // The console's log, which the zoom borrows for the time.
  FILE* log = fopen(dir.file("log").c_str(), "w");
  ASSERT_NE(log, nullptr);
  ASSERT_EQ(SetLogStream(log), nullptr);
  FILE* out = fopen(dir.file("zoom").c_str(), "w+");
  ASSERT_NE(out, nullptr);
  FILE* previous = SetLogStream(out);
  const int level = log_level;
  log_level = 0;
  TaskZoomWrite(out);
  log_level = level;
  SetLogStream(previous);
  fclose(out);
  EXPECT_EQ(SetLogStream(nullptr), log);
  close_log();
  std::string text = zqtest::ReadFile(dir.file("zoom"));
  EXPECT_EQ(text.find("\n::::::::::::::::::: Optional Backup Comment :::::::::::::::::::\nnightly run\n"
                      ":::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::\n\n"),
            0u)
      << text;
  size_t msg = text.find(message), backup_dump = text.find("Record dump of backups"),
         task_dump = text.find("Record dump of jobs");
  EXPECT_NE(msg, std::string::npos) << text;
  EXPECT_NE(backup_dump, std::string::npos) << text;
  EXPECT_NE(task_dump, std::string::npos) << text;
  EXPECT_LT(msg, backup_dump);
  EXPECT_LT(backup_dump, task_dump);
  EXPECT_NE(text.find("with backup"), std::string::npos) << text;
}

}  // namespace
