// zq-test-nsrun
// RunSystemCmd on the fixed "/tmp/cmds.log". Runs in private namespaces with
// /tmp and /var on fresh tmpfs mounts (testing/nsrun).
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "runtime/syscmds.h"
#include "tests/support/log_capture.h"
#include "tests/support/tmpdir.h"

namespace zqtest {
namespace {

bool InsideNsrun() {
  for (const char* dir : {"/tmp", "/var", "/etc/default"}) {
    struct statfs fs;
    if (statfs(dir, &fs) != 0 || fs.f_type != TMPFS_MAGIC) return false;
  }
  return true;
}

class CmdsLog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InsideNsrun()) << "run this test through testing/nsrun";
    ASSERT_STREQ(Cmds_log_name, "/tmp/cmds.log");
    unlink("/tmp/cmds.log");
  }
  LogCapture log_{6};
};

TEST_F(CmdsLog, OutputThroughTheFixedFile) {
  RunSystemCmd("echo to-the-log; ls -l /tmp/cmds.log | cut -c1-10");
  EXPECT_TRUE(log_.Has("0|System Command \"echo to-the-log; ls -l /tmp/cmds.log | cut -c1-10 "
                       ">/tmp/cmds.log 2>&1\""));
  EXPECT_TRUE(log_.Has("0|to-the-log"));
  EXPECT_TRUE(log_.Has("0|-rw-------"));
  EXPECT_FALSE(PathExists("/tmp/cmds.log"));
}

TEST_F(CmdsLog, LinkPlantedAtTheFixedNameIsRefused) {
  ASSERT_TRUE(WriteFile("/var/precious", "root's file\n"));
  ASSERT_EQ(symlink("/var/precious", "/tmp/cmds.log"), 0);
  RunSystemCmd("echo overwritten; touch /var/ran");
  EXPECT_EQ(ReadFile("/var/precious"), "root's file\n");
  EXPECT_FALSE(PathExists("/var/ran"));
  EXPECT_EQ(log_.Count("RunSystemCmd: cannot open /tmp/cmds.log"), 1);
  EXPECT_FALSE(log_.Has("0|root's file"));
  unlink("/tmp/cmds.log");
}

}  // namespace
}  // namespace zqtest
