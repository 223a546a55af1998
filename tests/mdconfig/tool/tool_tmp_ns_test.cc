// zq-test-nsrun
// The tool's helpers that work on fixed paths under /tmp (private to the
// test): the removal of trees and the rewrite of the restored root's fstab;
// and host names, without a network.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "mdconfig/tool_util.h"
#include "tests/support/tmpdir.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using zqtest::PathExists;
using zqtest::ReadFile;
using zqtest::RunShell;
using zqtest::WriteFile;

TEST(TmpTree, RemovesTreesUnderTmpOnlyAndNeverFollowsLinks) {
  ASSERT_EQ(
      RunShell("mkdir -p /tmp/t/a/b /var/keep/inner && echo k > /var/keep/file && echo x > /tmp/t/a/b/f && "
               "ln -s /var/keep /tmp/t/a/link && ln -s /var/keep/file /tmp/t/flink && "
               "ln -s /var/keep /tmp/tolink && ln -s /tmp/t /tmp/ok-link"),
      0);
  // "/tmp/../var/keep" starts with the right prefix but climbs out of it, "/tmpx" shares only the
  // letters, and "/tmp/tolink" is itself a link. Each must give -1, as must a path that doesn't
  // exist.
  const char* refused[] = {"/var/keep", "/tmp/../var/keep", "/tmp/tolink", "/tmp", "/tmp/",
                           "/tmpx",     "relative",         "/tmp/absent"};
  for (const char* path : refused) EXPECT_EQ(RemoveTmpTree(path), -1) << path;
  EXPECT_EQ(RemoveTmpTree(nullptr), -1);
  // Checked before the removal that succeeds, so a refused call that deleted something all the
  // same is noticed here.
  EXPECT_TRUE(PathExists("/var/keep/file"));

  EXPECT_EQ(RemoveTmpTree("/tmp/t"), 0);
  EXPECT_FALSE(PathExists("/tmp/t"));
  // The removed tree held a link to this file and one to its directory. Only the links may go, so
  // the content is compared as well.
  EXPECT_EQ(ReadFile("/var/keep/file"), "k\n");
  EXPECT_TRUE(PathExists("/var/keep/inner"));
}

TEST(RootFstab, OnlyTheFirstPassKeepsItsCheck) {
  ASSERT_EQ(RunShell("mkdir -p /tmp/root.mnt/etc"), 0);
  // The last line has no newline at its end; the rewritten file gets one.
  const std::string before =
      "# /etc/fstab: static file system information.\n"
      "UUID=0a1b /               ext4    errors=remount-ro 0       1\n"
      "/dev/md1  /home ext3 defaults 0 2\n"
      "\n"
      "/dev/sda3 none swap sw 0 0\n"
      "proc /proc proc defaults\n"
      "#/dev/sr0 /media/cdrom udf,iso9660 user,noauto 0 0\n"
      "/dev/sdb1 /data xfs defaults 1 2";
  ASSERT_TRUE(WriteFile(kRootFstab, before));
  EXPECT_EQ(RewriteRootFstab(), 0);
  EXPECT_EQ(ReadFile(std::string(kRootFstab) + ".old"), before);
  // Lines with six fields are laid out in columns 24, 24, 8 and 16 wide; a longer field such as
  // errors=remount-ro, 17 characters, is not cut. Pass 1 stays and pass 2 becomes 0, while the
  // dump field keeps its value. Comments, blank lines and the proc line with four fields are
  // copied unchanged.
  EXPECT_EQ(ReadFile(kRootFstab),
            "# /etc/fstab: static file system information.\n"
            "UUID=0a1b                /                        ext4     errors=remount-ro 0 1\n"
            "/dev/md1                 /home                    ext3     defaults         0 0\n"
            "\n"
            "/dev/sda3                none                     swap     sw               0 0\n"
            "proc /proc proc defaults\n"
            "#/dev/sr0 /media/cdrom udf,iso9660 user,noauto 0 0\n"
            "/dev/sdb1                /data                    xfs      defaults         1 0\n");
  EXPECT_FALSE(PathExists(std::string(kRootFstab) + ".new"));

  unlink(kRootFstab);
  CaptureStderr();
  EXPECT_EQ(RewriteRootFstab(), -1);
  EXPECT_EQ(GetCapturedStderr(), "unable to open fstab\n");
  ASSERT_TRUE(WriteFile(kRootFstab, "x\n"));
  // The link points to a file that doesn't exist, so opening it plainly for writing would create
  // /var/elsewhere. The rewrite has to fail instead.
  ASSERT_EQ(symlink("/var/elsewhere", (std::string(kRootFstab) + ".new").c_str()), 0);
  CaptureStderr();
  EXPECT_EQ(RewriteRootFstab(), -1);
  EXPECT_EQ(GetCapturedStderr(), "unable to create newFSTAB\n");
  EXPECT_FALSE(PathExists("/var/elsewhere"));
}

TEST(HostNames, DottedAddresses) {
  EXPECT_STREQ(HostToDottedAddress("127.0.0.1"), "127.0.0.1");
  // Names under .invalid are reserved and never resolve, so the null result does not depend on a
  // network.
  EXPECT_EQ(HostToDottedAddress("zq-no-such-host.invalid"), nullptr);
}

}  // namespace
