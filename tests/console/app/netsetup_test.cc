// The address helpers of the network set-up.
#include "console/app/netsetup.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the text helpers that work out a broadcast address and a class-A network, then the table
// of interface names and the lookup of an existing interface. The helpers give an empty string for
// malformed or null input.
TEST(NetAddresses, BroadcastAndClassANetwork) {
  struct Case {
    const char* address;
    const char* netmask;
    const char* broadcast;  // "" for a text that is no address
    const char* network;
  };
  const Case cases[] = {
      {"10.1.2.3", "255.255.0.0", "10.1.255.255", "10.0.0.0"},
      {"10.1.2.3", "255.0.0.0", "10.255.255.255", "10.0.0.0"},
      // The class-A network whatever the netmask.
      {"192.168.7.9", "255.255.255.0", "192.168.7.255", "192.0.0.0"},
      {"172.16.5.4", "255.255.255.255", "172.16.5.4", "172.0.0.0"},
      {"0.0.0.0", "0.0.0.0", "255.255.255.255", "0.0.0.0"},
      // Malformed texts give nothing to configure with.
      {"10.1.2", "255.0.0.0", "", ""},
      {"10.1.2.3", "255.0.0", "", "10.0.0.0"},
      {"256.1.2.3", "255.0.0.0", "", ""},
      {"10.1.2.3; reboot", "255.0.0.0", "", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(broadcast_address(c.address, c.netmask)), c.broadcast)
        << c.address << " " << c.netmask;
    EXPECT_EQ(std::string(class_a_network(c.address)), c.network) << c.address;
  }
  EXPECT_STREQ(broadcast_address(nullptr, "255.0.0.0"), "");
  EXPECT_STREQ(class_a_network(nullptr), "");
}

TEST(NetAddresses, InterfaceList) {
  EXPECT_STREQ(g_interface_names[0], "eth0");
  EXPECT_STREQ(g_interface_names[15], "eth15");
  EXPECT_STREQ(g_interface_names[16], "tr0");
  EXPECT_STREQ(g_interface_names[19], "plip0");
  EXPECT_STREQ(g_interface_names[24], "fddi2");
  // Asks the running system, so the machine needs a loopback interface.
  EXPECT_EQ(interface_exists("lo"), 1);
  EXPECT_EQ(interface_exists("no-such-if0"), 0);
}

}  // namespace
