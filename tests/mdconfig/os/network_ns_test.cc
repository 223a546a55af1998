// zq-test-nsrun
// The network side of the Linux layer, inside the test's own network
// namespace: veth pairs with addresses and routes made with ip(8), read back
// through the interface requests and the route list, and configured again
// by the apply steps (route(8) adds the default route).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <string>
#include <vector>

#include "mdconfig/bmconfig.h"
#include "mdconfig/net_linux.h"
#include "mdconfig/oslayer.h"
#include "tests/support/tmpdir.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Error output is merged into the result, so a failing command shows its own complaint. The check
// does not end the test; the caller gets the output in any case.
std::string Shell(const std::string& command) {
  std::string out;
  EXPECT_EQ(zqtest::RunShell(command + " 2>&1", &out), 0) << command << ": " << out;
  return out;
}

network* Find(bmconfig* c, const std::string& name) { return FindNetwork(c, name.c_str()); }

TEST(Network, InterfacesAndRoutesOfTheNamespace) {
  Shell("ip link add zqv0 type veth peer name zqv1");
  Shell("ip addr add 192.0.2.10/24 broadcast 192.0.2.255 dev zqv0");
  Shell("ip addr add 198.51.100.20/25 brd + dev zqv1");
  Shell("ip link set zqv0 up && ip link set zqv1 up");
  // Routes can be added only now: the kernel accepts a gateway only if it is reachable through an
  // interface that is up and has a fitting address.
  Shell("ip route add default via 192.0.2.1");
  Shell("ip route add 203.0.113.0/24 via 198.51.100.1");

  auto c = CreateConfig();
  DiscoverNetworks(c.get());
  // What ip(8) lists is what was found.
  std::string listed = Shell("ip -4 -o addr show");
  // The three are lo and both ends of the veth pair.
  ASSERT_EQ(c->networks.size(), 3u) << listed;
  for (network* n : c->networks) {
    EXPECT_NE(listed.find(": " + *n->name + "    inet " + *n->address + "/"), std::string::npos)
        << *n->name << " in " << listed;
  }
  network* lo = Find(c.get(), "lo");
  ASSERT_NE(lo, nullptr);
  EXPECT_EQ(*lo->mask, "255.0.0.0");
  EXPECT_EQ(*lo->broadcast, "");  // no broadcast flag, no broadcast query
  EXPECT_EQ(ntohl(lo->if_flags) & (IFF_UP | IFF_LOOPBACK), unsigned{IFF_UP | IFF_LOOPBACK});
  // IFF_UP is 1, which in network byte order is 0x01000000 when read on a little-endian host.
  // Users of if_flags must apply ntohl before they test a bit.
  EXPECT_EQ(lo->if_flags & 0x01000000u, 0x01000000u);  // kept in network byte order
  network* v0 = Find(c.get(), "zqv0");
  ASSERT_NE(v0, nullptr);
  EXPECT_EQ(*v0->address, "192.0.2.10");
  EXPECT_EQ(*v0->mask, "255.255.255.0");
  EXPECT_EQ(*v0->broadcast, "192.0.2.255");
  EXPECT_TRUE(ntohl(v0->if_flags) & IFF_BROADCAST);
  network* v1 = Find(c.get(), "zqv1");
  ASSERT_NE(v1, nullptr);
  EXPECT_EQ(*v1->mask, "255.255.255.128");
  EXPECT_EQ(*v1->broadcast, "198.51.100.127");

  std::string routes = Shell("route -n");
  // Two routes were added by hand; the other two are those the kernel makes for the subnets of
  // zqv0 and zqv1.
  ASSERT_EQ(c->routes.size(), 4u) << routes;
  bmroute* def = FindDefaultRoute(c.get());
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(*def->gateway, "192.0.2.1");
  EXPECT_EQ(*def->mask, "0.0.0.0");
  EXPECT_EQ(def->rt_flags, 0x3u);  // up, gateway
  bmroute* net = FindRoute(c.get(), "203.0.113.0");
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(*net->gateway, "198.51.100.1");
  EXPECT_EQ(*net->mask, "255.255.255.0");
  for (bmroute* r : c->routes) {
    EXPECT_NE(routes.find(*r->destination), std::string::npos) << *r->destination << " in " << routes;
  }

  CaptureStderr();
  EXPECT_EQ(OSListInterfaces(), 0);
  std::string list = GetCapturedStderr();
  EXPECT_NE(list.find("Interfaces: 3\n"), std::string::npos) << list;
  EXPECT_NE(list.find("NAME: zqv0 ADDR: 192.0.2.10 is UP\n"), std::string::npos) << list;
  // Deleting one end of a veth pair removes the other too, along with their addresses and routes,
  // so the next tests start from a clean namespace.
  Shell("ip link del zqv0");
}

TEST(Network, RouteLines) {
  bmroute r;
  // The kernel prints addresses as hex words in host order: on a little-endian machine 0102000A
  // holds the bytes 0A 00 02 01, which is 10.0.2.1.
  EXPECT_TRUE(ParseRouteLine("eth0\t00000000\t0102000A\t0003\t0\t0\t100\t00000000\t0\t0\t0", &r));
  EXPECT_EQ(*r.destination, "0.0.0.0");
  EXPECT_EQ(*r.gateway, "10.0.2.1");
  EXPECT_EQ(r.rt_flags, 3u);
  EXPECT_TRUE(ParseRouteLine("eth0 0002000A 00000000 0001 0 0 0 00FFFFFF 0 0 0", &r));
  EXPECT_EQ(*r.mask, "255.255.255.0");
  // In turn: an empty line, too few fields, letters that are not hex, a value of nine digits that
  // exceeds 32 bits, and a negative mask.
  for (const char* bad : {"", "eth0 00000000 0102000A 0003", "eth0 zz 0 1 0 0 0 0 0 0 0",
                          "eth0 100000000 0 1 0 0 0 0 0 0 0", "eth0 0 0 1 0 0 0 -1 0 0 0"}) {
    EXPECT_FALSE(ParseRouteLine(bad, &r)) << bad;
  }
}

TEST(Network, AddressTexts) {
  struct sockaddr_in sin = {};
  sin.sin_family = AF_INET;
  inet_aton("10.1.2.3", &sin.sin_addr);
  EXPECT_STREQ(OSAddrToText(reinterpret_cast<sockaddr*>(&sin)), "10.1.2.3");
  struct sockaddr other = {};
  other.sa_family = AF_UNIX;
  CaptureStderr();
  // An unknown family leaves the text of the previous call in place and returns it. The result
  // thus lives in storage shared between calls and has to be copied before the next one.
  EXPECT_STREQ(OSAddrToText(&other), "10.1.2.3");
  EXPECT_EQ(GetCapturedStderr(), "Unknown address family 1 10.1.2.3\n");
}

network* Saved(bmconfig* c, const char* name, const char* address, const char* broadcast, const char* mask) {
  auto n = AllocNetwork();
  n->name = name;
  n->address = address;
  n->broadcast = broadcast;
  n->mask = mask;
  // Stored in network byte order, the form that discovery leaves in if_flags.
  n->if_flags = htonl(IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST);
  return InsertNetwork(c, std::move(n));
}

TEST(Network, TheFirstInterfaceAppliedBecomesEth0) {
  Shell("ip link add eth0 type veth peer name zqpeer");
  Shell("ip link add zqsecond type veth peer name zqpeer2");
  auto c = CreateConfig();
  network* first = Saved(c.get(), "eth1", "198.51.100.7", "198.51.100.255", "255.255.255.0");
  network* second = Saved(c.get(), "zqsecond", "203.0.113.9", "203.0.113.15", "255.255.255.240");
  auto r = AllocRoute();
  r->destination = "0.0.0.0";
  r->gateway = "198.51.100.1";
  bmroute* route = InsertRoute(c.get(), std::move(r));
  // Whether an interface has already been applied is remembered across calls for the whole
  // process. Without the reset, an earlier test could have used up the renaming to eth0.
  ResetNetworkApply();
  CaptureStderr();
  EXPECT_EQ(OSApplyNetworkConfig(first), 0);
  EXPECT_EQ(OSApplyNetworkConfig(second), 0);
  EXPECT_EQ(OSApplyRouteConfig(route), 0);
  std::string err = GetCapturedStderr();
  EXPECT_EQ(err.substr(0, err.find("route add")),
            "Configuring eth1 (198.51.100.7)\nReconfigured to eth0 (198.51.100.7)\n"
            "Configuring zqsecond (203.0.113.9)\n");
  EXPECT_NE(Shell("ip -4 -o addr show dev eth0").find("inet 198.51.100.7/24 brd 198.51.100.255"),
            std::string::npos);
  EXPECT_NE(Shell("ip -4 -o addr show dev zqsecond").find("inet 203.0.113.9/28 brd 203.0.113.15"),
            std::string::npos);
  EXPECT_NE(Shell("ip link show dev eth0").find(",UP"), std::string::npos);
  EXPECT_NE(Shell("ip route").find("default via 198.51.100.1 dev eth0"), std::string::npos)
      << Shell("ip route");
  EXPECT_NE(zqtest::ReadFile(kBmLogPath).find("net_linux 277: route add default gw 198.51.100.1\n"),
            std::string::npos);

  // A saved interface whose kernel name does not exist: the first request
  // fails and says so.
  network* gone = Saved(c.get(), "zqgone", "192.0.2.5", "192.0.2.255", "255.255.255.0");
  CaptureStderr();
  // No reset comes before this call, so the interface is not the first one and keeps its own name,
  // for which there is no device.
  EXPECT_EQ(OSApplyNetworkConfig(gone), -1);
  EXPECT_NE(GetCapturedStderr().find("OSGetNetEnt: SIOCSIFADDR on zqgone failed!?\n"), std::string::npos);
  Shell("ip link del eth0 && ip link del zqsecond");
}

TEST(Network, DryRunChangesNothingAndBadTextsAreRefused) {
  Shell("ip link add eth0 type veth peer name zqpeer");
  auto c = CreateConfig();
  SetConfigDryRun(c.get(), 1);
  network* n = Saved(c.get(), "eth3", "198.51.100.7", "198.51.100.255", "255.255.255.0");
  auto r = AllocRoute();
  r->destination = "0.0.0.0";
  r->gateway = "0.0.0.0";
  bmroute* route = InsertRoute(c.get(), std::move(r));
  ResetNetworkApply();
  CaptureStderr();
  EXPECT_EQ(OSApplyNetworkConfig(n), 0);
  EXPECT_EQ(OSApplyRouteConfig(route), 0);
  EXPECT_EQ(GetCapturedStderr(),
            "Configuring eth3 (198.51.100.7)\nReconfigured to eth0 (198.51.100.7)\n"
            "route add default gw 0.0.0.0\n");
  // The renaming is reported in a dry run as well, but eth0 still has no IPv4 address.
  EXPECT_EQ(Shell("ip -4 -o addr show dev eth0"), "");

  // Out of dry-run: a gateway that is not an address never reaches route.
  SetConfigDryRun(c.get(), 0);
  route->gateway = "1.2.3.4;reboot";
  // Address and broadcast stay valid, so only a check of all the texts before the first request
  // can keep the interface untouched.
  n->mask = "255.255.255.0 up";
  // Makes eth3 the first interface again; otherwise the messages below would name eth3 instead of
  // eth0.
  ResetNetworkApply();
  CaptureStderr();
  EXPECT_EQ(OSApplyRouteConfig(route), -1);
  EXPECT_EQ(OSApplyNetworkConfig(n), -1);
  EXPECT_EQ(GetCapturedStderr(),
            "route add default gw 1.2.3.4;reboot\n"
            "OSApplyRouteConfig: 1.2.3.4;reboot is not an IPv4 address\n"
            "Configuring eth3 (198.51.100.7)\nReconfigured to eth0 (198.51.100.7)\n"
            "OSApplyNetworkConfig: 255.255.255.0 up of eth0 is not an IPv4 address\n");
  // Nothing was set before the bad mask was found.
  EXPECT_EQ(Shell("ip -4 -o addr show dev eth0"), "");
  Shell("ip link del eth0");
}

}  // namespace
