// zq-test-nsrun
// RunSystemCmd on the fixed "/tmp/cmds.log". Runs in private namespaces with
// /tmp and /var on fresh tmpfs mounts (testing/nsrun).
#include <fcntl.h>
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

// Whatever a local user planted under the fixed name (a link to a file of
// root's, a FIFO with a reader, a file of the user's own kept through a second
// link) is replaced by a fresh file of root's: the command runs and its output
// reaches the log, never the planted object.
TEST_F(CmdsLog, WhateverIsPlantedAtTheFixedNameIsReplaced) {
  enum Kind { kLink, kFifo, kFile };
  for (Kind kind : {kLink, kFifo, kFile}) {
    SCOPED_TRACE(kind);
    unlink("/tmp/cmds.log");
    unlink("/var/ran");
    ASSERT_TRUE(WriteFile("/var/precious", "root's file\n"));
    int fifo_reader = -1;
    switch (kind) {
      case kLink:
        ASSERT_EQ(symlink("/var/precious", "/tmp/cmds.log"), 0);
        break;
      case kFifo:
        ASSERT_EQ(mkfifo("/tmp/cmds.log", 0666), 0);
        fifo_reader = open("/tmp/cmds.log", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fifo_reader, 0);
        break;
      case kFile:
        ASSERT_TRUE(WriteFile("/tmp/cmds.log", ""));
        ASSERT_EQ(chown("/tmp/cmds.log", 65534, 65534), 0);
        unlink("/tmp/kept");
        ASSERT_EQ(link("/tmp/cmds.log", "/tmp/kept"), 0);
        break;
    }
    RunSystemCmd("echo reboot-output; touch /var/ran");
    EXPECT_TRUE(PathExists("/var/ran"));
    EXPECT_TRUE(log_.Has("0|reboot-output"));
    EXPECT_EQ(ReadFile("/var/precious"), "root's file\n");
    if (fifo_reader >= 0) {
      char got[64];
      EXPECT_LE(read(fifo_reader, got, sizeof got), 0) << "output went into the FIFO";
      close(fifo_reader);
    }
    if (kind == kFile) {
      EXPECT_EQ(ReadFile("/tmp/kept"), "") << "output went into the user's file";
    }
    EXPECT_FALSE(PathExists("/tmp/cmds.log"));
  }
  unlink("/tmp/kept");
}

}  // namespace
}  // namespace zqtest
