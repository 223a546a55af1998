// zq-test-nsrun
// A restore asked for through the "Restore All" form in a real terminal
// emulator (tmux), queued by the real zqr at the test peer standing in for
// the backup server (on a host of its own, made by testing/servernet). The
// daemon is a stand-in that counts as running. /etc, /dev, /var and the
// network are private to the test.
#include <sys/prctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/console/app/driver_pane.h"
#include "tests/console/app/launch_fixture.h"
#include "tests/console/app/queued_job_peer.h"
#include "tests/console/app/setup_fixture.h"
#include "tests/console/disk_images.h"
#include "tests/daemon/clientd/clientd_support.h"
#include "tests/support/wait.h"
#include "tests/tools/ns_guard.h"

namespace {

using zqtest::ReadFile;

TEST(FormsThroughZqr, RestoreAllIsQueuedAtTheServer) {
  if (!zqtest::UnderNsrun()) GTEST_SKIP() << "needs testing/nsrun";
  if (!ProtoTimeScalingAvailable()) GTEST_SKIP() << "needs the test time divisor";
  ASSERT_TRUE(zqtest::PrivateDevWithPts({}));
  ASSERT_TRUE(zqtest::StartServerHost());
  ASSERT_EQ(sethostname("node1", 5), 0);
  zqtest::ConsoleFiles files;
  files.SetCcb(std::string("[iVelmor]\nZqServer=") + zqtest::kServerAddress + "\nTapeName=/dev/st0\n");
  zqtest::ConsoleInstall install("[Configuration Options]\nIsClient=1\n\n[Debugging]\nzqr=4\n");
  zqtest::LaunchStandIns standins(install.zq());
  // The real zqr in place of the stand-in.
  ASSERT_EQ(unlink(standins.zqr().c_str()), 0);
  ASSERT_EQ(symlink((std::string(ZQ_BINARY_DIR) + "/jobtool/zqr").c_str(), standins.zqr().c_str()), 0);
  ASSERT_TRUE(
      zqtest::WriteFile(install.zq().sub("profiles.dir/Default.spr"), "[Header]\nProfile-Name=Default\n"));
  ASSERT_TRUE(zqtest::MakeBlankImage("/dev/sdz", 1));

  zqtest::TempDir work("peer");
  const std::vector<std::string> argv = zqtest::QueuedJobPeerArgv(work, 4712);
  zqtest::Child peer(argv, work.file("peer.out"));
  ASSERT_EQ(zqtest::WaitPortFile(work.file("port")), 1743) << peer.Err();

  zqtest::DriverPane pane;
  ASSERT_TRUE(pane.Start(
      "ZQDIR=" + install.zq().path() + " ZQ_TEST_TIME_DIVISOR=" + std::to_string(zqtest::kTimeDivisor),
      "-c " + files.dir().file("ccb.ini") + " -L " + files.dir().file("ivelmor.log") + " -z " +
          install.zq().path() + " -r /dev/sdz restoreall"));
  ASSERT_TRUE(pane.KeyAt("Restore All Partitions", {"F6"}));
  ASSERT_TRUE(pane.KeyAt("This restore will overwrite all data on the selected partitions.", {"Enter"}));
  ASSERT_TRUE(pane.KeyAt("Do you wish to continue with the restore?", {"y"}));
  ASSERT_TRUE(pane.KeyAt("Success!!", {"Enter"})) << files.Log();
  ASSERT_TRUE(pane.KeyAt("Job is queued. Go to Real Time Task monitor to see the progress", {"Enter"}));
  EXPECT_EQ(pane.End(), 0);

  EXPECT_EQ(peer.Wait(60), 0) << peer.Out() << peer.Err();
  std::string request = peer.Out();
  EXPECT_NE(request.find(" 78='node1' "), std::string::npos) << request;
  EXPECT_NE(request.find("/dev/st0"), std::string::npos) << request;
  EXPECT_NE(files.Log().find("do_zqr: done with zqr, rtn = 0"), std::string::npos) << files.Log();
}

}  // namespace
