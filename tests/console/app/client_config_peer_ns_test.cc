// zq-test-nsrun
// ClientConfigure against the test peer's catalog server (testing/peer
// zqcatalog): the connection test (connect and disconnect), then the
// catalog opened through the server; and with nothing listening at all.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/app/ccb.h"
#include "console/app/client_config.h"
#include "daemon/session/session.h"
#include "protocol/acks.h"
#include "protocol/catalog_client.h"
#include "runtime/dirglobals.h"
#include "tests/console/app/launch_fixture.h"
#include "tests/console/app/setup_fixture.h"
#include "tests/daemon/clientd/clientd_support.h"
#include "tests/tools/ns_guard.h"

namespace {

// Runs ClientConfigure over real sockets, with the channel fixture supplying State and the
// temporary directory. SetUp installs the catalog and session hooks, then points the console's
// master.ini at the one State uses, so both sides read the same settings. Each test sets
// State.Control_port before configuring, either to the peer's port or to one where nothing
// listens.
class ClientConfigPeer : public zqtest::ChannelTest {
 protected:
  void SetUp() override {
    if (!zqtest::UnderNsrun()) GTEST_SKIP() << "needs testing/nsrun";
    zqtest::ChannelTest::SetUp();
    // A skip inside the base SetUp returns only from that function, so it has to be checked here
    // before State is used.
    if (IsSkipped()) return;
    InstallInfoLayer();
    InstallSessionHooks();
    saved_master_ini_ = g_master_ini;
    g_master_ini = State.Master_ini_path;
    ASSERT_TRUE(zqtest::PrivateDevWithPts({}));
    tools_.RecordQuietNetworkTools();
    files_.SetCcb("[iVelmor]\nClientNames=node1\nZqServer=127.0.0.1\n");
    g_connected = 1;
    g_config_runs = 0;
    g_auto_backup_considered = 0;
    DestroyClientList();
  }
  void TearDown() override {
    g_master_ini = saved_master_ini_;
    DestroyClientList();
    zqtest::ChannelTest::TearDown();
  }

  zqtest::ConsoleFiles files_;
  // With remote=y the catalog is opened through the server, seen later as ic_remote being 1. No
  // location is given, so the one found after the run was written by it.
  zqtest::ConsoleInstall install_{"[Configuration Options]\nIsClient=1\n\n[Database_section]\nremote=y\n"};
  zqtest::RecordedSysOps sysops_;
  zqtest::FakeTools tools_;
  uitest::PtyScreen pty_;
  zqtest::KeyedScreens screens_;
  char* saved_master_ini_ = nullptr;
};

TEST_F(ClientConfigPeer, ConnectionTestThenTheCatalog) {
  // Two clients are expected because ClientConfigure connects twice: once for the connection test,
  // once for the catalog.
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   std::string(ZQ_SOURCE_DIR) + "/testing/peer/zqcatalog",
                                   "--port-file",
                                   dir_.file("port"),
                                   "--log",
                                   dir_.file("log"),
                                   "--clients",
                                   "2",
                                   "--time-divisor",
                                   std::to_string(zqtest::kTimeDivisor)};
  zqtest::Child peer(argv, dir_.file("peer.out"));
  // The peer chooses its port and reports it through the file, so this has to wait before anything
  // connects.
  State.Control_port = zqtest::WaitPortFile(dir_.file("port"));
  ASSERT_GT(State.Control_port, 0) << peer.Err();

  screens_.Keys({});
  EXPECT_EQ(ClientConfigure(), 0) << files_.Log();
  fprintf(stderr, "DEBUG msg=%s port=%d dir=%d\n", State.Message, State.Control_port, State.Direction);
  EXPECT_EQ(g_connected, 1);
  EXPECT_EQ(g_config_runs, 1);
  EXPECT_EQ(ic_remote, 1);
  // do_ccb pointed the catalog at the CCB's server.
  EXPECT_NE(install_.MasterIni().find("location=127.0.0.1"), std::string::npos) << install_.MasterIni();
  // Ends the catalog session, the second of the peer's two clients; until then the peer has no
  // reason to exit and the Wait below would not see status 0.
  iclose_database();
  EXPECT_EQ(peer.Wait(30), 0) << peer.Out() << peer.Err();
}

TEST_F(ClientConfigPeer, NothingListens) {
  // Replaces the port before the call, so both the connection test and its retry meet a closed
  // port.
  State.Control_port = zqtest::FreePort();
  screens_.Keys({' ', ' '});
  EXPECT_EQ(ClientConfigure(), -1);
  EXPECT_EQ(g_connected, 0);
  EXPECT_TRUE(screens_.Seen("Could not connect to the Backup server")) << screens_.Screens();
  EXPECT_EQ(State.Direction, DIR_SERVER);
}

}  // namespace
