// zq-test-nsrun
// Configured servers given by name while the name servers do not answer (a
// private resolv.conf of silent servers inside testing/nsrun): a look-up
// costs its limit, not the resolver's 10 seconds; a name keeps the addresses
// it last resolved to; and a name left unanswered is not asked again at the
// next check, so that a flood of connections does not turn into a look-up
// apiece. What a predecessor knew of the names (their last addresses and
// look-ups) stands in its successor as in itself, and no more; and no
// look-up begins while another waits for its answer. A connection taken
// off the kept listener is judged only by answers of look-ups begun after it
// came: one that comes while a look-up waits (a name server that answers
// slowly, with the server's new address) waits for the next, and is judged
// by it: the server's let in, strangers refused, a flood held to a bound;
// the old address of a server that moved is refused, however fresh the
// answer that still gave it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/channel.h"
#include "protocol/listener_watch.h"
#include "protocol/proto_times.h"
#include "protocol/server_names.h"
#include "runtime/childrun.h"
#include "runtime/namelookup.h"
#include "runtime/records.h"
#include "tests/protocol/channel_support.h"
#include "tests/support/accept_queue.h"
#include "tests/support/connections.h"
#include "tests/support/forks_refused.h"
#include "tests/support/log_capture.h"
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

class ConfiguredServersNs : public zqtest::ChannelTest {
 protected:
  // master.ini names the one server by `name`, and no session is on.
  void ServerByName(const std::string& name) {
    WriteIni("", "[Server Information]\nServer1=" + name + "\n");
    State.Session_state = 0;
  }
};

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
  // once its answer has served its second, Server1 is asked again and keeps
  // the address it had; Server2 is not asked again yet.
  ASSERT_TRUE(dns.SetHosts(""));
  std::this_thread::sleep_for(std::chrono::milliseconds(kNameAskedOnceInMs + 100));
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
  // (A name is asked again a second after its answer at the earliest.)
  std::this_thread::sleep_for(std::chrono::milliseconds(kNameAskedOnceInMs + 100));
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

// A look-up still on its way when this process hands over ends with it,
// without an answer: that is no unanswered look-up. Its name is noted as
// asked at that look-up's start (its age, from which the successor waits a
// second before it asks), with its last addresses and without the mark of
// an unanswered look-up, whatever its note was: one whose pause had ended
// (noted unanswered, its pause run out, then asked again), one last
// answered, and one never answered (noted now, with no address). (Noted
// unanswered, the first began a new pause in the successor, and its last
// address stood 30 seconds more.)
TEST_F(ConfiguredServersNs, ALookUpCutByTheHandOverIsNoUnansweredLookUp) {
  zqtest::SilentNameServers dns({"127.0.0.53"});
  ASSERT_TRUE(dns.ok());
  const std::string silent = "zq-cut-after-its-pause.example", answered = "zq-cut-after-an-answer.example",
                    unknown = "zq-cut-never-answered.example";
  WriteIni("", "[Server Information]\nServer1=" + silent + "\nServer2=" + answered + "\nServer3=" + unknown +
                   "\n");
  ASSERT_TRUE(Load(NotesOf({
      Note(silent.c_str(), {"192.0.2.15"}, static_cast<uint32_t>(kUnansweredNamePauseMs + 100), true),
      Note(answered.c_str(), {"192.0.2.25"}, 1500, false),
  })));
  const std::vector<ConfiguredServerEntry> servers = ConfiguredServerEntries();
  // A stranger's check asks every name (each may be asked now).
  EXPECT_EQ(JudgeServerPeer(servers, Peer("192.0.2.99").sin_addr.s_addr, ProtoNowMs()).verdict,
            ServerVerdict::kWaiting);
  ASSERT_TRUE(zqtest::WaitUntil(
      [&] { return dns.LookUps(silent) == 1 && dns.LookUps(answered) == 1 && dns.LookUps(unknown) == 1; }));
  ASSERT_TRUE(LookupInProgress());
  const std::string bytes = ServerNameNotesSave();
  EXPECT_FALSE(LookupInProgress());
  std::vector<ServerNameNote> notes;
  ASSERT_TRUE(ParseServerNameNotes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &notes));
  ASSERT_EQ(notes.size(), 3u);
  const std::pair<std::string, std::vector<in_addr_t>> expected[] = {
      {silent, {Peer("192.0.2.15").sin_addr.s_addr}},
      {answered, {Peer("192.0.2.25").sin_addr.s_addr}},
      {unknown, {}},
  };
  for (const auto& [name, addresses] : expected) {
    SCOPED_TRACE(name);
    auto note = std::find_if(notes.begin(), notes.end(),
                             [&name = name](const ServerNameNote& n) { return n.name == name; });
    ASSERT_NE(note, notes.end());
    EXPECT_EQ(note->addresses, addresses);
    EXPECT_FALSE(note->unanswered);
    // (From the start of the look-up cut, moments ago.)
    EXPECT_LT(note->asked_age_ms, static_cast<uint32_t>(kNameAskedOnceInMs));
  }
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

// The connections a wait procedure makes while the look-up that the test
// begins waits for its answer, from the addresses given in this order, and
// what the daemon's side held of them meanwhile.
struct DuringTheLookUp {
  std::vector<std::string> sources;
  std::vector<UniqueFd> made;   // in the order of sources
  std::vector<bool> held_open;  // whether each was open once all were taken
  bool ran = false;
};
const zqtest::SilentNameServers* g_slow_dns = nullptr;
DuringTheLookUp* g_during = nullptr;

// Once the query of the look-up has reached the name server, connects from
// each source in turn (a few at a time, each batch
// taken off the listener by a wait that watches it, as the daemon's wait
// procedure does), then notes which connections the listener's side keeps
// open (a wait procedure of the look-up does so, then waits as the daemon
// does: ConnectingPoll). All of it counts into the look-up's
// limit of 2 seconds of real time: the listener's queue is looked at
// through its descriptor, not through /proc/net/tcp (a table of every
// socket, read again and again), so that a loaded machine stays within it.
void ConnectDuringTheLookUp(DuringTheLookUp& d) {
  if (!d.ran && zqtest::WaitUntil([] { return g_slow_dns->queries() > 0; }, 5)) {
    d.ran = true;
    constexpr size_t kBatch = 16;
    auto queued = [] {
      pollfd listener{channel.Listen_fd, POLLIN, 0};
      return poll(&listener, 1, 0) == 1;
    };
    for (size_t i = 0; i < d.sources.size(); ++i) {
      d.made.push_back(zqtest::ConnectedFrom(d.sources[i].c_str(), 1743));
      if ((i + 1) % kBatch == 0 || i + 1 == d.sources.size()) {
        while (queued()) PollWatchingListener(nullptr, 0, 0);
        PollWatchingListener(nullptr, 0, 0);  // the refused are closed
      }
    }
    for (const UniqueFd& fd : d.made) d.held_open.push_back(fd.valid() && zqtest::StillOpen(fd.get()));
  }
}
int ConnectingPoll(pollfd* fds, nfds_t count, int64_t ms) {
  ConnectDuringTheLookUp(*g_during);
  return PollWatchingListener(fds, count, ms);
}

// Waits, as the waits between conversations do (watching the kept
// listener), until no look-up is on its way, and takes what was held for
// the answers.
void AwaitTheAnswers() {
  EXPECT_TRUE(zqtest::WaitUntil([] {
    PollWatchingListener(nullptr, 0, 10);
    return !LookupInProgress();
  }));
  PollWatchingListener(nullptr, 0, 0);
}

// Drives the waits between conversations (watching the kept listener) for
// up to the seconds, until the condition holds; whether it did.
bool WaitWatching(const std::function<bool()>& condition, double seconds = zqtest::kGenerousSeconds) {
  return zqtest::WaitUntil(
      [&] {
        PollWatchingListener(nullptr, 0, 10);
        return condition();
      },
      seconds);
}

class ListenerDuringALookUp : public ConfiguredServersNs {
 protected:
  void SetUp() override {
    ConfiguredServersNs::SetUp();
    if (IsSkipped()) return;
    State.Control_port = 1743;
    State.Listen_queue = 64;
    ASSERT_EQ(OpenKeptListener(), 0) << State.Error_text;
  }
  void TearDown() override {
    childrun::SetWaitPoll(nullptr);
    sockaddr_in peer{};
    UniqueFd held(TakeHeldConnection(&peer));
    if (channel.Listen_fd >= 0) close(channel.Listen_fd);
    channel.Listen_fd = -1;
    channel.Control_fd = -1;
    ConfiguredServersNs::TearDown();
  }
};

std::string Address(int a, int b, int c, int d) {
  return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
}

// A configured name last answered with 127.0.0.5 now answers 127.0.0.6,
// and its name server takes a second. Between conversations (the watch of
// the kept listener holds the server's connection for the next one), a
// look-up begins and, while it waits, connections come: the server's from
// its new address, strangers', and a flood from two addresses and from
// many. They wait for the look-up that begins after that one (a second
// after its answer): the server's is taken for the next conversation by its
// answer, the strangers' are refused then; meanwhile the listener's side
// keeps one connection per address open, and no more than its bound, and
// no look-up begins while one is on its way. Whatever look-up waits: the
// listener's own check of the name (the connection that begins it is a
// stranger's, judged by its answer), or one of an address's name, after
// which the look-up the connections wait for begins at the next wait on the
// listener (where a daemon waits for its next conversation). The listener's
// checks between conversations wait for nothing: their look-ups are left on
// their way, and the waits take the answers.
TEST_F(ListenerDuringALookUp, ConnectionsAreJudgedByTheAnswer) {
  // (Half the look-up's limit, so that the connections made meanwhile
  // cannot make the answer late on a loaded machine.)
  const int64_t delay_ms = kLookupLimitMs / 2;
  struct Road {
    const char* what;
    bool own_check;        // the listener's check begins the look-up; else a look-up of an address's name
    const char* stranger;  // a stranger's address (refusals are logged once a minute per address)
    const char* name;      // of its own: this process keeps what it learnt of a name
  };
  const Road roads[] = {
      {"the listener's check of the configured name", true, "127.0.0.3", "zq-moved.example"},
      {"a look-up of an address's name", false, "127.0.0.4", "zq-moved-too.example"},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    const char* kName = road.name;
    zqtest::SilentNameServers dns({"127.0.0.53"});
    ASSERT_TRUE(dns.ok());
    g_slow_dns = &dns;
    dns.SetAnswer(kName, "127.0.0.5", 0);
    ServerByName(kName);
    const sockaddr_in before = Peer("127.0.0.5");
    ASSERT_EQ(IsConfiguredServer(&before), 1);
    ASSERT_EQ(dns.LookUps(kName), 1u);
    dns.SetAnswer(kName, "127.0.0.6", static_cast<int>(delay_ms));
    // (A name is asked again a second after its answer at the earliest.)
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const long asked = dns.queries();

    DuringTheLookUp during;
    for (int i = 0; i < 40; ++i) during.sources.push_back(i % 2 == 0 ? "127.0.1.1" : "127.0.1.2");
    during.sources.push_back("127.0.0.6");    // the server, [40]
    during.sources.push_back(road.stranger);  // [41]
    for (int i = 0; i < 80; ++i) during.sources.push_back(Address(127, 0, 2, 1 + i));
    g_during = &during;
    childrun::SetWaitPoll(ConnectingPoll);
    State.Session_state = 0;
    ListenerWatchEnd();  // between conversations
    zqtest::LogCapture log(0);
    UniqueFd first;
    if (road.own_check) {
      // The check between conversations leaves its look-up on its way.
      first = zqtest::ConnectFrom("127.0.0.2", 1743);
      ASSERT_TRUE(first.valid());
      PollWatchingListener(nullptr, 0, 0);
      ASSERT_TRUE(LookupInProgress());
      ConnectDuringTheLookUp(during);
      AwaitTheAnswers();
    } else {
      char name[32] = "";
      GetHostName("192.0.2.77", name);  // the name server does not answer it
    }
    childrun::SetWaitPoll(nullptr);
    ASSERT_TRUE(during.ran) << "the wait procedure did not run";
    ASSERT_EQ(during.held_open.size(), during.sources.size());

    // During the look-up: one connection per address, the latest, at most 64.
    size_t open = 0;
    for (bool o : during.held_open) open += o ? 1 : 0;
    EXPECT_LE(open, 64u);
    EXPECT_TRUE(during.held_open[38] && during.held_open[39]) << "the latest of each flooding address";
    EXPECT_FALSE(during.held_open[0] || during.held_open[1]) << "replaced by later ones from the address";
    EXPECT_TRUE(during.held_open[40]) << "the server's";
    EXPECT_TRUE(during.held_open[41]) << "the stranger's";
    EXPECT_FALSE(during.held_open.back()) << "past the bound";

    // After the next look-up: the server's is held for the next
    // conversation (or, where the opening of a conversation waits on the
    // listener, found ready there), everything else refused.
    sockaddr_in peer{};
    UniqueFd taken;
    if (road.own_check) {
      EXPECT_TRUE(zqtest::ClosedByPeer(first.get()));
      EXPECT_TRUE(WaitWatching([&] {
        taken.reset(TakeHeldConnection(&peer));
        return taken.valid();
      })) << log.Messages();
    } else {
      channel.Control_fd = channel.Listen_fd;  // as the opening of a conversation waits on it
      ASSERT_TRUE(zqtest::WaitUntil([] { return Select_read_ms(10, CONTROL_CHANNEL) == 1; }))
          << "the connections admitted do not make the listener ready";
      taken.reset(AcceptFromServer(channel.Listen_fd, &peer));
      channel.Control_fd = -1;
    }
    ASSERT_TRUE(taken.valid()) << log.Messages();
    EXPECT_EQ(peer.sin_addr.s_addr, Peer("127.0.0.6").sin_addr.s_addr);
    PollWatchingListener(nullptr, 0, 0);
    for (size_t i = 0; i < during.made.size(); ++i) {
      if (i == 40) continue;
      EXPECT_TRUE(zqtest::ClosedByPeer(during.made[i].get(), 10)) << during.sources[i];
    }
    EXPECT_TRUE(zqtest::StillOpen(during.made[40].get()));
    EXPECT_EQ(zqtest::AcceptQueueLength(1743), 0);
    EXPECT_EQ(
        log.Count(std::string("Refused a connection from ") + road.stranger + ": not a configured server"), 1)
        << log.Messages();
    EXPECT_EQ(log.Count("Refused a connection from 127.0.0.6"), 0) << log.Messages();
    // Since the move: the look-up that the connections came during, if it
    // was the name's, and the one begun after them.
    EXPECT_EQ(dns.LookUps(kName), road.own_check ? 3u : 2u)
        << "queries since the move: " << dns.queries() - asked;
  }
}

// The connection held for the next conversation between conversations.
class ListenerHeldConnection : public ListenerDuringALookUp {
 protected:
  // Name servers of the test's own that answer `name` with 127.0.0.5 (NULL
  // when they cannot be made), and master.ini naming the server by it.
  std::unique_ptr<zqtest::SilentNameServers> ServerAnsweredBy(const char* name) {
    auto dns = std::make_unique<zqtest::SilentNameServers>(std::vector<std::string>{"127.0.0.53"});
    if (!dns->ok()) return nullptr;
    dns->SetAnswer(name, "127.0.0.5", 0);
    ServerByName(name);
    return dns;
  }
};

// The name was last asked before the pause (for the conversation's opening),
// and has moved since (its name server now slow); the server's connection from
// its old address in the pause waits for a look-up begun after it came (an
// answer from before it judges nothing of it), which begins a second after
// that answer. The server's connection from its new address, which comes
// during that look-up, waits for the next. The first answer refuses the
// first; the second admits the second, held for the next conversation.
TEST_F(ListenerHeldConnection, AConnectionWaitsForALookUpBegunAfterItCame) {
  constexpr char kName[] = "zq-moved-held.example";
  std::unique_ptr<zqtest::SilentNameServers> answering = ServerAnsweredBy(kName);
  ASSERT_NE(answering, nullptr);
  zqtest::SilentNameServers& dns = *answering;
  zqtest::LogCapture log(0);
  // The conversation opens.
  const sockaddr_in server = Peer("127.0.0.5");
  ASSERT_EQ(IsConfiguredServer(&server), 1);
  ASSERT_EQ(dns.LookUps(kName), 1u);
  ListenerWatchBegin();
  // The name moves, its name server slows down; the conversation ends, and
  // the server's connection from its old address comes.
  dns.SetAnswer(kName, "127.0.0.6", static_cast<int>(kLookupLimitMs / 2));
  ListenerWatchEnd();
  UniqueFd old = zqtest::ConnectFrom("127.0.0.5", 1743);
  ASSERT_TRUE(old.valid());
  PollWatchingListener(nullptr, 0, 0);
  ASSERT_TRUE(WaitWatching([&] { return dns.LookUps(kName) > 1; })) << "the name was not asked again";
  UniqueFd moved = zqtest::ConnectFrom("127.0.0.6", 1743);
  ASSERT_TRUE(moved.valid());
  while (zqtest::AcceptQueueLength(1743) > 0) PollWatchingListener(nullptr, 0, 0);
  EXPECT_TRUE(WaitWatching([&] { return !zqtest::StillOpen(old.get()); })) << log.Messages();
  EXPECT_TRUE(zqtest::ClosedByPeer(old.get())) << log.Messages();
  EXPECT_EQ(log.Count("Refused a connection from 127.0.0.5: not a configured server"), 1) << log.Messages();
  // (Not held by the answer of the look-up it came during.)
  EXPECT_EQ(dns.LookUps(kName), 2u) << log.Messages();
  sockaddr_in peer{};
  UniqueFd held;
  ASSERT_TRUE(WaitWatching([&] {
    held.reset(TakeHeldConnection(&peer));
    return held.valid();
  })) << log.Messages();
  EXPECT_EQ(peer.sin_addr.s_addr, Peer("127.0.0.6").sin_addr.s_addr);
  EXPECT_TRUE(zqtest::StillOpen(moved.get()));
  EXPECT_EQ(dns.LookUps(kName), 3u) << log.Messages();
}

// A name whose answer admitted the held connection is not asked again for
// it when it is handed out within the second after that answer: one asked
// for it (by the check of the server's connection itself), even though it
// has moved since, and one whose look-up went unanswered within its 30
// seconds (taken over from a predecessor), which admits it at once.
TEST_F(ListenerHeldConnection, NameThatStandsForThePauseIsNotAskedAgain) {
  struct Case {
    const char* what;
    const char* name;  // of a length of its own: master.ini changes its size with each
    bool unanswered;
  };
  const Case cases[] = {
      {"asked for it", "zq-asked-for-the-connection.example", false},
      {"unanswered", "zq-unanswered.example", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zqtest::SilentNameServers dns({"127.0.0.53"});
    ASSERT_TRUE(dns.ok());
    ServerByName(c.name);
    if (c.unanswered)
      ASSERT_TRUE(Load(NotesOf({Note(c.name, {"127.0.0.5"}, 1000, true)})));
    else
      dns.SetAnswer(c.name, "127.0.0.5", 0);
    State.Session_state = 0;
    ListenerWatchBegin();
    ListenerWatchEnd();
    UniqueFd server = zqtest::ConnectFrom("127.0.0.5", 1743);
    ASSERT_TRUE(server.valid());
    PollWatchingListener(nullptr, 0, 0);
    AwaitTheAnswers();
    if (!c.unanswered) {
      ASSERT_EQ(dns.LookUps(c.name), 1u);
      dns.SetAnswer(c.name, "127.0.0.6", 0);
    }
    const long queries = dns.queries();
    sockaddr_in peer{};
    UniqueFd held(TakeHeldConnection(&peer));
    ASSERT_TRUE(held.valid());
    EXPECT_EQ(peer.sin_addr.s_addr, Peer("127.0.0.5").sin_addr.s_addr);
    EXPECT_EQ(dns.queries(), queries);
  }
}

// A stranger's connection in the pause makes the listener's check ask for
// the name, and the name moves after that answer; the server's connection
// from the old address then comes, within the second after that answer,
// which still gives its address and judges nothing of it: it waits for the
// look-up the rule lets begin a second after that answer, never waited for,
// whose answer refuses it before it could be handed over. The name is asked
// twice in all.
TEST_F(ListenerHeldConnection, AnAnswerFromBeforeTheConnectionJudgesNothingOfIt) {
  constexpr char kName[] = "zq-moved-after-an-answer.example";
  std::unique_ptr<zqtest::SilentNameServers> answering = ServerAnsweredBy(kName);
  ASSERT_NE(answering, nullptr);
  zqtest::SilentNameServers& dns = *answering;
  zqtest::LogCapture log(0);
  ListenerWatchBegin();
  ListenerWatchEnd();
  UniqueFd stranger = zqtest::ConnectFrom("127.0.0.2", 1743);
  ASSERT_TRUE(stranger.valid());
  PollWatchingListener(nullptr, 0, 0);
  AwaitTheAnswers();
  ASSERT_EQ(dns.LookUps(kName), 1u);
  EXPECT_TRUE(zqtest::ClosedByPeer(stranger.get()));

  dns.SetAnswer(kName, "127.0.0.6", 0);
  UniqueFd old = zqtest::ConnectFrom("127.0.0.5", 1743);
  ASSERT_TRUE(old.valid());
  PollWatchingListener(nullptr, 0, 0);
  EXPECT_EQ(dns.LookUps(kName), 1u) << "asked again within a second of its answer";
  EXPECT_TRUE(WaitWatching([&] { return !zqtest::StillOpen(old.get()); }, 10)) << log.Messages();
  EXPECT_TRUE(zqtest::ClosedByPeer(old.get())) << log.Messages();
  EXPECT_EQ(log.Count("Refused a connection from 127.0.0.5: not a configured server"), 1) << log.Messages();
  sockaddr_in peer{};
  EXPECT_EQ(TakeHeldConnection(&peer), -1);
  EXPECT_TRUE(TakeUnjudgedConnections().empty());
  EXPECT_EQ(dns.LookUps(kName), 2u) << log.Messages();
}

// The look-up the server's connection waits for cannot be begun (no process
// can be started). That asked nothing: it does not count as a look-up that
// went unanswered (which let the last address stand for 30 seconds, and the
// successor greeted a server that had moved), and the name is asked again by
// the waits a second later, once a process can be started; the answer, which
// no longer gives the old address, refuses the connection before it is
// handed over.
TEST_F(ListenerHeldConnection, ALookUpThatCannotBeBegunIsBegunAgain) {
  constexpr char kName[] = "zq-moved-unforked.example";
  std::unique_ptr<zqtest::SilentNameServers> answering = ServerAnsweredBy(kName);
  ASSERT_NE(answering, nullptr);
  zqtest::SilentNameServers& dns = *answering;
  const sockaddr_in server = Peer("127.0.0.5");
  ASSERT_EQ(IsConfiguredServer(&server), 1);
  // That answer has served its second; the name moves.
  std::this_thread::sleep_for(std::chrono::milliseconds(kNameAskedOnceInMs + 100));
  dns.SetAnswer(kName, "127.0.0.6", 0);
  zqtest::LogCapture log(1);
  ListenerWatchBegin();
  ListenerWatchEnd();
  UniqueFd old = zqtest::ConnectFrom("127.0.0.5", 1743);
  ASSERT_TRUE(old.valid());
  {
    zqtest::ForksRefused refused;
    ASSERT_TRUE(refused.ok()) << strerror(errno);
    PollWatchingListener(nullptr, 0, 0);
  }
  EXPECT_EQ(log.Count("cannot ask the resolver for configured server Server1 now"), 1) << log.Messages();
  EXPECT_TRUE(zqtest::StillOpen(old.get())) << log.Messages();
  EXPECT_EQ(dns.LookUps(kName), 1u);
  EXPECT_TRUE(WaitWatching([&] { return !zqtest::StillOpen(old.get()); }, 10)) << log.Messages();
  EXPECT_TRUE(zqtest::ClosedByPeer(old.get()));
  EXPECT_EQ(log.Count("Refused a connection from 127.0.0.5: not a configured server"), 1) << log.Messages();
  EXPECT_EQ(log.Count("does not resolve now"), 0) << log.Messages();
  EXPECT_EQ(dns.LookUps(kName), 2u) << log.Messages();
  sockaddr_in peer{};
  EXPECT_EQ(TakeHeldConnection(&peer), -1);
}

// The server given by one name or several, each last answered (notes of a
// predecessor), and the name server silent: the server's connection in the
// pause waits for look-ups begun after it came, and every name is asked for
// it at once. Handed over while they are on their way, it goes at once as it
// is (the successor judges it), whatever the number of names; the settling
// before a hand-over waits for the look-up of its own name (the first) and
// no longer, and once that has run out its limit the connection is
// admitted by the last addresses, which stand; and the names, left
// unanswered, are asked for no connection within their 30 seconds.
TEST_F(ListenerHeldConnection, EveryNameIsAskedAtOnceAndTheHandOverWaitsForNone) {
  for (const int count : {1, 3, 5}) {
    SCOPED_TRACE(std::to_string(count) + " name(s)");
    zqtest::SilentNameServers dns({"127.0.0.53"});
    ASSERT_TRUE(dns.ok());
    // Names of their own for each round (this process keeps its notes).
    std::vector<std::string> names;
    std::string section = "[Server Information]\n";
    std::vector<ServerNameNote> notes;
    for (int i = 1; i <= count; ++i) {
      names.push_back("zq-silent-" + std::to_string(count) + "-" + std::to_string(i) + ".example");
      section += "Server" + std::to_string(i) + "=" + names.back() + "\n";
      notes.push_back(Note(names.back().c_str(), {i == 1 ? "127.0.0.5" : "192.0.2.99"}, 1000, false));
    }
    WriteIni("", section);
    ASSERT_TRUE(Load(NotesOf(notes)));
    State.Session_state = 0;
    ListenerWatchBegin();
    ListenerWatchEnd();
    enum class Road { kHandedOverAtOnce, kSettled, kWithinThePause };
    for (const Road road : {Road::kHandedOverAtOnce, Road::kSettled, Road::kWithinThePause}) {
      SCOPED_TRACE(road == Road::kHandedOverAtOnce
                       ? "handed over at once"
                       : (road == Road::kSettled ? "settled" : "within the pause"));
      UniqueFd server = zqtest::ConnectFrom("127.0.0.5", 1743);
      ASSERT_TRUE(server.valid());
      PollWatchingListener(nullptr, 0, 0);
      sockaddr_in peer{};
      UniqueFd held;
      if (road == Road::kHandedOverAtOnce) {
        // Every name asked before the first look-up's limit.
        EXPECT_TRUE(zqtest::WaitUntil(
            [&] {
              return std::all_of(names.begin(), names.end(),
                                 [&](const std::string& n) { return dns.LookUps(n) == 1; });
            },
            static_cast<double>(kLookupLimitMs) / 1000 / 2));
        EXPECT_TRUE(LookupInProgress());
        EXPECT_EQ(TakeHeldConnection(&peer), -1);
        std::vector<UniqueFd> unjudged = TakeUnjudgedConnections();
        ASSERT_EQ(unjudged.size(), 1u);
        EXPECT_TRUE(LookupInProgress());
        socklen_t length = sizeof peer;
        ASSERT_EQ(getpeername(unjudged.front().get(), reinterpret_cast<sockaddr*>(&peer), &length), 0);
        EXPECT_EQ(peer.sin_addr.s_addr, Peer("127.0.0.5").sin_addr.s_addr);
        continue;
      }
      if (road == Road::kSettled) {
        // (Its look-ups are those begun after it: the ones on their way now
        // were begun for the connection before, and run out their limit
        // first; then the names' last addresses stand.)
        const auto start = Clock::now();
        ListenerWatchSettle();
        EXPECT_LT(SecondsSince(start), static_cast<double>(kLookupLimitMs) / 1000 + 1.0);
        for (const std::string& n : names) EXPECT_EQ(dns.LookUps(n), 1u) << n;
      } else {
        // The names were left unanswered within their pause: none is asked.
        for (const std::string& n : names) EXPECT_EQ(dns.LookUps(n), 1u) << n;
      }
      held.reset(TakeHeldConnection(&peer));
      ASSERT_TRUE(held.valid());
      EXPECT_EQ(peer.sin_addr.s_addr, Peer("127.0.0.5").sin_addr.s_addr);
    }
  }
}

// The connection held for the next conversation stays judged while it is
// held, with no stranger and no other connection to make the name be asked:
// the name that gives its address is asked again a second after each
// answer, one look-up at a time, and the first answer that no longer gives
// its address (moved, no such name, no address) refuses it before it could
// be handed out. While the answers still give it, it is handed out on an
// answer less than a second old; an answer a second old or more hands
// nothing out and begins no look-up (a hand-over waits on no answer): the
// connection goes with those that wait for answers, or, left here, waits for
// a look-up begun from then on, whose answer admits it again. (Judged again
// only when another connection's look-up happened to end, it stayed
// admitted by the answer of its own, and a successor greeted the old
// address of a server that had moved.)
TEST_F(ListenerHeldConnection, TheConnectionHeldStaysJudgedWhileItIsHeld) {
  enum class Then { kMoved, kNoSuchName, kNoAddress, kStays, kStaysAnswerAged };
  struct Case {
    const char* what;
    const char* name;  // of a length of its own: master.ini changes its size with each
    Then then;
  };
  const Case cases[] = {
      {"moved", "zq-held-moved.example", Then::kMoved},
      {"no such name", "zq-held-gone-away.example", Then::kNoSuchName},
      {"no address", "zq-held-without-address.example", Then::kNoAddress},
      {"unchanged", "zq-held-unchanged-answer.example", Then::kStays},
      {"unchanged, the answer a second old", "zq-held-unchanged-aged-answer.example", Then::kStaysAnswerAged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<zqtest::SilentNameServers> answering = ServerAnsweredBy(c.name);
    ASSERT_NE(answering, nullptr);
    zqtest::SilentNameServers& dns = *answering;
    zqtest::LogCapture log(4);
    ListenerWatchBegin();
    ListenerWatchEnd();
    UniqueFd server = zqtest::ConnectFrom("127.0.0.5", 1743);
    ASSERT_TRUE(server.valid());
    ASSERT_TRUE(WaitWatching([&] { return log.Count("holding the connection of 127.0.0.5") == 1; }))
        << log.Messages();
    const auto held_at = Clock::now();
    ASSERT_EQ(dns.LookUps(c.name), 1u);
    sockaddr_in peer{};
    switch (c.then) {
      case Then::kMoved:
      case Then::kNoSuchName:
      case Then::kNoAddress: {
        if (c.then == Then::kMoved) dns.SetAnswer(c.name, "127.0.0.6", 0);
        if (c.then == Then::kNoSuchName) dns.SetNoSuchName(c.name, 0);
        if (c.then == Then::kNoAddress) dns.SetNoAddress(c.name, 0);
        // (Refused by that answer: its refusal is logged once a minute.)
        EXPECT_TRUE(WaitWatching([&] { return !zqtest::StillOpen(server.get()); }, 10)) << log.Messages();
        EXPECT_TRUE(zqtest::ClosedByPeer(server.get()));
        EXPECT_EQ(dns.LookUps(c.name), 2u) << log.Messages();
        EXPECT_EQ(TakeHeldConnection(&peer), -1);
        EXPECT_TRUE(TakeUnjudgedConnections().empty());
        break;
      }
      case Then::kStays: {
        // Asked twice more, each a second after the answer before.
        ASSERT_TRUE(WaitWatching([&] { return dns.LookUps(c.name) == 3 && !LookupInProgress(); }, 10))
            << log.Messages();
        EXPECT_GE(SecondsSince(held_at), 1.9);
        EXPECT_EQ(dns.MostOnTheirWay(c.name), 1u);
        UniqueFd held(TakeHeldConnection(&peer));
        EXPECT_TRUE(held.valid()) << log.Messages();
        EXPECT_EQ(peer.sin_addr.s_addr, Peer("127.0.0.5").sin_addr.s_addr);
        break;
      }
      case Then::kStaysAnswerAged: {
        // No wait runs for a second: the answer ages, and no look-up begins.
        std::this_thread::sleep_for(std::chrono::milliseconds(kNameAskedOnceInMs + 100));
        EXPECT_EQ(TakeHeldConnection(&peer), -1) << log.Messages();
        EXPECT_FALSE(LookupInProgress());
        EXPECT_EQ(dns.LookUps(c.name), 1u);
        std::vector<UniqueFd> unjudged = TakeUnjudgedConnections();
        ASSERT_EQ(unjudged.size(), 1u) << log.Messages();
        socklen_t length = sizeof peer;
        ASSERT_EQ(getpeername(unjudged.front().get(), reinterpret_cast<sockaddr*>(&peer), &length), 0);
        EXPECT_EQ(peer.sin_addr.s_addr, Peer("127.0.0.5").sin_addr.s_addr);
        unjudged.clear();
        server.reset();
        // Left here, the server's next connection waits for a look-up begun
        // after the answer aged, and is held on its answer.
        server = zqtest::ConnectFrom("127.0.0.5", 1743);
        ASSERT_TRUE(server.valid());
        ASSERT_TRUE(WaitWatching([&] { return log.Count("holding the connection of 127.0.0.5") == 2; }))
            << log.Messages();
        std::this_thread::sleep_for(std::chrono::milliseconds(kNameAskedOnceInMs + 100));
        EXPECT_EQ(TakeHeldConnection(&peer), -1) << log.Messages();
        ASSERT_TRUE(WaitWatching([&] { return log.Count("holding the connection of 127.0.0.5") == 3; }))
            << log.Messages();
        EXPECT_EQ(dns.LookUps(c.name), 3u) << log.Messages();
        UniqueFd held(TakeHeldConnection(&peer));
        EXPECT_TRUE(held.valid()) << log.Messages();
        EXPECT_TRUE(zqtest::StillOpen(server.get()));
        break;
      }
    }
  }
}

// What admits the connection held without a look-up, the last address of a
// name whose look-up went unanswered (a predecessor's note), admits it only
// while that stands: once the name's pause ends, the name is asked, and its
// answer judges the connection (a name moved refuses it; the same address
// keeps it held; no answer again starts a new pause, in which it stands
// again). Until the pause ends the name is not asked. And a connection that
// came before such an unanswered look-up began is judged by its last
// addresses only within that pause too: past it, it waits for a look-up.
TEST_F(ListenerHeldConnection, WhatStandsWithoutALookUpAdmitsOnlyWhileItStands) {
  enum class Then { kMoved, kSameAddress, kUnansweredAgain };
  struct Case {
    const char* what;
    const char* name;
    Then then;
  };
  const Case cases[] = {
      {"moved", "zq-stood-then-moved.example", Then::kMoved},
      {"the same address", "zq-stood-then-same.example", Then::kSameAddress},
      {"unanswered again", "zq-stood-then-silent.example", Then::kUnansweredAgain},
  };
  constexpr int64_t kLeftOfThePauseMs = 1500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zqtest::SilentNameServers dns({"127.0.0.53"});
    ASSERT_TRUE(dns.ok());
    if (c.then == Then::kMoved) dns.SetAnswer(c.name, "127.0.0.6", 0);
    if (c.then == Then::kSameAddress) dns.SetAnswer(c.name, "127.0.0.5", 0);
    ServerByName(c.name);
    zqtest::LogCapture log(4);
    const auto loaded = Clock::now();
    ASSERT_TRUE(Load(NotesOf({Note(
        c.name, {"127.0.0.5"}, static_cast<uint32_t>(kUnansweredNamePauseMs - kLeftOfThePauseMs), true)})));
    ListenerWatchBegin();
    ListenerWatchEnd();
    UniqueFd server = zqtest::ConnectFrom("127.0.0.5", 1743);
    ASSERT_TRUE(server.valid());
    ASSERT_TRUE(WaitWatching([&] { return log.Count("holding the connection of 127.0.0.5") == 1; }))
        << log.Messages();
    EXPECT_EQ(dns.LookUps(c.name), 0u) << "asked within the pause";
    // The name is asked once the pause has ended, not before.
    ASSERT_TRUE(WaitWatching([&] { return dns.LookUps(c.name) == 1; }, 10)) << log.Messages();
    EXPECT_GE(SecondsSince(loaded), static_cast<double>(kLeftOfThePauseMs) / 1000 - 0.05);
    sockaddr_in peer{};
    if (c.then == Then::kMoved) {
      EXPECT_TRUE(WaitWatching([&] { return !zqtest::StillOpen(server.get()); }, 10)) << log.Messages();
      EXPECT_TRUE(zqtest::ClosedByPeer(server.get()));
      EXPECT_EQ(log.Count("Refused a connection from 127.0.0.5: not a configured server"), 1)
          << log.Messages();
      EXPECT_EQ(TakeHeldConnection(&peer), -1);
      EXPECT_TRUE(TakeUnjudgedConnections().empty());
    } else {
      ASSERT_TRUE(WaitWatching([&] { return !LookupInProgress(); }, 10)) << log.Messages();
      EXPECT_EQ(log.Count("Refused a connection"), 0) << log.Messages();
      UniqueFd held(TakeHeldConnection(&peer));
      EXPECT_TRUE(held.valid()) << log.Messages();
      EXPECT_EQ(peer.sin_addr.s_addr, Peer("127.0.0.5").sin_addr.s_addr);
    }
    EXPECT_EQ(dns.LookUps(c.name), 1u) << log.Messages();
  }

  // A connection that came before an unanswered look-up began, judged
  // within that look-up's pause and past it.
  const std::string within = "zq-unanswered-after-it-came.example";
  const std::string past = "zq-unanswered-after-it-came-long-ago.example";
  WriteIni("", "[Server Information]\nServer1=" + within + "\nServer2=" + past + "\n");
  const std::vector<ConfiguredServerEntry> servers = ConfiguredServerEntries();
  ASSERT_EQ(servers.size(), 2u);
  ASSERT_TRUE(Load(NotesOf(
      {Note(within.c_str(), {"127.0.0.7"}, 5000, true),
       Note(past.c_str(), {"127.0.0.8"}, static_cast<uint32_t>(kUnansweredNamePauseMs + 500), true)})));
  const int64_t came = ProtoNowMs() - kUnansweredNamePauseMs - 1000;
  EXPECT_EQ(JudgeServerPeer({servers[0]}, Peer("127.0.0.7").sin_addr.s_addr, came, false).verdict,
            ServerVerdict::kAdmitted);
  EXPECT_EQ(JudgeServerPeer({servers[0]}, Peer("127.0.0.9").sin_addr.s_addr, came, false).verdict,
            ServerVerdict::kRefused);
  EXPECT_EQ(JudgeServerPeer({servers[1]}, Peer("127.0.0.8").sin_addr.s_addr, came, false).verdict,
            ServerVerdict::kWaiting);
}

}  // namespace
