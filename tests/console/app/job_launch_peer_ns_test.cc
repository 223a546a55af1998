// zq-test-nsrun
// A bare-metal backup launched from the console through the real zqr to the
// test peer standing in for the backup server (on a host of its own, made by
// testing/servernet), after which the real zqclientd runs, started detached
// by the console. /etc, /dev, /var and the network are private to the test.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/app/boot_nodes.h"
#include "console/app/job_launch.h"
#include "tests/console/app/queued_job_peer.h"
#include "tests/console/app/setup_fixture.h"
#include "tests/console/ui/pty_screen.h"
#include "tests/daemon/clientd/clientd_support.h"
#include "tests/support/wait.h"
#include "tests/tools/ns_guard.h"

namespace {

using zqtest::ReadFile;

TEST(LaunchThroughZqr, BackupIsQueuedAndTheDaemonRuns) {
  if (!zqtest::UnderNsrun()) GTEST_SKIP() << "needs testing/nsrun";
  if (!ProtoTimeScalingAvailable()) GTEST_SKIP() << "needs the test time divisor";
  ASSERT_TRUE(zqtest::PrivateDevWithPts({"/etc/ExtendedBoot.rpt"}));
  ASSERT_TRUE(zqtest::StartServerHost());
  zqtest::ConsoleFiles files;
  files.SetCcb("[iVelmor]\nBlocksize=64\n");
  zqtest::ConsoleInstall install("[Configuration Options]\nIsClient=1\n\n[Debugging]\nzqr=4\nzqclient=4\n");
  const std::string bin = install.zq().sub("bin/");
  ASSERT_EQ(symlink((std::string(ZQ_BINARY_DIR) + "/jobtool/zqr").c_str(), (bin + "zqr").c_str()), 0);
  ASSERT_EQ(symlink(zqtest::ClientdBinary().c_str(), (bin + "zqclientd").c_str()), 0);
  // zqr sends its job profile as a copy of the installation's default.
  ASSERT_TRUE(
      zqtest::WriteFile(install.zq().sub("profiles.dir/Default.spr"), "[Header]\nProfile-Name=Default\n"));
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  zqtest::TempDir work("peer");
  const std::vector<std::string> argv = zqtest::QueuedJobPeerArgv(work, 4711);
  zqtest::Child peer(argv, work.file("peer.out"));
  ASSERT_EQ(zqtest::WaitPortFile(work.file("port")), 1743) << peer.Err();

  FreeBootNodeLists();
  g_boot_nodes = CreateAP(2, free);
  g_boot_node_sizes = CreateAP(2, free);
  for (const char* node : {"/dev/MasterBoot", "/dev/Partition-1-Linux"}) {
    AppendAP(&g_boot_nodes, strdup(node));
    AppendAP(&g_boot_node_sizes, strdup("8.0K"));
  }
  RecoveryRequest r{};
  snprintf(r.station, sizeof r.station, "%s", "node1");
  snprintf(r.server, sizeof r.server, "%s", zqtest::kServerAddress);
  snprintf(r.device, sizeof r.device, "%s", "/dev/st0");
  snprintf(r.comment, sizeof r.comment, "%s", "bare metal \"now\"");
  r.verify = 0;
  {
    uitest::PtyScreen pty;
    std::string screens;
    uitest::ScriptKeys({' ', ' '}, [&](int) {
      for (int row = 0; row < 24; ++row) screens += uitest::PtyScreen::Trimmed(row) + "\n";
    });
    EXPECT_EQ(do_backup(0, r, 0), 0) << files.Log() << screens;
    EXPECT_NE(screens.find("Backup is queued. Go to Real Time Task monitor to see the progress"),
              std::string::npos)
        << screens;
  }
  EXPECT_EQ(peer.Wait(60), 0) << peer.Out() << peer.Err();
  std::string request = peer.Out();
  EXPECT_NE(request.find(" 78='node1' "), std::string::npos) << request;
  EXPECT_NE(request.find("-zIMAGE=/dev/MasterBoot#8,/dev/Partition-1-Linux"), std::string::npos) << request;
  std::string profile = ReadFile(work.file("job.spr"));
  EXPECT_NE(profile.find("bare metal \"now\""), std::string::npos) << profile;

  // The daemon runs, detached, listening on its control port.
  pid_t daemon = 0;
  EXPECT_TRUE(zqtest::WaitUntil([&] {
    daemon = atoi(ReadFile(kDaemonPidFile).c_str());
    return daemon > 0 && kill(daemon, 0) == 0 && zqtest::PortListening(1743);
  })) << files.Log();
  ASSERT_GT(daemon, 0);
  EXPECT_NE(getsid(daemon), getsid(0));
  EXPECT_EQ(RunningDaemonPid(), daemon);
  EXPECT_NE(files.Log().find("do_zqr: starting zqclientd\n"), std::string::npos) << files.Log();
  kill(daemon, SIGTERM);
  EXPECT_TRUE(zqtest::WaitUntil([&] {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return kill(daemon, 0) != 0;
  }));
}

}  // namespace
