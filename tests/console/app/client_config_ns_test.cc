// zq-test-nsrun
// ClientConfigure and the changed settings on a screen on a pty, with the
// server operations scripted, the network tools replaced by recorders and
// /etc, /dev and the network private to the test.
#include "console/app/client_config.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/app/ccb.h"
#include "console/app/recovery_request.h"
#include "runtime/ini.h"
#include "tests/console/app/launch_fixture.h"
#include "tests/console/app/setup_fixture.h"
#include "tests/console/ui/pty_screen.h"
#include "tests/tools/ns_guard.h"

namespace {

using zqtest::ReadFile;
using zqtest::ScriptedServer;
using zqtest::WriteFile;

// Drives ClientConfigure and ApplyChangedSettings from key presses to their visible effects. A
// test writes a CCB, scripts the results of the server's connect and catalog calls, queues keys,
// then checks the return value, the console's globals, the recorded screens, the log and
// /etc/hosts. The fixture members redirect files, system operations, tools and the terminal, and
// since the globals outlive a test, SetUp resets those the tests count on. Keys have to be queued
// before the call that reads them, which Configure does for ClientConfigure.
class ClientConfig : public testing::Test {
 protected:
  void SetUp() override {
    if (!zqtest::UnderNsrun()) GTEST_SKIP() << "needs testing/nsrun";
    ASSERT_TRUE(zqtest::PrivateDevWithPts({}));
    tools_.RecordQuietNetworkTools();
    // Starts at 1 so that the tests expecting 0 show that the code under test cleared it.
    g_connected = 1;
    g_config_runs = 0;
    g_auto_backup_considered = 0;
    DestroyClientList();
    // Taken before do_ccb can add lines, so tests can compare just what was appended after this
    // text.
    hosts_before_ = ReadFile("/etc/hosts");
  }
  // GoogleTest runs this even when SetUp skipped, so it has to work with no list read.
  void TearDown() override { DestroyClientList(); }

  // Runs ClientConfigure with the keys, keeping the screen at every key read.
  int Configure(std::vector<int> keys) {
    // Each call starts a new record of screens: the countdown test relies on this when it expects
    // the text of its first run to be gone in its third.
    screens_.Keys(std::move(keys));
    return ClientConfigure();
  }
  bool Seen(const std::string& text) const { return screens_.Seen(text); }
  std::string Screens() const { return screens_.Screens(); }

  // Members are destroyed in reverse order, so the CCB and log paths stay redirected until the
  // terminal, tools and recorders are gone.
  zqtest::ConsoleFiles files_;
  zqtest::ConsoleInstall install_;
  zqtest::RecordedSysOps sysops_;
  zqtest::FakeTools tools_;
  uitest::PtyScreen pty_;
  zqtest::KeyedScreens screens_;
  std::string hosts_before_;
};

constexpr char kOneClient[] =
    "[iVelmor]\nClientNames=node1\nZqServer=srv.example\nZqServerIp=192.0.2.2\n"
    "Hostname=node1.example\nHostIp=192.0.2.1\n";

TEST_F(ClientConfig, ServerUnreachableEvenAfterTheNetworkAgain) {
  files_.SetCcb(kOneClient);
  // The first list holds connect results, the second catalog results. The single -1 serves both
  // connect attempts, and the 0 is not reached.
  ScriptedServer server({-1}, {0});
  EXPECT_EQ(Configure({' ', ' '}), -1);
  EXPECT_EQ(ScriptedServer::State().connect_calls, 2);
  EXPECT_EQ(ScriptedServer::State().hosts[0], "srv.example");
  EXPECT_EQ(ScriptedServer::State().catalog_calls, 0);
  EXPECT_EQ(g_connected, 0);
  // A failed configuration uses up the countdown even though this CCB has no StartAutoBackup; a
  // success without that key leaves the flag at 0.
  EXPECT_EQ(g_auto_backup_considered, 1);
  EXPECT_EQ(g_config_runs, 0);
  EXPECT_TRUE(Seen("Failed!!")) << Screens();
  EXPECT_TRUE(Seen("Could not configure the network.")) << Screens();
  EXPECT_TRUE(Seen("Could not connect to the Backup server")) << Screens();
  // The network was brought up twice, the disks detected once.
  std::string log = files_.Log();
  size_t first = log.find("do_devinit: Configuring network...\n");
  ASSERT_NE(first, std::string::npos) << log;
  // Searching from first + 1 keeps the first occurrence from being found again.
  EXPECT_NE(log.find("do_devinit: Configuring network...\n", first + 1), std::string::npos) << log;
  EXPECT_NE(log.find("Configuring SCSI...\n"), std::string::npos) << log;
  EXPECT_EQ(ccb_int("NumberOfClients"), 1);
  // do_ccb ran: the hosts lines and the kernel's console level.
  EXPECT_EQ(ReadFile("/etc/hosts").substr(hosts_before_.size()),
            "192.0.2.2\tsrv.example srv\n192.0.2.1\tnode1.example node1\n");
  EXPECT_EQ(sysops_.Calls().back(), "console-level 3");
}

TEST_F(ClientConfig, ConnectsAfterTheNetworkWasBroughtUpAgain) {
  files_.SetCcb(kOneClient);
  // Results are used in call order: the first connect fails, the network is configured, and the
  // second connect succeeds. No keys are queued, as a failure that is recovered from needs no
  // answer.
  ScriptedServer server({-1, 0}, {0});
  EXPECT_EQ(Configure({}), 0);
  EXPECT_EQ(ScriptedServer::State().connect_calls, 2);
  // The connection is only a test and is closed again before the catalog counts as open; the
  // failed first attempt has nothing to close.
  EXPECT_EQ(ScriptedServer::State().close_calls, 1);
  EXPECT_EQ(ScriptedServer::State().catalog_calls, 1);
  EXPECT_EQ(g_connected, 1);
  EXPECT_EQ(g_config_runs, 1);
  // Without StartAutoBackup no countdown is offered or used up.
  EXPECT_EQ(g_auto_backup_considered, 0);
  EXPECT_NE(files_.Log().find("do_devinit: Configuring network...\n"), std::string::npos);
}

TEST_F(ClientConfig, CatalogRefused) {
  files_.SetCcb(kOneClient);
  ScriptedServer server({0}, {-1});
  // The connect itself succeeds, so the network is not brought up again and one attempt is enough.
  // The refused catalog alone turns the result into -1 and g_connected into 0.
  EXPECT_EQ(Configure({' ', ' '}), -1);
  EXPECT_EQ(ScriptedServer::State().connect_calls, 1);
  EXPECT_EQ(ScriptedServer::State().close_calls, 1);
  EXPECT_EQ(g_connected, 0);
  EXPECT_EQ(g_auto_backup_considered, 1);
  EXPECT_TRUE(Seen("Cannot connect to the servers database.")) << Screens();
}

TEST_F(ClientConfig, NoClientsOrNoServerOnTheMedia) {
  ScriptedServer server({0}, {0});
  files_.SetCcb("[iVelmor]\nZqServer=srv\n");
  EXPECT_EQ(Configure({' ', ' '}), -1);
  EXPECT_TRUE(Seen("There is no information about clients on the media.")) << Screens();
  // The working box is closed as failed, not left on the screen.
  EXPECT_TRUE(Seen("Failed!!")) << Screens();
  // RowOf looks at the screen as it is now, while Seen searches those kept at key reads.
  EXPECT_EQ(uitest::PtyScreen::RowOf("Please wait while the settings are applied."), -1);
  EXPECT_EQ(ccb_int("NumberOfClients"), 0);

  files_.SetCcb("[iVelmor]\nClientNames=node1\n");
  // Without this the list from the first half could stand in for the names in the new CCB.
  DestroyClientList();
  EXPECT_EQ(Configure({' ', ' '}), -1);
  EXPECT_TRUE(Seen("Could not find the server name in the configuration file")) << Screens();
  // The scripted server spans both halves, so 0 means neither media error got as far as
  // connecting.
  EXPECT_EQ(ScriptedServer::State().connect_calls, 0);
}

TEST_F(ClientConfig, ClientPickedFromTheList) {
  files_.SetCcb("[iVelmor]\nClientNames=alpha,beta,alpha,\n\n[beta]\nZqServer=srv.beta\n");
  ScriptedServer server({0}, {0});
  // The duplicate alpha is dropped, leaving alpha and beta; one step down from alpha and Enter
  // pick beta.
  EXPECT_EQ(Configure({KEY_DOWN, '\r'}), 0) << Screens();
  EXPECT_TRUE(Seen(" * Select Client * ")) << Screens();
  EXPECT_STREQ(client_section, "beta");
  EXPECT_STREQ(g_recovery_request.station, "beta");
  // The server name exists only in [beta], so this shows client_section was set before the name
  // was read.
  EXPECT_EQ(ScriptedServer::State().hosts, std::vector<std::string>{"srv.beta"});
  EXPECT_EQ(ccb_text_in("iVelmor", "NumberOfClients"), "2");
}

TEST_F(ClientConfig, CountdownOfferedOnceAndStoppedByAKey) {
  files_.SetCcb(std::string(kOneClient) + "StartAutoBackup=true\n");
  ScriptedServer server({0}, {0});
  // The key ends the 30 second wait, and configuration still returns 0 without starting a backup.
  EXPECT_EQ(Configure({'x'}), 0);
  EXPECT_TRUE(Seen("Waiting for 30 seconds to start an automated backup...")) << Screens();
  EXPECT_TRUE(Seen("Hit any key to interrupt")) << Screens();
  EXPECT_EQ(g_auto_backup_considered, 1);
  EXPECT_EQ(uitest::PtyScreen::RowOf("Automated Backup"), -1);

  // Selecting the client again asks first; no is no.
  EXPECT_EQ(Configure({'n'}), 0);
  EXPECT_TRUE(Seen("Do you wish to configure the client now?")) << Screens();
  EXPECT_EQ(ScriptedServer::State().connect_calls, 1);
  // Yes configures again, without the countdown.
  EXPECT_EQ(Configure({'y'}), 0);
  EXPECT_EQ(ScriptedServer::State().connect_calls, 2);
  EXPECT_FALSE(Seen("Waiting for 30 seconds")) << Screens();
  EXPECT_EQ(g_config_runs, 2);
}

TEST_F(ClientConfig, ChangedSettingsReplaceOnlyTheConsolesHostsLines) {
  files_.SetCcb(kOneClient);
  ScriptedServer server({0}, {0});
  ASSERT_EQ(do_ccb(), 0);
  // A line from someone else, placed after the console's own two. The new console lines are
  // appended at the end, so this one must survive and come before them.
  WriteFile("/etc/hosts", ReadFile("/etc/hosts") + "10.9.9.9\tother.example other\n");
  screens_.Keys({' '});
  // In order: server address, host address, netmask and gateway.
  ClientSettings settings{"192.0.2.12", "192.0.2.11", "255.255.255.0", "192.0.2.254"};
  EXPECT_EQ(ApplyChangedSettings(settings), 0);
  for (const char* section : {"iVelmor"}) {
    EXPECT_EQ(ccb_text_in(section, "ZqServerIP"), "192.0.2.12");
    EXPECT_EQ(ccb_text_in(section, "HostIp"), "192.0.2.11");
    EXPECT_EQ(ccb_text_in(section, "Netmask"), "255.255.255.0");
    EXPECT_EQ(ccb_text_in(section, "GatewayIp"), "192.0.2.254");
  }
  // ZqServerIp and ZqServerIP are one key: the server's new address.
  EXPECT_EQ(ReadFile("/etc/hosts"), hosts_before_ +
                                        "10.9.9.9\tother.example other\n"
                                        "192.0.2.12\tsrv.example srv\n192.0.2.11\tnode1.example node1\n");
  EXPECT_EQ(g_connected, 1);
  EXPECT_EQ(ScriptedServer::State().catalog_calls, 1);
  std::vector<std::string> calls = tools_.Calls();
  ASSERT_FALSE(calls.empty());
  // The changed settings reconfigure the network from the start, loopback first.
  EXPECT_EQ(calls[0], "ifconfig|lo|127.0.0.1|netmask|255.0.0.0|broadcast|127.255.255.255");

  // A client section of its own gets the values too; no connection: failure shown.
  files_.SetCcb("[iVelmor]\nClientNames=a,b\n\n[b]\nZqServer=srv.b\n");
  snprintf(client_section, sizeof client_section, "%s", "b");
  // Takes over from the script above, which is still in scope, so the connect now fails.
  ScriptedServer unreachable({-1}, {0});
  screens_.Keys({' ', ' '});
  // Returns 0 although the connect fails: the settings were stored, and the failure shows only in
  // g_connected and on the screen.
  EXPECT_EQ(ApplyChangedSettings(settings), 0);
  EXPECT_EQ(ccb_text_in("b", "HostIp"), "192.0.2.11");
  EXPECT_EQ(ccb_text_in("iVelmor", "GatewayIp"), "192.0.2.254");
  EXPECT_EQ(g_connected, 0);
  EXPECT_TRUE(Seen("Could not connect to the Backup server")) << Screens();
  EXPECT_TRUE(Seen("Failed!!")) << Screens();
}

}  // namespace
