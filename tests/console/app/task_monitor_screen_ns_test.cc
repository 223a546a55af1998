// zq-test-nsrun
// The task monitor screen in a real terminal emulator (tmux), driven by
// tests/console/app/forms_driver.cc over the test peer's catalog
// (testing/peer/zqcatalog): the client's tasks, the timed reload, zoom, hold
// and cancel, read back from the catalog afterwards. The host name, the
// network and /dev are private to the test.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/console/app/driver_pane.h"
#include "tests/console/app/setup_fixture.h"
#include "tests/console/app/task_catalog_fixture.h"
#include "tests/support/wait.h"
#include "tests/tools/ns_guard.h"

namespace {

// How often a text occurs in the file.
int Count(const std::string& path, const std::string& text) {
  std::string all = zqtest::ReadFile(path);
  int n = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

class TaskMonitorScreen : public zqtest::TaskCatalogTest {
 protected:
  void SetUp() override {
    zqtest::TaskCatalogTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(zqtest::PrivateDevWithPts({}));
  }
  // The test writes, the driver's console reads and changes, the test reads.
  std::vector<std::string> PeerOptions() override { return {"--clients", "3"}; }

  void Start() {
    ASSERT_TRUE(pane_.Start("ZQ_TEST_TIME_DIVISOR=" + std::to_string(zqtest::kTimeDivisor),
                            "-c " + files_.dir().file("ccb.ini") + " -L " + files_.dir().file("ivelmor.log") +
                                " -z " + install_.zq().path() + " -P " + std::to_string(State.Control_port) +
                                " -l " + dir_.file("program.log") + " monitor"));
  }
  bool KeyAt(const std::string& text, std::vector<std::string> keys) { return pane_.KeyAt(text, keys); }

  zqtest::ConsoleFiles files_;
  zqtest::ConsoleInstall install_{
      "[Configuration Options]\nIsClient=1\nTaskDispatcherGranularity=1\n\n"
      "[Database_section]\nremote=y\nlocation=127.0.0.1\n"};
  zqtest::DriverPane pane_;
  zqtest::TmuxScreen& tm_ = pane_.tm();
};

TEST_F(TaskMonitorScreen, TasksZoomHoldAndCancel) {
  PutNode(1, "node1");
  PutNode(2, "node2");
  PutTaskOf(101, 1, 0, "waiting for a device");
  PutTaskOf(102, 2, 0, "another client's");
  PutTaskOf(104, 1, 0, "queued second");
  iclose_database();

  Start();
  ASSERT_TRUE(tm_.WaitFor("Task Status Monitor Table"))
      << tm_.last_screen() << zqtest::ReadFile(dir_.file("results"))
      << zqtest::ReadFile(dir_.file("program.log"));
  ASSERT_TRUE(tm_.WaitFor("00101 node1")) << tm_.last_screen();
  std::string screen = tm_.Text();
  EXPECT_NE(screen.find("Task  Node     Type    Device   Tape  Status       Comment"), std::string::npos)
      << screen;
  EXPECT_LT(screen.find("00104 node1"), screen.find("00101 node1")) << screen;
  EXPECT_EQ(screen.find("00102"), std::string::npos) << screen;
  EXPECT_NE(screen.find("F2-Zoom"), std::string::npos) << screen;
  // The current row's comment is the window's footer.
  EXPECT_NE(screen.find("queued second"), std::string::npos) << screen;

  // Without a key the list reloads every second.
  const std::string reloaded = "Start on jobs was successful";
  EXPECT_TRUE(zqtest::WaitUntil([&] { return Count(dir_.file("program.log"), reloaded) >= 3; }))
      << zqtest::ReadFile(dir_.file("program.log"));

  // Zoom into the second row; F2 closes the viewer again.
  ASSERT_TRUE(KeyAt("00101 node1", {"Down"}));
  ASSERT_TRUE(KeyAt("waiting for a device", {"F2"}));
  ASSERT_TRUE(KeyAt("Zoom of Task record", {}));
  ASSERT_TRUE(tm_.WaitFor("Record dump of jobs")) << tm_.last_screen();
  ASSERT_TRUE(KeyAt("Record dump of jobs", {"F2"}));
  ASSERT_TRUE(tm_.WaitForGone("Zoom of Task record")) << tm_.last_screen();

  // Hold the queued task 101; cancel 104.
  ASSERT_TRUE(KeyAt("00101 node1", {"F6"}));
  ASSERT_TRUE(KeyAt("This will put task 101 on hold!!", {"y"}));
  ASSERT_TRUE(tm_.WaitFor("*ON HOLD*")) << tm_.last_screen();
  ASSERT_TRUE(KeyAt("*ON HOLD*", {"Up", "F5"}));
  ASSERT_TRUE(KeyAt("This will permanently cancel Task 104 !!", {"y"}));
  ASSERT_TRUE(tm_.WaitFor("Task 104 was cancelled by user.")) << tm_.last_screen();
  ASSERT_TRUE(KeyAt("Task 104 was cancelled by user.", {"F7"}));
  EXPECT_EQ(pane_.End(), 0) << tm_.Text();

  ASSERT_EQ(iopen_database(ini_.c_str()), 0);
  EXPECT_EQ(Task(101).STATUS, 0x10000u);
  EXPECT_EQ(Task(104).STATUS, 0x8040u);
  EXPECT_EQ(Task(102).STATUS, 0u);
}

}  // namespace
