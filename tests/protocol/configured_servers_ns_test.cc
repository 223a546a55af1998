// zq-test-nsrun
// Configured servers given by name while the name servers do not answer (a
// private resolv.conf of silent servers inside testing/nsrun): a look-up
// costs its limit, not the resolver's 10 seconds; a name keeps the addresses
// it last resolved to; and a name left unanswered is not asked again at the
// next check, so that a flood of connections does not turn into a look-up
// apiece. What a predecessor knew of the names (their last addresses and
// look-ups) stands in its successor as in itself, and no more; and no
// look-up begins while another waits for its answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "protocol/channel.h"
#include "protocol/server_names.h"
#include "runtime/childrun.h"
#include "runtime/namelookup.h"
#include "tests/protocol/channel_support.h"
#include "tests/support/silent_resolver.h"
#include "tests/support/wait.h"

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

// The notes of a predecessor, as it passes them on.
std::string NotesOf(const std::vector<ServerNameNote>& notes) { return FormatServerNameNotes(notes); }

ServerNameNote Note(const char* name, const std::vector<const char*>& addresses, uint32_t age_ms,
                    bool unanswered) {
  ServerNameNote note;
  note.name = name;
  for (const char* a : addresses) note.addresses.push_back(Peer(a).sin_addr.s_addr);
  note.asked_age_ms = age_ms;
  note.unanswered = unanswered;
  return note;
}

bool Load(const std::string& bytes) {
  return ServerNameNotesLoad(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// What this process knows of a name that went unanswered is written for its
// successor: the names configured now (not the dotted addresses), their last
// addresses, and the look-up's age, so that the pause runs on.
TEST_F(ConfiguredServersNs, TheNotesOfANameSilencedAreWrittenForTheSuccessor) {
  zqtest::SilentNameServers dns({"127.0.0.53"});
  ASSERT_TRUE(dns.ok());
  ASSERT_TRUE(dns.SetHosts("192.0.2.35\tzq-passed-server\n"));
  WriteIni("", "[Server Information]\nServer1=zq-passed-server\nServer2=192.0.2.39\n");
  const sockaddr_in server = Peer("192.0.2.35");
  EXPECT_EQ(IsConfiguredServer(&server), 1);
  ASSERT_TRUE(dns.SetHosts(""));
  EXPECT_EQ(IsConfiguredServer(&server), 1);  // unanswered: the address stands
  EXPECT_GT(dns.queries(), 0);

  const std::string bytes = ServerNameNotesSave();
  std::vector<ServerNameNote> notes;
  ASSERT_TRUE(ParseServerNameNotes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &notes));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].name, "zq-passed-server");
  EXPECT_EQ(notes[0].addresses, std::vector<in_addr_t>{server.sin_addr.s_addr});
  EXPECT_TRUE(notes[0].unanswered);
  // The look-up began before its 2 seconds of waiting.
  EXPECT_GE(notes[0].asked_age_ms, static_cast<uint32_t>(kLookupLimitMs) - 500);
  EXPECT_LT(notes[0].asked_age_ms, 20u * 1000);

  // A name no longer configured is not passed on.
  WriteIni("", "[Server Information]\nServer1=192.0.2.39\n");
  const std::string none = ServerNameNotesSave();
  ASSERT_TRUE(ParseServerNameNotes(reinterpret_cast<const uint8_t*>(none.data()), none.size(), &notes));
  EXPECT_TRUE(notes.empty());
}

// A successor trusts what its predecessor knew as the predecessor would have
// trusted it: a name left unanswered within the pause admits its last
// addresses without a look-up (and nothing else), past the pause it is asked
// again; a name last answered is asked again at the next check, and an
// answer drops an address the name no longer has; a name not configured
// here is not taken, and a name this process knows keeps its own note.
TEST_F(ConfiguredServersNs, ASuccessorTrustsTheNotesAsItsPredecessorDid) {
  zqtest::SilentNameServers dns({"127.0.0.53"});
  ASSERT_TRUE(dns.ok());
  ASSERT_TRUE(dns.SetHosts("192.0.2.25\tzq-moved-server\n"));
  WriteIni("",
           "[Server Information]\nServer1=zq-taken-server\nServer2=zq-moved-server\n"
           "Server3=zq-late-server\n");
  const int64_t pause = kUnansweredNamePauseMs;
  ASSERT_TRUE(Load(NotesOf({
      Note("zq-taken-server", {"192.0.2.15"}, 1000, true),
      Note("zq-moved-server", {"192.0.2.25", "192.0.2.26"}, 500, false),
      Note("zq-late-server", {"192.0.2.45"}, static_cast<uint32_t>(pause + 1000), true),
      Note("zq-removed-server", {"192.0.2.16"}, 1000, true),
  })));

  // The first check asks the name server only for the name past its pause
  // (in vain: its last address stands), and the hosts file for the name
  // last answered (which drops the address it no longer has).
  const sockaddr_in taken = Peer("192.0.2.15");
  long queries = dns.queries();
  EXPECT_EQ(IsConfiguredServer(&taken), 1);
  EXPECT_GT(dns.queries(), queries);
  const std::pair<const char*, int> admitted[] = {
      {"192.0.2.15", 1}, {"192.0.2.17", 0}, {"192.0.2.25", 1},
      {"192.0.2.26", 0}, {"192.0.2.45", 1}, {"192.0.2.16", 0},
  };
  // Then every name is within its pause or answered by the hosts file: no
  // name server is asked.
  queries = dns.queries();
  for (const auto& [address, expected] : admitted) {
    SCOPED_TRACE(address);
    const sockaddr_in peer = Peer(address);
    EXPECT_EQ(IsConfiguredServer(&peer), expected);
  }
  EXPECT_EQ(dns.queries(), queries);

  // The name that was not configured when the notes came was not taken: it
  // is looked up now.
  WriteIni("",
           "[Server Information]\nServer1=zq-taken-server\nServer2=zq-moved-server\n"
           "Server3=zq-late-server\nServer4=zq-removed-server\n");
  const sockaddr_in removed = Peer("192.0.2.16");
  EXPECT_EQ(IsConfiguredServer(&removed), 0);
  EXPECT_GT(dns.queries(), queries);

  // The notes of a name this process knows do not replace its own.
  ASSERT_TRUE(Load(NotesOf({Note("zq-taken-server", {"192.0.2.18"}, 1000, true)})));
  const sockaddr_in other = Peer("192.0.2.18");
  EXPECT_EQ(IsConfiguredServer(&other), 0);
  // Notes that are not whole are not taken.
  EXPECT_FALSE(Load("ZQS1"));
}

// What a wait procedure does during the wait of a look-up: checks a
// configured server, as a daemon's wait does for a connection that arrives
// meanwhile, once the first look-up's query has reached the name server.
const zqtest::SilentNameServers* g_dns = nullptr;
bool g_checked = false;
int g_nested_admitted = -1;
double g_nested_seconds = -1;
long g_nested_queries = -1;
int CheckingPoll(pollfd* fds, nfds_t count, int64_t ms) {
  if (!g_checked && zqtest::WaitUntil([] { return g_dns->queries() > 0; }, 5)) {
    g_checked = true;
    const long before = g_dns->queries();
    const sockaddr_in server = Peer("192.0.2.55");
    const auto start = Clock::now();
    g_nested_admitted = IsConfiguredServer(&server);
    g_nested_seconds = SecondsSince(start);
    g_nested_queries = g_dns->queries() - before;
  }
  return poll(fds, count, static_cast<int>(ms));
}

// A check made while a look-up waits for its answer begins no look-up of its
// own (whichever look-up it is: a peer's name, a configured server's): it
// takes the addresses that stand, at once. The look-up's time is taken when
// it begins, so the next check is within the pause.
TEST_F(ConfiguredServersNs, NoLookUpBeginsInsideAnother) {
  WriteIni("", "[Server Information]\nServer1=zq-nested-server\n");
  struct Road {
    const char* what;
    int (*outer)();
    int result;  // of the outer look-up: no answer
  };
  const Road roads[] = {
      {"the name of an address",
       [] {
         char name[32] = "";
         return GetHostName("192.0.2.77", name);
       },
       -1},
      {"a configured server",
       [] {
         const sockaddr_in stranger = Peer("192.0.2.56");
         return IsConfiguredServer(&stranger);
       },
       0},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    zqtest::SilentNameServers dns({"127.0.0.53"});
    ASSERT_TRUE(dns.ok());
    g_dns = &dns;
    g_checked = false;
    childrun::SetWaitPoll(CheckingPoll);
    const auto start = Clock::now();
    EXPECT_EQ(road.outer(), road.result);
    const double took = SecondsSince(start);
    childrun::SetWaitPoll(nullptr);
    ASSERT_TRUE(g_checked) << "the wait procedure did not run";
    EXPECT_EQ(g_nested_admitted, 0);
    // (A look-up of its own would wait for the silent name server.)
    EXPECT_LT(g_nested_seconds, static_cast<double>(kLookupLimitMs) / 2000)
        << "a look-up began inside another";
    EXPECT_EQ(g_nested_queries, 0);
    EXPECT_LT(took, static_cast<double>(kLookupLimitMs) / 1000 + 1.0);
  }
  // The configured server's look-up went unanswered when it began: within
  // the pause it is not asked again.
  zqtest::SilentNameServers dns({"127.0.0.53"});
  ASSERT_TRUE(dns.ok());
  const sockaddr_in server = Peer("192.0.2.55");
  EXPECT_EQ(IsConfiguredServer(&server), 0);
  EXPECT_EQ(dns.queries(), 0);
}

}  // namespace
