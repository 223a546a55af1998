// zq-test-nsrun
// Configured servers given by name while the name servers do not answer (a
// private resolv.conf of silent servers inside testing/nsrun): a look-up
// costs its limit, not the resolver's 10 seconds; a name keeps the addresses
// it last resolved to; and a name left unanswered is not asked again at the
// next check, so that a flood of connections does not turn into a look-up
// apiece.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <chrono>
#include <string>

#include "protocol/channel.h"
#include "runtime/namelookup.h"
#include "tests/protocol/channel_support.h"
#include "tests/support/silent_resolver.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

sockaddr_in Peer(const char* dotted) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  inet_pton(AF_INET, dotted, &peer.sin_addr);
  return peer;
}

class ConfiguredServersNs : public zqtest::ChannelTest {};

TEST_F(ConfiguredServersNs, NamesOutliveSilentNameServers) {
  zqtest::SilentNameServers dns({"127.0.0.53"});
  ASSERT_TRUE(dns.ok());
  ASSERT_TRUE(dns.SetHosts("192.0.2.5\tzq-named-server\n"));
  WriteIni("", "[Server Information]\nServer1=zq-named-server\nServer2=zq-unknown-server\n");
  const double limit = static_cast<double>(kLookupLimitMs) / 1000;
  const sockaddr_in server = Peer("192.0.2.5");
  const sockaddr_in stranger = Peer("192.0.2.6");

  // Server1 from the hosts file; Server2 asked of the silent server, in vain.
  auto start = Clock::now();
  EXPECT_EQ(IsConfiguredServer(&server), 1);
  EXPECT_LT(SecondsSince(start), limit + 1.5);
  EXPECT_GT(dns.queries(), 0);

  // The hosts file no longer names Server1, and the name server is silent:
  // Server1 keeps the address it had; Server2 is not asked again yet.
  ASSERT_TRUE(dns.SetHosts(""));
  long queries = dns.queries();
  start = Clock::now();
  EXPECT_EQ(IsConfiguredServer(&server), 1);
  EXPECT_LT(SecondsSince(start), limit + 1.5);
  EXPECT_GT(dns.queries(), queries);
  EXPECT_EQ(IsConfiguredServer(&stranger), 0);

  // Neither name is asked again within the pause.
  queries = dns.queries();
  start = Clock::now();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(IsConfiguredServer(&server), 1);
  EXPECT_LT(SecondsSince(start), limit);
  EXPECT_EQ(dns.queries(), queries);
}

}  // namespace
