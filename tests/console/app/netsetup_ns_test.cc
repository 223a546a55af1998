// zq-test-nsrun
// The network bring-up in the test's own network namespace: interfaces named
// eth1 and eth3 are veth pairs whose other ends live in a second namespace
// (the server's host). ifconfig and route are the real tools behind
// recording wrappers; ping, ethtool and mii-tool are stand-ins (pinging is
// scripted, and veth pairs have no media to negotiate).
#include "console/app/netsetup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/app/ccb.h"
#include "daemon/session/session.h"
#include "protocol/acks.h"
#include "tests/console/app/setup_fixture.h"
#include "tests/protocol/channel_support.h"
#include "tests/tools/ns_guard.h"

namespace {

using zqtest::RunShell;

// The server's host: a network namespace bound at a file of the test.
class ServerHost {
 public:
  explicit ServerHost(const zqtest::TempDir& dir) : file_(dir.file("server.netns")) {
    zqtest::WriteFile(file_, "");
    ok_ = RunShell("unshare --net sh -e -c 'mount --bind /proc/self/ns/net \"$1\"' sh " + file_) == 0 &&
          In("ip link set lo up") == 0;
  }
  bool ok() const { return ok_; }
  // A veth pair: `here` in the test's namespace, `there` on the server's
  // host, up there with the address (CIDR; none when empty).
  bool Link(const std::string& here, const std::string& there, const std::string& address = "") {
    if (RunShell("ip link add " + here + " type veth peer name " + there + " netns " + file_) != 0)
      return false;
    if (!address.empty() && In("ip addr add " + address + " dev " + there) != 0) return false;
    return In("ip link set " + there + " up") == 0;
  }
  int In(const std::string& command) const { return RunShell("nsenter --net=" + file_ + " " + command); }
  const std::string& file() const { return file_; }

 private:
  std::string file_;
  bool ok_ = false;
};

// "UP" among the interface's flags.
bool IsUp(const std::string& name) {
  std::string out;
  RunShell("ip -o link show " + name, &out);
  return out.find(",UP") != std::string::npos || out.find("<UP") != std::string::npos;
}

std::string Show(const std::string& command) {
  std::string out;
  RunShell(command + " 2>&1", &out);
  return out;
}

class NetSetup : public zqtest::ChannelTest {
 protected:
  void SetUp() override {
    if (!zqtest::UnderNsrun()) GTEST_SKIP() << "needs testing/nsrun";
    zqtest::ChannelTest::SetUp();
    if (IsSkipped()) return;
    InstallInfoLayer();
    InstallSessionHooks();
    ASSERT_TRUE(zqtest::PrivateSystemDirs({}));
    ASSERT_TRUE(server_.ok());
    tools_.Record("ifconfig", "exec /usr/sbin/ifconfig \"$@\"");
    tools_.Record("route", "exec /usr/sbin/route \"$@\"");
    tools_.Record("ethtool", "exit 1");
    tools_.Record("mii-tool", "exit 1");
    // The server answers pings over eth3 only.
    tools_.Record("ping", "ip -o link show eth3 2>/dev/null | grep -q '[<,]UP[,>]'");
    // No daemon port answers on the server's host: a connection is refused.
    State.Control_port = 1743;
  }

  zqtest::TempDir dir_{"netns"};
  ServerHost server_{dir_};
  zqtest::ConsoleFiles files_;
  zqtest::FakeTools tools_;
};

TEST_F(NetSetup, OnlyListedInterfacesThatExistAreFound) {
  ASSERT_TRUE(server_.Link("eth3", "srv3"));
  ASSERT_TRUE(server_.Link("eth1", "srv1"));
  ASSERT_TRUE(server_.Link("veth9", "srv9"));
  ASSERT_EQ(RunShell("ip link set eth1 up && ip link set eth3 up"), 0);
  EXPECT_EQ(interface_exists("eth0"), 0);
  EXPECT_EQ(interface_exists("eth1"), 1);

  EXPECT_EQ(find_interfaces(0), 2);
  EXPECT_STREQ(g_found_interfaces[0], "eth1");
  EXPECT_STREQ(g_found_interfaces[1], "eth3");
  EXPECT_TRUE(tools_.Calls().empty());
  EXPECT_TRUE(IsUp("eth1"));

  EXPECT_EQ(find_interfaces(1), 2);
  EXPECT_FALSE(IsUp("eth1"));
  EXPECT_FALSE(IsUp("eth3"));
  EXPECT_EQ(tools_.Calls(), (std::vector<std::string>{"ifconfig|eth1|down", "route|del|default|dev|eth1",
                                                      "ifconfig|eth3|down", "route|del|default|dev|eth3"}));
  std::string log = files_.Log();
  EXPECT_NE(log.find("Device =  eth1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Disabled eth3\n"), std::string::npos) << log;
  // No default route to delete: nothing logged for it.
  EXPECT_EQ(log.find("Deleted default route for eth1"), std::string::npos) << log;
}

TEST_F(NetSetup, ServerAnswersOnTheSecondInterface) {
  ASSERT_TRUE(server_.Link("eth1", "srv1", "10.1.9.9/16"));
  ASSERT_TRUE(server_.Link("eth3", "srv3"));
  files_.SetCcb(
      "[iVelmor]\nZqServer=10.1.9.9\nZqServerIP=10.1.9.9\nHostIp=10.1.2.3\nNetmask=255.255.0.0\n"
      "GatewayIp=10.1.0.1\n");
  EXPECT_EQ(configure_network(nullptr, nullptr), 0);

  EXPECT_EQ(tools_.Calls(),
            (std::vector<std::string>{"ifconfig|lo|127.0.0.1|netmask|255.0.0.0|broadcast|127.255.255.255",
                                      "ifconfig|eth1|down", "route|del|default|dev|eth1",
                                      "ifconfig|eth3|down", "route|del|default|dev|eth3",
                                      // eth1: configured, routed, no answer to ping, no daemon port: down.
                                      "ifconfig|eth1|10.1.2.3|netmask|255.255.0.0|broadcast|10.1.255.255",
                                      "route|add|default|gw|10.1.0.1|dev|eth1", "ping|-c|50|10.1.9.9",
                                      "ifconfig|eth1|down", "route|del|default|dev|eth1", "ifconfig|eth1|up",
                                      "ifconfig|eth1|down", "route|del|default|dev|eth1",
                                      // eth3: the server answers; it stays and negotiates.
                                      "ifconfig|eth3|10.1.2.3|netmask|255.255.0.0|broadcast|10.1.255.255",
                                      "route|add|default|gw|10.1.0.1|dev|eth3", "ping|-c|50|10.1.9.9",
                                      "ethtool|-s|eth3|autoneg|on", "mii-tool|-r"}));
  EXPECT_EQ(ccb_text("NetAdapter"), "eth3");
  EXPECT_FALSE(IsUp("eth1"));
  EXPECT_TRUE(IsUp("eth3"));
  EXPECT_NE(Show("ip -4 addr show eth3").find("inet 10.1.2.3/16 brd 10.1.255.255"), std::string::npos)
      << Show("ip -4 addr show eth3");
  EXPECT_NE(Show("ip route show default").find("default via 10.1.0.1 dev eth3"), std::string::npos)
      << Show("ip route");
  EXPECT_EQ(Show("ip route show default").find("eth1"), std::string::npos) << Show("ip route");
  std::string log = files_.Log();
  for (const char* line : {"IpAddress = 10.1.2.3\n", "Gateway = 10.1.0.1\n", "Netmask = 255.255.0.0\n",
                           "Configured the network interface eth1\n", "Can ping the server with IP\n",
                           "Could not connect to the server. \n", "Interface eth1 has been brought up\n",
                           // Taking eth1 down took its routes with it.
                           "Could not delete default route for eth1\n",
                           "Using eth3 as the network interface to connect to the server.\n",
                           "Could not force eth3 to autonegotiate\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
}

TEST_F(NetSetup, WithoutServerEveryInterfaceStaysConfigured) {
  ASSERT_TRUE(server_.Link("eth1", "srv1"));
  ASSERT_TRUE(server_.Link("eth3", "srv3"));
  files_.SetCcb("[iVelmor]\nHostIp=10.2.0.4\n");
  // A network driver that the driver loader recorded is written down.
  snprintf(g_net_driver, sizeof g_net_driver, "%s", "e1000");
  EXPECT_EQ(configure_network(nullptr, nullptr), 0);
  g_net_driver[0] = '\0';
  EXPECT_EQ(ccb_text("_NetCfg"), "e1000");
  EXPECT_NE(files_.Log().find("Loaded driver e1000\n"), std::string::npos);
  EXPECT_TRUE(IsUp("eth1"));
  EXPECT_TRUE(IsUp("eth3"));
  for (const std::string& call : tools_.Calls()) EXPECT_EQ(call.find("ping"), std::string::npos) << call;
  // The default netmask of the bring-up.
  EXPECT_NE(Show("ip -4 addr show eth3").find("inet 10.2.0.4/8 brd 10.255.255.255"), std::string::npos)
      << Show("ip -4 addr show eth3");
  EXPECT_EQ(ccb_text("NetAdapter", 0, ""), "");
  EXPECT_NE(files_.Log().find("Recreate the media, since server information is not found on media.\n"),
            std::string::npos);
}

TEST_F(NetSetup, CcbValuesReachTheToolsOnlyAsAddresses) {
  ASSERT_TRUE(server_.Link("eth1", "srv1", "10.1.9.9/8"));
  // A host address that is none ends the bring-up before any interface.
  files_.SetCcb("[iVelmor]\nHostIp=10.1.2.3 && reboot\nZqServer=10.1.9.9\n");
  EXPECT_EQ(configure_network(nullptr, nullptr), -1);
  EXPECT_EQ(tools_.Calls(),
            std::vector<std::string>{"ifconfig|lo|127.0.0.1|netmask|255.0.0.0|broadcast|127.255.255.255"});

  // A netmask that is none configures nothing; a gateway or server address
  // that is none runs no route or ping.
  tools_.ClearCalls();
  files_.SetCcb("[iVelmor]\nHostIp=10.1.2.3\nNetmask=255.255.0.0 up\n");
  EXPECT_EQ(configure_network(nullptr, nullptr), 0);
  EXPECT_EQ(tools_.Calls().size(), 1u);
  tools_.ClearCalls();
  files_.SetCcb("[iVelmor]\nHostIp=10.1.2.3\nGatewayIp=$(reboot)\nZqServerIP=`reboot`\nZqServer=10.1.9.9\n");
  EXPECT_EQ(configure_network(nullptr, nullptr), 0);
  for (const std::string& call : tools_.Calls()) {
    EXPECT_EQ(call.find("reboot"), std::string::npos) << call;
    EXPECT_EQ(call.find("route|add"), std::string::npos) << call;
  }
  EXPECT_FALSE(IsUp("eth1"));
  std::string log = files_.Log();
  EXPECT_NE(log.find("Netmask \"255.255.0.0 up\" is no IPv4 netmask"), std::string::npos) << log;
  EXPECT_NE(log.find("GatewayIp \"$(reboot)\" is no IPv4 address"), std::string::npos) << log;
}

TEST_F(NetSetup, DaemonPortAnswersWhereThePingDoesNot) {
  // The test peer speaks only on the link of testing/servernet's names.
  ASSERT_TRUE(server_.Link("eth1", "zqserver0", "192.0.2.2/24"));
  tools_.Record("ping", "exit 1");
  files_.SetCcb(
      "[iVelmor]\nZqServer=192.0.2.2\nZqServerIP=192.0.2.2\nHostIp=192.0.2.1\nNetmask=255.255.255.0\n");
  zqtest::WriteFile(dir_.file("steps"), "answer-disconnect\n");
  std::vector<std::string> argv = {"/usr/bin/nsenter",
                                   "--net=" + server_.file(),
                                   "/usr/bin/python3",
                                   zqtest::PeerPath(),
                                   "listen",
                                   "--host",
                                   "192.0.2.2",
                                   "--port",
                                   "1743",
                                   "--port-file",
                                   dir_.file("port"),
                                   "--accept-timeout",
                                   "60",
                                   "--script",
                                   dir_.file("steps"),
                                   "--time-divisor",
                                   std::to_string(zqtest::kTimeDivisor)};
  zqtest::Child peer(argv, dir_.file("peer.out"));
  ASSERT_EQ(zqtest::WaitPortFile(dir_.file("port")), 1743) << peer.Err();

  EXPECT_EQ(configure_network(nullptr, nullptr), 0);
  EXPECT_EQ(peer.Wait(60), 0) << peer.Out() << peer.Err();
  EXPECT_EQ(ccb_text("NetAdapter"), "eth1");
  EXPECT_TRUE(IsUp("eth1"));
  EXPECT_EQ(State.Direction, DIR_SERVER);
  std::string log = files_.Log();
  EXPECT_NE(log.find("Using eth1 as the network interface to connect to the server.\n"), std::string::npos)
      << log;
}

}  // namespace
