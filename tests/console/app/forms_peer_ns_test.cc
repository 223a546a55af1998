// zq-test-nsrun
// A restore asked for through the "Restore All" form in a real terminal
// emulator (tmux), queued by the real zqr at the test peer standing in for
// the backup server (on a host of its own, made by testing/servernet). The
// daemon is a stand-in that counts as running. /etc, /dev, /var and the
// network are private to the test.
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/console/app/launch_fixture.h"
#include "tests/console/app/setup_fixture.h"
#include "tests/console/disk_images.h"
#include "tests/console/ui/demo_scenario.h"
#include "tests/daemon/clientd/clientd_support.h"
#include "tests/support/tmux_screen.h"
#include "tests/support/wait.h"
#include "tests/tools/ns_guard.h"

namespace {

using zqtest::ReadFile;

const std::string kDriver = std::string(ZQ_BINARY_DIR) + "/tests/forms_driver";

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
  std::vector<std::string> argv = {"/usr/bin/nsenter",
                                   "--net=" + std::string(zqtest::ServerNetns()),
                                   "/usr/bin/python3",
                                   zqtest::PeerPath(),
                                   "listen",
                                   "--host",
                                   zqtest::kServerAddress,
                                   "--port",
                                   "1743",
                                   "--port-file",
                                   work.file("port"),
                                   "--accept-timeout",
                                   "60",
                                   "--time-divisor",
                                   std::to_string(zqtest::kTimeDivisor),
                                   "-e",
                                   "expect R 15",
                                   "-e",
                                   "save-profile " + work.file("job.spr"),
                                   "-e",
                                   "ack-job 4712 - 'Job 4712 queued'",
                                   "-e",
                                   "infos-until 8",
                                   "-e",
                                   "answer-disconnect"};
  zqtest::Child peer(argv, work.file("peer.out"));
  ASSERT_EQ(zqtest::WaitPortFile(work.file("port")), 1743) << peer.Err();

  zqtest::TmuxScreen tm;
  std::string command = "env TERM=screen ESCDELAY=25 LC_ALL=C ZQDIR=" + install.zq().path() +
                        " ZQ_TEST_TIME_DIVISOR=" + std::to_string(zqtest::kTimeDivisor) + " " + kDriver +
                        " -o " + work.file("results") + " -c " + files.dir().file("ccb.ini") + " -L " +
                        files.dir().file("ivelmor.log") + " -z " + install.zq().path() +
                        " -r /dev/sdz restoreall";
  ASSERT_TRUE(tm.Start(command));
  ASSERT_TRUE(zqtest::WaitUntil([&] { return uitest::Results(work.file("results")).count("pid") > 0; }));
  const int pid = std::stoi(uitest::Results(work.file("results"))["pid"]);
  auto key_at = [&](const std::string& text, const std::string& key) {
    ASSERT_TRUE(tm.WaitFor(text)) << text << "\n" << tm.last_screen() << files.Log();
    ASSERT_TRUE(zqtest::WaitUntil([&] { return zqtest::InSystemCall(pid, SYS_read); }));
    tm.SendKey(key);
  };
  key_at("Restore All Partitions", "F6");
  key_at("This restore will overwrite all data on the selected partitions.", "Enter");
  key_at("Do you wish to continue with the restore?", "y");
  key_at("Success!!", "Enter");
  key_at("Job is queued. Go to Real Time Task monitor to see the progress", "Enter");
  int status = -1, signal = 0;
  ASSERT_TRUE(tm.WaitForExit(&status, &signal, 60)) << tm.last_screen();
  EXPECT_EQ(status, 0);

  EXPECT_EQ(peer.Wait(60), 0) << peer.Out() << peer.Err();
  std::string request = peer.Out();
  EXPECT_NE(request.find(" 78='node1' "), std::string::npos) << request;
  EXPECT_NE(request.find("/dev/st0"), std::string::npos) << request;
  EXPECT_NE(files.Log().find("do_zqr: done with zqr, rtn = 0"), std::string::npos) << files.Log();
}

}  // namespace
