// zq-test-libs: zqcatsvc zqprotocol zqtermtext
// The readers of the task table "current_task.tbl": removing a job's line by
// its exact process id, and a job's catalog path.
#include <gtest/gtest.h>

#include <string>

#include "console/services/catnames.h"
#include "console/services/other.h"
#include "runtime/dirglobals.h"
#include "tests/support/tmpdir.h"

namespace {

// Points the global g_listdir at a fresh temporary directory for each test, writes a tab-separated
// task table there and checks what the two readers return and what remains on disk. Callers pass
// the job number, which is the third field, while the first field is the process id. The old
// g_listdir value comes back in TearDown, before the members that own the buffer are destroyed.
class TaskTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_listdir;
    g_listdir = listdir_.data();
  }
  void TearDown() override { g_listdir = saved_; }
  std::string Table() const { return dir_.file("current_task.tbl"); }

  // Must stay declared before listdir_, whose initializer calls dir_.path(); members are
  // initialized in declaration order.
  zqtest::TempDir dir_{"zqtasktbl"};
  std::string listdir_ = dir_.path();
  char* saved_ = nullptr;
};

TEST_F(TaskTableTest, DeletesTheLineOfTheJobByItsExactPid) {
  // pid 123's line comes first and begins with "12".
  const std::string lines =
      "# running agents\n"
      "123\tclient-a\t5\t/cat/5.db\t1700000000\tTue Nov 14 22:13:20 2023\tB\n"
      "99\tshort\t6\n"
      "12\tclient-b\t6\t/cat/6.db\t1700000001\tTue Nov 14 22:13:21 2023\tR\n";
  ASSERT_TRUE(zqtest::WriteFile(Table(), lines));
  EXPECT_EQ(DeleteTaskTableEntry(6), 1);
  EXPECT_EQ(zqtest::ReadFile(Table()),
            "# running agents\n"
            "123\tclient-a\t5\t/cat/5.db\t1700000000\tTue Nov 14 22:13:20 2023\tB\n"
            "99\tshort\t6\n");
  // The line "99, short, 6" also names job 6 but has too few fields to count as an entry, so a
  // second delete finds nothing.
  EXPECT_EQ(DeleteTaskTableEntry(6), 0);
  EXPECT_EQ(DeleteTaskTableEntry(7), 0);
  EXPECT_EQ(DeleteTaskTableEntry(5), 1);
  EXPECT_EQ(zqtest::ReadFile(Table()), "99\tshort\t6\n");
}

TEST_F(TaskTableTest, CatalogPathOfATask) {
  ASSERT_TRUE(zqtest::WriteFile(Table(),
                                "7\tc\t41\t/cat/41.db\t1\tnow\tB\n"
                                "8\tc\t4\t/cat/4.db\t1\tnow\tB\n"
                                "9\tc\t5\t/cat/5.db\tonly five fields\n"));
  // Eight bytes hold seven characters and the terminator, so the nine characters of "/cat/4.db"
  // are cut, yet the call still returns 1.
  char path[8];
  EXPECT_EQ(GetTaskCatalogPath(4, path, sizeof path), 1);
  EXPECT_STREQ(path, "/cat/4.");  // cut to the buffer
  EXPECT_EQ(GetTaskCatalogPath(41, nullptr, 0), 1);
  EXPECT_EQ(GetTaskCatalogPath(5, path, sizeof path), 0);
  EXPECT_EQ(GetTaskCatalogPath(1, path, sizeof path), 0);
}

TEST_F(TaskTableTest, MissingTableIsNotCreated) {
  EXPECT_EQ(DeleteTaskTableEntry(1), 0);
  EXPECT_EQ(GetTaskCatalogPath(1, nullptr, 0), 0);
  EXPECT_FALSE(zqtest::PathExists(Table()));
  g_listdir = nullptr;
  EXPECT_EQ(DeleteTaskTableEntry(1), 0);
}

}  // namespace
