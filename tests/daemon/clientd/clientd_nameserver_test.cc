// zq-test-nsrun
// A stand-alone zqclientd on a host whose name servers have stopped
// answering (one, or two, silent name servers in a private resolv.conf, the
// host's own name and the server's addresses known to no hosts file): the
// server's conversations, held back to back and each ended by the
// Disconnect, open within the usual pause, every hand-over is taken (the
// connection held for the server is never closed), a stranger's connection
// is closed within moments throughout, and no name server is asked at all; a
// queued backup, whose report names the server and the client, still works
// and costs the next conversation nothing.
//
// With the server given by name (Server1 a name that the hosts file answers
// for until the name server is "silenced"): every successor serves the
// server while the name server is silent, and the server is let in at once
// when it answers again; strangers during a conversation cost it no
// look-up at all.
//
// With the server given by name and its name server slow (1.5 seconds) to
// give its new address: the server's connection during the look-up that a
// stranger began waits for the next look-up, begun after it came, and is
// let in on its first try; strangers and a flood during that look-up are
// refused by the answers, the flood held to a bound meanwhile.
//
// With the server given by one name or several, all answered until the name
// server falls silent during a conversation: the server's next connection,
// as soon as the Disconnect is answered, is let in on its first try after
// the pause and a moment, whatever the number of names; the look-ups that
// judge it begin when it is taken, all at once, and the hand-over waits for
// its own name's alone.
//
// With the server given by name and the name moved before the pause after
// the Disconnect, or in it (after a stranger's look-up, or after the hold),
// the connection from the old address is refused before the successor could
// greet it, and the server at its new address is served at once; moved
// after the pause, the server at its new address is let in on its first
// try. (The moments of such a move are the tables of
// clientd_name_moments_test.cc and, after the hold, of
// clientd_name_moments_held_test.cc; those of a silent name's pause, of
// clientd_name_moments_silent_test.cc.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/namelookup.h"
#include "tests/daemon/clientd/clientd_support.h"
#include "tests/daemon/clientd/name_moves_support.h"
#include "tests/support/accept_queue.h"
#include "tests/support/connections.h"
#include "tests/support/silent_resolver.h"
#include "tests/support/wait.h"

namespace zqtest {
namespace {

// A bound on what a look-up of the daemon may cost a conversation or a
// stranger's connection here: far above a successor's start on a loaded
// machine, below the 10 seconds that one look-up left to the resolver's own
// time-out (5 seconds per server and attempt, 2 attempts) costs.
constexpr double kBelowAResolverTimeOut = 9.0;

// Connections from 127.0.0.2 (no configured server) to the control port,
// one after the other in a thread of its own until the object goes; keeps
// the longest time the daemon left one open (kProbeLimit seconds for one
// still open then).
class StrangerProbe {
 public:
  static constexpr double kProbeLimit = 15.0;
  explicit StrangerProbe(int port) : port_(port) {
    thread_ = std::thread([this] {
      while (!stop_) {
        const double held = SecondsUntilClosed("127.0.0.2", port_, kProbeLimit);
        longest_ = std::max(longest_.load(), held < 0 ? kProbeLimit : held);
        ++probes_;
      }
    });
  }
  ~StrangerProbe() {
    stop_ = true;
    thread_.join();
  }
  StrangerProbe(const StrangerProbe&) = delete;
  StrangerProbe& operator=(const StrangerProbe&) = delete;
  double longest() const { return longest_; }
  long probes() const { return probes_; }

 private:
  int port_;
  std::atomic<bool> stop_{false};
  std::atomic<double> longest_{0};
  std::atomic<long> probes_{0};
  std::thread thread_;
};

// The host name of this UTS namespace (testing/nsrun's own) for the life
// of the object.
class HostName {
 public:
  explicit HostName(const std::string& name) {
    char old[256] = "";
    gethostname(old, sizeof old - 1);
    old_ = old;
    if (sethostname(name.c_str(), name.size()) != 0) ADD_FAILURE() << "sethostname: " << strerror(errno);
  }
  ~HostName() { sethostname(old_.c_str(), old_.size()); }
  HostName(const HostName&) = delete;
  HostName& operator=(const HostName&) = delete;

 private:
  std::string old_;
};

// The server (zqflood converse, on its own host) holds `count` conversations
// back to back, each a version request ended by the Disconnect, each waited
// for up to `limit` seconds; the seconds each took to open, from its first
// connect (every conversation must be served).
std::vector<double> Converse(Clientd& d, const TempDir& work, int count, const std::string& what, int limit) {
  Child server({"/usr/bin/nsenter", std::string("--net=") + ServerNetns(), "/usr/bin/python3",
                std::string(ZQ_SOURCE_DIR) + "/testing/flood/zqflood", "converse", "--host", kClientAddress,
                "--port", std::to_string(d.port()), "--count", std::to_string(count), "--disconnect",
                "--limit", std::to_string(limit), "--time-divisor", std::to_string(d.peer_time_divisor())},
               work.file(what));
  EXPECT_EQ(server.Wait(std::max(kChildSeconds, count * (limit + 30.0))), 0)
      << server.Out() << server.Err() << d.Log();
  const std::string out = server.Out();
  static const std::regex kOpen("open ([0-9]+) ([0-9.]+)");
  std::vector<double> opened;
  for (std::sregex_iterator it(out.begin(), out.end(), kOpen), end; it != end; ++it)
    opened.push_back(std::stod((*it)[2].str()));
  EXPECT_EQ(opened.size(), static_cast<size_t>(count)) << out;
  return opened;
}

// Conversations as Converse holds them, while a stranger probes the port;
// each must open within `open_limit` seconds of its first connect, and the
// stranger's connections must be closed soon.
void ConversationsOpenInTime(Clientd& d, const TempDir& work, int count, const std::string& what,
                             double open_limit) {
  SCOPED_TRACE(what);
  StrangerProbe stranger(d.port());
  const std::vector<double> opened = Converse(d, work, count, what, 30);
  for (size_t k = 0; k < opened.size(); ++k) EXPECT_LT(opened[k], open_limit) << "conversation " << k + 1;
  // The one moment the port is watched by nobody is a successor's exec up
  // to its greeting: milliseconds in a release build, a little more under
  // the sanitizers and seconds on a loaded machine. A resolver that holds up
  // the start keeps strangers waiting for 10 or 20 seconds.
  EXPECT_GT(stranger.probes(), 0);
  EXPECT_LT(stranger.longest(), kBelowAResolverTimeOut) << "a stranger's connection was left open";
}

TEST(ClientdSilentNameServer, CostsNoConversationAndCutsNoHandOver) {
  ZQ_CLIENTD_TEST_TIMING();
  struct Case {
    const char* what;
    std::vector<std::string> servers;
  };
  const Case cases[] = {
      {"one silent name server", {"127.0.0.53"}},
      {"two silent name servers", {"127.0.0.53", "127.0.0.54"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SilentNameServers dns(c.servers);
    ASSERT_TRUE(dns.ok());
    HostName host("zq-silent-client.invalid");
    ClientdOptions o;
    o.server_host = true;  // 192.0.2.2, named by no hosts file
    o.log_level = 3;
    Clientd d(o);
    TempDir work("nameserver");
    ASSERT_NO_FATAL_FAILURE(MakeBackupSource(work, 2000));
    // (A start that asks the silent servers takes 10 or 20 seconds a
    // look-up before it listens.)
    ASSERT_TRUE(d.StartStandalone({}, 90));
    // The pause after the Disconnect is 2 seconds (a twentieth of that at
    // the test's time divisor); the resolver alone would add 10 or 20.
    constexpr double kOpenLimit = kBelowAResolverTimeOut;
    constexpr int kConversations = 4;
    ConversationsOpenInTime(d, work, kConversations, "conversations", kOpenLimit);
    std::string log = d.Log();
    EXPECT_EQ(Count(log, "takes nothing over"), 0u) << log;
    EXPECT_EQ(Count(log, "held for the next conversation (the server tries again)"), 0u) << log;
    // The server connects again during the Disconnect pause: its connection
    // is held and handed over (on a loaded machine it may come a little
    // later, to the successor itself).
    EXPECT_GE(Count(log, "the next conversation begins with the connection the predecessor held"), 1u) << log;
    EXPECT_EQ(dns.queries(), 0) << "a name server was asked for names no conversation needs";

    Child road(d.PeerArgv(BackupRoad(d, work, "7")), work.file("road.out"));
    EXPECT_EQ(road.Wait(), 0) << road.Out() << road.Err() << d.Log();
    EXPECT_NE(road.Out().find("= disconnect: Functions Complete"), std::string::npos) << road.Out();
    std::string listing;
    EXPECT_EQ(RunShell("tar -tf " + work.file("store.tar"), &listing), 0);
    EXPECT_NE(listing.find("src/numbers"), std::string::npos) << listing;
    // The job's report asked for the names of the server and the client:
    // the silent servers were asked, and did not hold the job up.
    EXPECT_GT(dns.queries(), 0);

    ConversationsOpenInTime(d, work, 2, "after the backup", kOpenLimit);
    log = d.Log();
    EXPECT_EQ(Count(log, "takes nothing over"), 0u) << log;
  }
}

// The server given by name, answered for at first, then its name server
// silent: every successor serves the server at once (its last addresses go
// with each hand-over, and with them the time of the last look-up, so that
// the name is asked once a second at most, whichever daemon asks, and no
// conversation waits for a look-up); once the name server answers again,
// the server is let in at once.
TEST(ClientdSilentNameServer, ServerGivenByNameIsServedAcrossHandOvers) {
  ZQ_CLIENTD_TEST_TIMING();
  constexpr char kName[] = "zq-named-server";
  const std::string answered = std::string(kServerAddress) + "\t" + kName + "\n";
  SilentNameServers dns({"127.0.0.53"});
  ASSERT_TRUE(dns.ok());
  ASSERT_TRUE(dns.SetHosts(answered));
  ClientdOptions o;
  o.server_host = true;
  o.server = kName;
  o.log_level = 4;  // the lines that begin the look-ups
  Clientd d(o);
  TempDir work("names");
  ASSERT_TRUE(d.StartStandalone({}, 90));
  for (double open : Converse(d, work, 1, "answered", 25)) EXPECT_LT(open, kBelowAResolverTimeOut);

  // Silent: the look-ups go unanswered (the resolver's own time-out would
  // cost a conversation 10 seconds), and the conversations do not wait for
  // them.
  ASSERT_TRUE(dns.SetHosts(""));
  const long asked = dns.queries();
  const std::vector<double> silent = Converse(d, work, 3, "silent", 25);
  for (size_t k = 0; k < silent.size(); ++k)
    EXPECT_LT(silent[k], kBelowAResolverTimeOut) << "conversation " << k + 1;
  std::string log = d.Log();
  EXPECT_GT(dns.queries(), asked);
  ExpectASecondBetweenLookUps(log, "Server1");
  EXPECT_GE(Count(log, "took over the notes of the server names from the predecessor"), 3u) << log;
  EXPECT_EQ(Count(log, "takes nothing over"), 0u) << log;

  // The name server answers again.
  ASSERT_TRUE(dns.SetHosts(answered));
  const std::vector<double> again = Converse(d, work, 2, "answering again", 25);
  for (size_t k = 0; k < again.size(); ++k)
    EXPECT_LT(again[k], kBelowAResolverTimeOut) << "conversation " << k + 1;
  log = d.Log();
  ExpectASecondBetweenLookUps(log, "Server1");
}

// During a conversation, with the server given by name and its name server
// silent, strangers' connections are closed by the addresses that stand (what
// arrives during a conversation is closed whatever it is), over two seconds
// and more (the name's answer is due again a second after the opening's), and
// they make the daemon ask for nothing: the conversation, which goes on
// meanwhile, answers the server's request at once, and no look-up is begun.
TEST(ClientdSilentNameServer, StrangersDuringAConversationCostNoLookUp) {
  ZQ_CLIENTD_TEST_TIMING();
  constexpr char kName[] = "zq-named-server";
  SilentNameServers dns({"127.0.0.53"});
  ASSERT_TRUE(dns.ok());
  ASSERT_TRUE(dns.SetHosts(std::string(kServerAddress) + "\t" + kName + "\n"));
  ClientdOptions o;
  o.server_host = true;
  o.server = kName;
  o.log_level = 3;
  o.peer_time_divisor = 2;  // the peer waits 30 seconds for an answer
  Clientd d(o);
  TempDir work("strangers");
  ASSERT_TRUE(d.StartStandalone({}, 90));
  const std::string open = work.file("open"), go = work.file("go"), answered = work.file("answered");
  std::unique_ptr<Child> peer = d.StartPeer(
      {"request 62", Handshake(open, go), "request 62", Handshake(answered, answered), "disconnect"});
  ASSERT_TRUE(WaitUntil([&] { return PathExists(open); })) << peer->Out() << peer->Err() << d.Log();

  // The name server falls silent; strangers come, each closed before the
  // next.
  ASSERT_TRUE(dns.SetHosts(""));
  const long queries = dns.queries();
  std::vector<UniqueFd> strangers;
  for (int i = 0; i < 20; ++i) {
    strangers.push_back(ConnectedFrom(i % 2 == 0 ? "127.0.0.2" : "127.0.0.3", d.port()));
    ASSERT_TRUE(strangers.back().valid());
    EXPECT_TRUE(ClosedByPeer(strangers.back().get())) << "a stranger's connection stays open\n" << d.Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
  }
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(WriteFile(go, ""));
  // The answer as the peer prints it on arrival (not the peer's next step,
  // whose program a busy machine may be slow to start).
  ASSERT_TRUE(WaitUntil([&] { return Count(peer->Out(), "76='9.1.0-2.20161130_2144'") >= 2; }))
      << peer->Out() << peer->Err() << d.Log();
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err() << d.Log();
  EXPECT_EQ(Count(peer->Out(), "76='9.1.0-2.20161130_2144'"), 2u) << peer->Out();
  // Far below the look-up's limit; a second for the answer and its report
  // on a loaded machine.
  EXPECT_LT(waited, static_cast<double>(kLookupLimitMs) / 1000 + 1.0) << d.Log();
  printf("the server's request answered %.3f s after it was sent\n", waited);
  EXPECT_EQ(dns.queries(), queries) << d.Log();
  EXPECT_EQ(dns.LookUps(kName), 0u) << d.Log();
}

// The most connections from addresses that begin with `prefix` that waited
// for answers at one time in one daemon, as its log tells its decisions:
// one waits from its "waits for the answers" line until the line that
// refuses it (each address of the prefix connects once, so its refusal is
// logged); each daemon's log (from its "started on" line) counts anew, as a
// successor judges what it takes over again.
size_t MostWaitingAtOnce(const std::string& log, const std::string& prefix) {
  const std::string waits = "the connection of " + prefix, refused = "Refused a connection from " + prefix;
  std::set<std::string> waiting;
  size_t most = 0;
  const auto address = [&](size_t at, size_t skip) {
    const size_t from = at + skip - prefix.size();
    return log.substr(from, log.find_first_of(" :", from) - from);
  };
  for (size_t at = 0; at < log.size();) {
    const size_t end = std::min(log.find('\n', at), log.size());
    const std::string_view line(log.data() + at, end - at);
    size_t found = std::string_view::npos;
    if (line.find("]: started on ") != std::string_view::npos) {
      waiting.clear();
    } else if ((found = line.find(waits)) != std::string_view::npos &&
               line.find(" waits for the answers") != std::string_view::npos) {
      waiting.insert(address(at + found, waits.size()));
      most = std::max(most, waiting.size());
    } else if ((found = line.find(refused)) != std::string_view::npos) {
      waiting.erase(address(at + found, refused.size()));
    }
    at = end + 1;
  }
  return most;
}

// The server given by name, last answered with its address, moves to
// another (192.0.2.3, on the same host) while its name server takes 1.5
// seconds to answer. In the pause after the Disconnect a stranger's
// connection begins the look-up; the server's connection from its new
// address comes during it, and after it a second stranger's and a flood from
// many addresses. The server's connection waits for a look-up begun after
// it came (that one began before it), in the predecessor or, past the
// hand-over, in the successor, and its conversation begins with it: the
// first try is let in. The strangers are refused by the answers, and the
// flood held to a bound meanwhile (counted by the daemon's decisions, as
// its log tells them: a connection still in the listener's queue, or one
// refused but not yet closed, is none that it holds).
TEST(ClientdSlowNameServer, ServerWhoseAddressChangedIsLetInOnItsFirstTry) {
  ZQ_CLIENTD_TEST_TIMING();
  constexpr const char* kName = kMovingName;
  constexpr int kDelayMs = 1500;
  SilentNameServers dns({"127.0.0.53"});
  ASSERT_TRUE(dns.ok());
  dns.SetAnswer(kName, kServerAddress, 0);
  // A pause of a second after the Disconnect, for the stranger to come in.
  Clientd d(MovingServerOptions(2));
  TempDir work("moving");
  ASSERT_TRUE(d.StartStandalone({}, 90));
  const std::string open = work.file("open"), go = work.file("go");
  std::unique_ptr<Child> peer = d.StartPeer({"request 62", Handshake(open, go), "disconnect"});
  ASSERT_TRUE(WaitUntil([&] { return PathExists(open); })) << peer->Out() << peer->Err() << d.Log();

  // The name moves and its name server slows down; the look-up of the
  // conversation's opening is more than a second old (a name is asked again
  // a second after its answer at the earliest).
  dns.SetAnswer(kName, kNewAddress, kDelayMs);
  const size_t asked = dns.LookUps(kName);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const size_t disconnects = Count(d.Log(), "DISCONNECT_function");
  ASSERT_TRUE(WriteFile(go, ""));
  ASSERT_TRUE(d.WaitLogMore("DISCONNECT_function", disconnects)) << d.Log();

  // In the pause: a stranger begins the look-up.
  UniqueFd first = ConnectedFrom("127.0.0.2", d.port());
  ASSERT_TRUE(first.valid());
  ASSERT_TRUE(WaitUntil([&] { return dns.LookUps(kName) > asked; })) << d.Log();
  UniqueFd server = ConnectedFromServerHost(kNewAddress, d.port());
  ASSERT_TRUE(server.valid()) << strerror(errno);
  UniqueFd second = ConnectedFrom("127.0.0.3", d.port());
  ASSERT_TRUE(second.valid());
  // The flood, a few at a time as the daemon takes them off its short queue.
  std::vector<UniqueFd> flood;
  for (int i = 1; i <= 120; ++i) {
    flood.push_back(ConnectedFrom(("127.0.1." + std::to_string(i)).c_str(), d.port()));
    ASSERT_TRUE(flood.back().valid());
    if (i % 4 == 0) {
      EXPECT_TRUE(WaitUntil([&] { return AcceptQueueLength(d.port()) == 0; })) << d.Log();
    }
  }

  // The server's connection: its conversation begins with it.
  pollfd p{server.get(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, kGenerousMs), 1) << d.Log();
  char connect_ack[64];
  EXPECT_GT(recv(server.get(), connect_ack, sizeof connect_ack, 0), 0)
      << "the server's connection was closed, not answered\n"
      << d.Log();

  EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err() << d.Log();
  const std::string log = d.Log();
  EXPECT_EQ(Count(log, std::string("Refused a connection from ") + kNewAddress), 0u) << log;
  // It came during the stranger's look-up, and waited for one begun after
  // it came, which admitted it.
  size_t pause = log.find("DISCONNECT_function");
  for (size_t n = 0; n < disconnects && pause != std::string::npos; ++n)
    pause = log.find("DISCONNECT_function", pause + 1);
  ASSERT_NE(pause, std::string::npos) << log;
  const std::string lookups = std::string("configured server Server1=") + kName;
  const size_t waits =
      log.find(std::string("the connection of ") + kNewAddress + " waits for the answers", pause);
  ASSERT_NE(waits, std::string::npos) << "the server's connection did not come during the look-up\n" << log;
  const size_t begun = log.find("asking the resolver for Server1", waits);
  ASSERT_NE(begun, std::string::npos) << log;
  const size_t answer = log.find(lookups + " looked up in", begun);
  ASSERT_NE(answer, std::string::npos) << log;
  const std::string line = log.substr(answer, log.find('\n', answer) - answer);
  EXPECT_EQ(line.substr(line.rfind(": ")), std::string(": ") + kNewAddress) << line;
  ExpectASecondBetweenLookUps(log, "Server1");
  // The strangers and the flood: refused by the answers.
  EXPECT_TRUE(ClosedByPeer(first.get()));
  EXPECT_TRUE(ClosedByPeer(second.get()));
  EXPECT_GE(Count(log, "Refused a connection from 127.0.0.3: not a configured server"), 1u) << log;
  for (size_t i = 0; i < flood.size(); ++i) EXPECT_TRUE(ClosedByPeer(flood[i].get())) << "flood " << i + 1;
  const size_t most = MostWaitingAtOnce(d.Log(), "127.0.1.");
  EXPECT_LE(most, 64u) << "flood connections waiting for answers at one time\n" << log;
  EXPECT_GT(most, 0u) << log;
  printf("flood connections waiting for answers at one time: %zu at most\n", most);
}

// The seconds from the first connection from `source` (an address of the
// server's host) until the daemon greets one; a connection it closes
// unanswered is made again half a second later, as the server tries again.
// -1 when none is greeted within the seconds.
double SecondsUntilGreeted(const char* source, int port, double limit) {
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  while (elapsed() < limit) {
    UniqueFd fd = ConnectedFromServerHost(source, port);
    if (fd && GreetedOrClosed(fd.get(), limit - elapsed()) > 0) return elapsed();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return -1;
}

// The first line at or after `from` that tells of a look-up of the
// configured server (key, name) that went unanswered: no answer within the
// limit, or the resolver's own time-out; npos when there is none.
size_t UnansweredLine(const std::string& log, const std::string& key, const std::string& name, size_t from) {
  const std::string server = "configured server " + key + "=" + name;
  return std::min(log.find(server + ": no answer from the resolver", from),
                  log.find(server + " does not resolve now", from));
}

// Lets the conversation that waits for the file `go` end, more than a
// second after its opening's look-ups (a name is asked again a second after
// its answer at the earliest), and makes
// the server's next connection, from `source`, as soon as its Disconnect is
// answered: what became of that first try (GreetedOrClosed) in *got, and
// the seconds from the connect until then (-1 when the conversation did not
// end).
double FirstTryAfterThePause(Clientd& d, const std::string& go, const char* source, ssize_t* got) {
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const size_t disconnects = Count(d.Log(), "DISCONNECT_function");
  if (!WriteFile(go, "") || !d.WaitLogMore("DISCONNECT_function", disconnects)) {
    ADD_FAILURE() << "the conversation did not end\n" << d.Log();
    return -1;
  }
  const auto start = std::chrono::steady_clock::now();
  UniqueFd server = ConnectedFromServerHost(source, d.port());
  EXPECT_TRUE(server.valid()) << strerror(errno);
  *got = server ? GreetedOrClosed(server.get(), 60) : -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The server given by `count` names (Server1 its own, the others names of
// other addresses), all answered while a conversation opens; the name
// server falls silent during the conversation, and the server connects for
// its next conversation as soon as its Disconnect is answered, more than a
// second after the names were last answered. The look-ups that judge that
// connection begin when it is taken, all at once, and run out their limit
// with the 2-second pause (the hand-over waits for its own name's, no
// longer, and ends the others that are still on their way): the successor
// is answered at once, with the notes of the names, and the server is let
// in on its first try (the last addresses stand), within the pause and a
// moment whatever the number of names. (Judged only at the hand-over, a name after
// another, one name cost 2 seconds more, and three cost the successor its predecessor's answer, the notes
// with it, and so every connection of the server while the name server stayed silent.)
class ClientdSilentNames : public testing::TestWithParam<int> {};

TEST_P(ClientdSilentNames, TheServerIsLetInAfterThePauseWhateverTheNames) {
  ZQ_CLIENTD_TEST_TIMING();
  const int count = GetParam();
  SilentNameServers dns({"127.0.0.53"});
  ASSERT_TRUE(dns.ok());
  std::string section = "[Server Information]\n";
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i) {
    names.push_back("zq-server-" + std::to_string(i) + ".example");
    section += "Server" + std::to_string(i) + "=" + names.back() + "\n";
    dns.SetAnswer(names.back(), i == 1 ? kServerAddress : "192.0.2." + std::to_string(100 + i), 0);
  }
  ClientdOptions o;
  o.server_host = true;
  o.configured_server = false;
  o.extra_sections = section;
  o.log_level = 4;
  o.time_divisor = 1;  // the pause of 2 seconds, and the successor's wait for its answer
  Clientd d(o);
  TempDir work("silentnames");
  ASSERT_TRUE(d.StartStandalone({}, 90));
  const std::string open = work.file("open"), go = work.file("go");
  std::unique_ptr<Child> peer = d.StartPeer({"request 62", Handshake(open, go), "disconnect"});
  ASSERT_TRUE(WaitUntil([&] { return PathExists(open); })) << peer->Out() << peer->Err() << d.Log();
  // (Every name answered for the opening, the first of which let it open:
  // a second after the last answer, the hold asks for every name.)
  ASSERT_TRUE(WaitUntil([&] {
    const std::string log = d.Log();
    for (int i = 1; i <= count; ++i)
      if (log.find("configured server Server" + std::to_string(i) + "=" + names[i - 1] + " looked up in") ==
          std::string::npos)
        return false;
    return true;
  })) << d.Log();
  for (const std::string& name : names) dns.Silence(name);
  ssize_t got = -1;
  const double served = FirstTryAfterThePause(d, go, kServerAddress, &got);
  const char* fate = got == 0 ? "closed" : "still waiting";
  if (got > 0) fate = "served";
  printf("%d silent name(s): the server's first try %s %.3f s after its Disconnect was answered\n", count,
         fate, served);
  EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err() << d.Log();
  // (The predecessor's line of the hand-over may come after the greeting.)
  WaitUntil([&] { return Count(d.Log(), "took over with the server's connection") > 0; });
  const std::string log = d.Log();
  EXPECT_GT(got, 0) << "the server's first try (0: closed; -1: left waiting)\n" << log;
  EXPECT_LT(served, kBelowAResolverTimeOut) << log;
  EXPECT_EQ(Count(log, "nothing taken over"), 0u) << log;
  EXPECT_EQ(Count(log, "took over the notes of the server names from the predecessor"), 1u) << log;
  EXPECT_EQ(Count(log, "the next conversation begins with the connection the predecessor held"), 1u) << log;

  // Every name was asked when the connection was taken, all at once: each
  // name's look-up began before any of them had ended (one after another,
  // each would begin only once the one before had gone unanswered, and the
  // third would end 3 limits after the hold), and each ended unanswered, in
  // its limit or with the hand-over (which waits for its own name's alone).
  // The daemon's log tells the order, however busy the machine.
  const std::string taken = std::string("the connection of ") + kServerAddress + " waits for the answers";
  const size_t hold = log.find(taken, log.find("DISCONNECT_function"));
  ASSERT_NE(hold, std::string::npos) << log;
  size_t last_asked = hold, first_ended = std::string::npos;
  for (int i = 1; i <= count; ++i) {
    SCOPED_TRACE(names[i - 1]);
    const std::string key = "Server" + std::to_string(i);
    const size_t asked = log.find("asking the resolver for " + key + "\n", hold);
    ASSERT_NE(asked, std::string::npos) << log;
    last_asked = std::max(last_asked, asked);
    const size_t ended =
        std::min(UnansweredLine(log, key, names[i - 1], asked),
                 log.find("the look-up of " + key + " on its way ends with the hand-over", asked));
    ASSERT_NE(ended, std::string::npos) << log;
    first_ended = std::min(first_ended, ended);
  }
  EXPECT_LT(last_asked, first_ended) << log;
  // And none begun when the successor asked: it was answered at once.
  const size_t asks = log.find("asks for the hand-over", hold);
  ASSERT_NE(asks, std::string::npos) << log;
  const size_t answered = log.find("took over with the server's connection", asks);
  ASSERT_NE(answered, std::string::npos) << log;
  EXPECT_EQ(Count(log.substr(asks, answered - asks), "asking the resolver"), 0u) << log.substr(asks);
}

INSTANTIATE_TEST_SUITE_P(Names, ClientdSilentNames, testing::Values(1, 3, 5),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + (info.param == 1 ? "Name" : "Names");
                         });

// The server given by name, answered with its address; after a
// conversation, while its successor waits for the wait file (so that the
// predecessor watches the port as in the pause after the Disconnect for as
// long as the test takes), the answer changes (the name moves to another
// address of the server's host, 192.0.2.3, or comes to be a name that does
// not exist, or one without an address), and the server's connection for
// the next conversation comes from the old address:
// - the answer changes before that connection comes, and no other look-up
//   comes between: the connection waits for a look-up begun after it came;
// - a stranger's connection makes the daemon ask for the name (master.ini
//   touched, so that its check reads it at once), and the answer changes
//   after that answer, before the connection comes: that answer, which
//   still gives the old address, judges nothing of it, and it waits for the
//   look-up begun a second after that answer;
// - the answer changes after the connection was held, admitted by an
//   answer that still gave the old address, and a stranger's connection
//   comes then: the stranger's look-up, never waited for, judges the
//   connection held again.
// Each time the connection from the old address is refused before the
// successor asks for the hand-over (greeted by the successor, it held the
// server 30 seconds), by the first answer after the change; the name is
// asked once a second at most; and the server at its new address is let in
// at once.
TEST(ClientdNameMoves, TheConnectionHeldFromTheOldAddressIsRefusedBeforeConnect) {
  ZQ_CLIENTD_TEST_TIMING();
  constexpr const char* kName = kMovingName;
  const std::string lookups = std::string("configured server Server1=") + kName;
  const std::string held = std::string("holding the connection of ") + kServerAddress;
  const std::string waits = std::string("the connection of ") + kServerAddress + " waits for the answers";
  const std::string refused =
      std::string("Refused a connection from ") + kServerAddress + ": not a configured server";
  enum class Move { kBeforeTheConnection, kAfterAStrangersLookUp, kAfterTheHold };
  struct Case {
    const char* what;
    Move move;
    Change change;
  };
  const Case cases[] = {
      {"moved, no look-up between", Move::kBeforeTheConnection, Change::kMoved},
      {"moved after a stranger's look-up", Move::kAfterAStrangersLookUp, Change::kMoved},
      {"moved after the hold", Move::kAfterTheHold, Change::kMoved},
      {"no such name after the hold", Move::kAfterTheHold, Change::kNoSuchName},
      {"no address after the hold", Move::kAfterTheHold, Change::kNoAddress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SilentNameServers dns({"127.0.0.53"});
    ASSERT_TRUE(dns.ok());
    dns.SetAnswer(kName, kServerAddress, 0);
    Clientd d(MovingServerOptions(1));
    ASSERT_TRUE(d.StartStandalone({}, 90));
    ASSERT_TRUE(d.ConversationThatHoldsTheSuccessor());
    // The answer of the conversation's opening is more than a second old:
    // the next check asks for the name.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));

    // A stranger's connection: the daemon asks for the name (its answer
    // comes at once).
    UniqueFd stranger;
    const auto stranger_asks = [&] {
      const size_t asked = Count(d.Log(), lookups + " looked up in");
      ASSERT_EQ(utimensat(AT_FDCWD, d.dir().master_ini().c_str(), nullptr, 0), 0) << strerror(errno);
      stranger = ConnectedFrom("127.0.0.2", d.port());
      ASSERT_TRUE(stranger.valid());
      ASSERT_TRUE(d.WaitLogMore(lookups + " looked up in", asked)) << d.Log();
    };
    if (c.move == Move::kAfterAStrangersLookUp) {
      ASSERT_NO_FATAL_FAILURE(stranger_asks());
    }
    if (c.move != Move::kAfterTheHold) ChangeTheAnswer(dns, c.change);
    // The server's connection from its old address.
    // Taken off the queue: it waits for the answers, or (before the move) is
    // held once they have come.
    const std::string taken = c.move == Move::kAfterTheHold ? held : waits;
    const size_t before = Count(d.Log(), taken);
    UniqueFd old = ConnectedFromServerHost(kServerAddress, d.port());
    ASSERT_TRUE(old.valid()) << strerror(errno);
    ASSERT_TRUE(d.WaitLogMore(taken, before)) << d.Log();
    if (c.move == Move::kAfterTheHold) {
      // Held, admitted by a look-up answered with the old address; then the
      // answer changes, and a stranger comes.
      ChangeTheAnswer(dns, c.change);
      stranger = ConnectedFrom("127.0.0.2", d.port());
      ASSERT_TRUE(stranger.valid());
    }
    const auto changed = std::chrono::steady_clock::now();
    // Asked again within a second or two: ten seconds are far from that.
    const ssize_t old_got = GreetedOrClosed(old.get(), 10);
    const double closed_after =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - changed).count();
    ASSERT_EQ(unlink(d.wait_file().c_str()), 0) << strerror(errno);
    ASSERT_TRUE(d.WaitLog("took over the notes of the server names from the predecessor")) << d.Log();
    double served = -1;
    if (c.change == Change::kMoved) served = SecondsUntilGreeted(kNewAddress, d.port(), 60);
    printf(
        "%s: the connection from the old address %s %.3f s after the change; the server at its new address "
        "served %.3f s after the successor was let go\n",
        c.what, old_got == 0 ? "closed" : (old_got > 0 ? "greeted" : "left open"), closed_after, served);
    const std::string log = d.Log();
    EXPECT_EQ(old_got, 0) << "the connection from the old address (-1: left open; more: greeted)\n" << log;
    EXPECT_EQ(Count(log, "the next conversation begins with the connection the predecessor held"), 0u) << log;
    if (c.change == Change::kMoved) {
      EXPECT_GE(served, 0) << log;
      EXPECT_EQ(Count(log, std::string("Refused a connection from ") + kNewAddress), 0u) << log;
    }
    // Refused by the first answer after the change, before the successor
    // asked.
    const size_t hold = log.find(taken, log.find("DISCONNECT_function"));
    ASSERT_NE(hold, std::string::npos) << log;
    const size_t refusal = log.find(refused, hold);
    ASSERT_NE(refusal, std::string::npos) << log;
    EXPECT_LT(refusal, log.find("asks for the hand-over", hold)) << log;
    const size_t answer = log.rfind(lookups, refusal);
    ASSERT_NE(answer, std::string::npos) << log;
    const std::string line = log.substr(answer, log.find('\n', answer) - answer);
    if (c.change == Change::kMoved)
      EXPECT_EQ(line.substr(line.rfind(": ")), std::string(": ") + kNewAddress) << line;
    else
      EXPECT_NE(line.find(" does not resolve: "), std::string::npos) << line;
    ExpectASecondBetweenLookUps(log.substr(0, log.find("took over the notes of the server names")),
                                "Server1");
    if (stranger.valid()) {
      EXPECT_TRUE(ClosedByPeer(stranger.get(), 10));
    }
  }
}

// The server given by name: its conversation ends with the Disconnect, and
// the name moves to another address (192.0.2.3) after the pause, once the
// successor serves. The server's next connection, from its new address, is
// let in on its first try: the successor's check asks for the name.
TEST(ClientdNameMoves, AMoveAfterThePauseLetsTheServerInOnItsFirstTry) {
  ZQ_CLIENTD_TEST_TIMING();
  SilentNameServers dns({"127.0.0.53"});
  ASSERT_TRUE(dns.ok());
  dns.SetAnswer(kMovingName, kServerAddress, 0);
  Clientd d(MovingServerOptions(1));
  ASSERT_TRUE(d.StartStandalone({}, 90));
  PeerRun r = d.Peer({"request 62", "disconnect"});
  ASSERT_EQ(r.status, 0) << r.out << r.err << d.Log();
  ASSERT_TRUE(d.WaitLog("took over the notes of the server names from the predecessor")) << d.Log();
  dns.SetAnswer(kMovingName, kNewAddress, 0);
  UniqueFd server = ConnectedFromServerHost(kNewAddress, d.port());
  ASSERT_TRUE(server.valid()) << strerror(errno);
  EXPECT_GT(GreetedOrClosed(server.get(), 60), 0) << "the first try (0: closed; -1: left waiting)\n"
                                                  << d.Log();
  EXPECT_EQ(Count(d.Log(), std::string("Refused a connection from ") + kNewAddress), 0u) << d.Log();
}

// The server given by two names: Server1, its own, answered at once, and
// Server2 (another address), answered 1.9 seconds after it is asked; a
// stranger connects about every 20 ms throughout. Each name is asked once a
// second at most, with one look-up of it on its way at a time, however many
// strangers come (a stranger's check began a look-up of every name
// answered while another was on its way: 93 of Server1 in 6 seconds), and
// the server's next conversations open after the pause.
TEST(ClientdLookUpsInThePause, StrangersAskEachNameOnceASecondAtMost) {
  ZQ_CLIENTD_TEST_TIMING();
  const std::string prompt = "zq-prompt-server.example", slow = "zq-slow-server.example";
  SilentNameServers dns({"127.0.0.53"});
  ASSERT_TRUE(dns.ok());
  dns.SetAnswer(prompt, kServerAddress, 0);
  dns.SetAnswer(slow, "192.0.2.102", 1900);
  ClientdOptions o;
  o.server_host = true;
  o.configured_server = false;
  o.extra_sections = "[Server Information]\nServer1=" + prompt + "\nServer2=" + slow + "\n";
  o.log_level = 4;
  o.time_divisor = 1;  // the pause of 2 seconds
  Clientd d(o);
  TempDir work("strangerstream");
  ASSERT_TRUE(d.StartStandalone({}, 90));
  const auto start = std::chrono::steady_clock::now();
  std::vector<double> opened;
  long strangers = 0;
  {
    StrangerStream stream(d.port(), 20);
    opened = Converse(d, work, 3, "conversations", 30);
    strangers = stream.made();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string figures;
  for (double t : opened) figures += " " + std::to_string(t);
  printf(
      "strangers %ld in %.1f s; look-ups: Server1 %zu, Server2 %zu (at most %zu at a time); opened "
      "after:%s\n",
      strangers, seconds, dns.LookUps(prompt), dns.LookUps(slow), dns.MostOnTheirWay(slow), figures.c_str());
  const std::string log = d.Log();
  EXPECT_GT(strangers, 50);
  EXPECT_LE(static_cast<double>(dns.LookUps(prompt)), seconds + 2) << log;
  EXPECT_LE(static_cast<double>(dns.LookUps(slow)), seconds + 2) << log;
  EXPECT_EQ(dns.MostOnTheirWay(slow), 1u);
  ExpectASecondBetweenLookUps(log, "Server1");
  ExpectASecondBetweenLookUps(log, "Server2");
  EXPECT_EQ(Count(log, "takes nothing over"), 0u) << log;
  // The server's connection goes to a successor held, or with those that
  // wait for answers where its answer was a second old or more then (as on
  // a busy machine).
  EXPECT_GE(Count(log, "the next conversation begins with the connection the predecessor held") +
                Count(log, "connection(s) that wait for the answers of the names"),
            1u)
      << log;
}

// The server given by eight names: Server1, its own, moves to another
// address (192.0.2.3) during a conversation, and the others go silent, are
// slow (1.9 seconds) or do not exist; no stranger comes. The server's next
// connection, from its new address as soon as the Disconnect is answered
// (more than a second after the last answers), is held for the answers of
// the look-ups it begins and let in on its first try, after the pause and
// the successor's start, with no second look-up of a slow name waited for.
TEST(ClientdLookUpsInThePause, EightNamesOneMovedLetTheServerInAfterThePause) {
  ZQ_CLIENTD_TEST_TIMING();
  SilentNameServers dns({"127.0.0.53"});
  ASSERT_TRUE(dns.ok());
  const std::vector<std::string> kinds = {"moved", "silent", "silent", "slow",
                                          "slow",  "gone",   "gone",   "slow"};
  std::vector<std::string> names;
  std::string section = "[Server Information]\n";
  for (size_t i = 0; i < kinds.size(); ++i) {
    names.push_back("zq-" + kinds[i] + "-" + std::to_string(i + 1) + ".example");
    section += "Server" + std::to_string(i + 1) + "=" + names.back() + "\n";
    if (kinds[i] == "moved" || kinds[i] == "silent")
      dns.SetAnswer(names[i], i == 0 ? kServerAddress : "192.0.2.110", 0);
    if (kinds[i] == "slow") dns.SetAnswer(names[i], "192.0.2." + std::to_string(120 + i), 1900);
    if (kinds[i] == "gone") dns.SetNoSuchName(names[i], 0);
  }
  ClientdOptions o;
  o.server_host = true;
  o.configured_server = false;
  o.extra_sections = section;
  o.log_level = 4;
  o.time_divisor = 1;
  Clientd d(o);
  TempDir work("eightnames");
  ASSERT_TRUE(d.StartStandalone({}, 90));
  const std::string open = work.file("open"), go = work.file("go");
  std::unique_ptr<Child> peer = d.StartPeer({"request 62", Handshake(open, go), "disconnect"});
  ASSERT_TRUE(WaitUntil([&] { return PathExists(open); })) << peer->Out() << peer->Err() << d.Log();
  dns.SetAnswer(names[0], kNewAddress, 0);
  for (size_t i = 0; i < kinds.size(); ++i)
    if (kinds[i] == "silent") dns.Silence(names[i]);
  ssize_t got = -1;
  const double served = FirstTryAfterThePause(d, go, kNewAddress, &got);
  printf(
      "eight names, one moved: the server's first try from its new address %s %.3f s after its Disconnect "
      "was answered\n",
      got > 0 ? "served" : (got == 0 ? "closed" : "still waiting"), served);
  EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err() << d.Log();
  // (The predecessor's line of the hand-over may come after the greeting.)
  WaitUntil([&] {
    const std::string log = d.Log();
    return Count(log, " took over\n") + Count(log, " took over with the server's connection") > 0;
  });
  const std::string log = d.Log();
  EXPECT_GT(got, 0) << "the server's first try (0: closed; -1: left waiting)\n" << log;
  EXPECT_EQ(Count(log, std::string("Refused a connection from ") + kNewAddress), 0u) << log;
  // The server's connection goes to the successor either held (its answer
  // less than a second old at the hand-over) or with those that wait for
  // answers (an older one, as on a busy machine, or one whose next look-up
  // was on its way then), which the successor's own look-up admits.
  EXPECT_EQ(Count(log, "the next conversation begins with the connection the predecessor held") +
                Count(log, "took over 1 of 1 connection(s) that wait for the answers of the names"),
            1u)
      << log;
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    ExpectASecondBetweenLookUps(log, "Server" + std::to_string(i + 1));
    EXPECT_LE(dns.MostOnTheirWay(names[i]), 1u);
  }
}

}  // namespace
}  // namespace zqtest
