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
// when it answers again; strangers during a conversation cost it one bounded
// look-up, however many come while that look-up waits.
//
// With the server given by name and its name server slow (1.5 seconds) to
// give its new address: the server's connection during the look-up that a
// stranger began is held until the answer comes and then let in on its first
// try; strangers and a flood during that look-up are refused after it, and
// cost no second look-up.
//
// With the server given by one name or several, all answered until the name
// server falls silent during a conversation: the server's next connection,
// as soon as the Disconnect is answered, is let in on its first try after
// the pause and a moment, whatever the number of names; the look-ups that
// judge it begin when it is held, all at once, and the hand-over waits on
// none of them.
//
// With the server given by name and the name moved before the pause after
// the Disconnect, or in it (after a stranger's look-up, or after the hold),
// the connection the daemon held from the old address is refused before the
// successor could greet it, and the server at its new address is served at
// once; moved after the pause, the server at its new address is let in on
// its first try.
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
#include <string>
#include <thread>
#include <vector>

#include "runtime/namelookup.h"
#include "tests/daemon/clientd/clientd_support.h"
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

// The milliseconds of the day at which the line that holds the offset `at`
// of the log was logged ("%F %T.mmm ..."); -1 for npos.
int64_t LineLoggedAt(const std::string& log, size_t at) {
  if (at == std::string::npos) return -1;
  const size_t line = log.rfind('\n', at);
  const size_t start = line == std::string::npos ? 0 : line + 1;
  int h = 0, m = 0, sec = 0, ms = 0;
  if (sscanf(log.c_str() + start, "%*d-%*d-%*d %d:%d:%d.%d", &h, &m, &sec, &ms) != 4) return -1;
  return ((h * 60 + m) * 60 + sec) * 1000LL + ms;
}

// The milliseconds of the day at which the first log line that holds `text`
// at or after `from` was logged; -1 when there is none.
int64_t LoggedAt(const std::string& log, const std::string& text, size_t from = 0) {
  return LineLoggedAt(log, log.find(text, from));
}

// A look-up of the configured server `key` begins a second or more after
// the one before began (the rule: a second after its end), in each daemon
// and across the hand-over (the notes give the time of the last look-up).
// The gap is the daemons' own rule, as the lines that begin the look-ups
// show it (level 4), so it holds on a busy machine too; the tolerance
// covers the rounding of the log's milliseconds.
void ExpectASecondBetweenLookUps(const std::string& log, const std::string& key) {
  const std::string asking = "asking the resolver for " + key + "\n";
  std::vector<int64_t> times;
  for (size_t at = log.find(asking); at != std::string::npos; at = log.find(asking, at + 1))
    times.push_back(LineLoggedAt(log, at));
  for (size_t i = 1; i < times.size(); ++i)
    EXPECT_GE(times[i] - times[i - 1], 990) << key << ": look-ups " << i << " and " << i + 1 << "\n" << log;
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

// A script for the peer's run step: creates `done`, then waits until `go`
// exists.
std::string Handshake(const std::string& done, const std::string& go) {
  return "run /bin/sh -c 'touch " + done + "; while [ ! -e " + go + " ]; do sleep 0.01; done'";
}

// During a conversation, with the server given by name and its name server
// silent, a stranger's connection makes the daemon ask for the name, and the
// conversation does not wait for the answer (what arrives during a
// conversation is closed whatever it is); a second stranger well into that
// look-up begins none of its own. The server's request, sent as the look-up
// begins, is answered at once (it was answered when the look-up ended).
TEST(ClientdSilentNameServer, StrangersDuringAConversationCostOneLookUp) {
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

  // The name server falls silent; strangers come until one makes the daemon
  // ask for the name (a look-up of the conversation's opening serves the
  // checks of the next second).
  ASSERT_TRUE(dns.SetHosts(""));
  std::vector<UniqueFd> strangers;
  for (int i = 0; i < 20 && dns.queries() == 0; ++i) {
    strangers.push_back(ConnectedFrom("127.0.0.2", d.port()));
    ASSERT_TRUE(strangers.back().valid());
    WaitUntil([&] { return dns.queries() > 0; }, 0.3);
  }
  ASSERT_GT(dns.queries(), 0) << d.Log();
  ASSERT_EQ(dns.LookUps(kName), 1u);
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(WriteFile(go, ""));
  // The second stranger well into the look-up (not a wait for a result:
  // where it comes is what the test is about).
  std::this_thread::sleep_until(asked + std::chrono::milliseconds(kLookupLimitMs * 4 / 5));
  strangers.push_back(ConnectedFrom("127.0.0.3", d.port()));
  ASSERT_TRUE(strangers.back().valid());
  // The answer as the peer prints it on arrival (not the peer's next step,
  // whose program a busy machine may be slow to start).
  ASSERT_TRUE(WaitUntil([&] { return Count(peer->Out(), "76='9.1.0-2.20161130_2144'") >= 2; }))
      << peer->Out() << peer->Err() << d.Log();
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err() << d.Log();
  EXPECT_EQ(Count(peer->Out(), "76='9.1.0-2.20161130_2144'"), 2u) << peer->Out();
  // Far below the look-up's limit, which the answer waited for; a second
  // for the answer and its report on a loaded machine.
  EXPECT_LT(waited, static_cast<double>(kLookupLimitMs) / 1000 + 1.0) << d.Log();
  printf("the server's request answered %.3f s after the stranger's look-up began\n", waited);
  // The second stranger began no look-up of its own.
  EXPECT_EQ(dns.LookUps(kName), 1u) << d.Log();
  for (UniqueFd& s : strangers) EXPECT_TRUE(ClosedByPeer(s.get())) << "a stranger's connection stays open";
}

// The name of the server whose address moves in the tests below, from the
// server's address (kServerAddress) to this one, of the same host.
constexpr char kMovingName[] = "zq-moving-server.example";
constexpr char kNewAddress[] = "192.0.2.3";

// A daemon whose server (on its own host) is given by kMovingName, logging
// at level 4, with the time divisor.
ClientdOptions MovingServerOptions(int time_divisor) {
  ClientdOptions o;
  o.server_host = true;
  o.server = kMovingName;
  o.log_level = 4;
  o.time_divisor = time_divisor;
  return o;
}

// The server given by name, last answered with its address, moves to
// another (192.0.2.3, on the same host) while its name server takes 1.5
// seconds to answer. In the pause after the Disconnect a stranger's
// connection begins the look-up; the server's connection from its new
// address comes during it, and after it a second stranger's and a flood from
// many addresses. The server's connection is held until the answer comes,
// held for the next conversation at once then, judged by that look-up alone
// (the successor too takes it over by that answer), and the next
// conversation begins with it: the first try is let in. The
// strangers are refused once the answer has come, and the flood held to a
// bound meanwhile.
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
  // conversation's opening is more than a second old (the listener's check
  // reuses one for a second).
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
    if (i % 4 == 0) WaitUntil([&] { return AcceptQueueLength(d.port()) == 0; }, 2);
  }
  size_t kept = 0;
  for (const UniqueFd& fd : flood) kept += StillOpen(fd.get()) ? 1 : 0;
  EXPECT_LE(kept, 64u) << "flood connections the daemon kept open";

  // The server's connection: held for the next conversation once the answer
  // has come, and the next conversation begins with it.
  const std::string held = std::string("holding the connection of ") + kNewAddress;
  ASSERT_TRUE(d.WaitLog(held)) << d.Log();
  pollfd p{server.get(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, kGenerousMs), 1) << d.Log();
  char connect_ack[64];
  EXPECT_GT(recv(server.get(), connect_ack, sizeof connect_ack, 0), 0)
      << "the server's connection was closed, not answered\n"
      << d.Log();

  EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err() << d.Log();
  const std::string log = d.Log();
  EXPECT_EQ(Count(log, std::string("the connection of ") + kNewAddress +
                           " waits for the answer of the name look-up"),
            1u)
      << "the server's connection did not come during the look-up\n"
      << log;
  EXPECT_EQ(Count(log, std::string("Refused a connection from ") + kNewAddress), 0u) << log;
  // One look-up from the stranger's connection to the server's hold, and
  // the hold right after its answer.
  size_t pause = log.find("DISCONNECT_function");
  for (size_t n = 0; n < disconnects && pause != std::string::npos; ++n)
    pause = log.find("DISCONNECT_function", pause + 1);
  ASSERT_NE(pause, std::string::npos) << log;
  const size_t hold = log.find(held, pause);
  ASSERT_NE(hold, std::string::npos) << log;
  const std::string between = log.substr(pause, hold - pause);
  const std::string lookups = std::string("configured server Server1=") + kName;
  EXPECT_EQ(Count(between, lookups), 1u) << between;
  EXPECT_EQ(Count(between, lookups + " looked up in"), 1u) << between;
  const int64_t answered = LoggedAt(log, lookups + " looked up in", pause);
  const int64_t held_at = LoggedAt(log, held, pause);
  ASSERT_GE(answered, 0);
  EXPECT_LT(held_at - answered, 1000) << between;
  // The successor takes the connection held over by that answer: no second
  // look-up before the conversation begins.
  const size_t begins =
      log.find("the next conversation begins with the connection the predecessor held", hold);
  ASSERT_NE(begins, std::string::npos) << log;
  EXPECT_EQ(Count(log.substr(hold, begins - hold), lookups), 0u) << log.substr(hold, begins - hold);
  // The strangers and the flood: refused once the answer had come.
  EXPECT_TRUE(ClosedByPeer(first.get()));
  EXPECT_TRUE(ClosedByPeer(second.get()));
  EXPECT_GE(Count(log, "Refused a connection from 127.0.0.3: not a configured server"), 1u) << log;
  for (size_t i = 0; i < flood.size(); ++i) EXPECT_TRUE(ClosedByPeer(flood[i].get())) << "flood " << i + 1;
}

// What became of a connection to the daemon within the seconds: the bytes
// the daemon sent first (more than 0: it was greeted, its conversation
// began), 0 when the daemon closed it without a byte, -1 when neither
// happened.
ssize_t GreetedOrClosed(int fd, double seconds) {
  ssize_t got = -1;
  WaitUntil(
      [&] {
        char buffer[64];
        const ssize_t r = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_PEEK);
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
        got = r < 0 ? 0 : r;  // a reset: closed
        return true;
      },
      seconds);
  return got;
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
// second after its opening's look-ups (an answer serves a second), and makes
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
// connection begin when it is held, all at once, and run out their limit
// with the 2-second pause: the successor is answered at
// once, with the notes of the names, and the server is let in on its first
// try (the last addresses stand), within the pause and a moment whatever
// the number of names. (Judged only at the hand-over, a name after another,
// one name cost 2 seconds more, and three cost the successor its
// predecessor's answer, the notes with it, and so every connection of the
// server while the name server stayed silent.)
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
  for (const std::string& name : names) dns.Silence(name);
  // (The hold asks for every name.)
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

  // Every name was asked when the connection was held, all at once: each
  // went unanswered within a limit of the hold (one after another, the
  // third would end 3 limits after it).
  const std::string held = std::string("holding the connection of ") + kServerAddress;
  const size_t hold = log.find(held);
  ASSERT_NE(hold, std::string::npos) << log;
  const int64_t held_at = LoggedAt(log, held);
  for (int i = 1; i <= count; ++i) {
    SCOPED_TRACE(names[i - 1]);
    const size_t line = UnansweredLine(log, "Server" + std::to_string(i), names[i - 1], hold);
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_LT(LineLoggedAt(log, line) - held_at, kLookupLimitMs + 1000) << log;
  }
  // And none when the successor asked: it was answered at once.
  const size_t asks = log.find("asks for the hand-over", hold);
  ASSERT_NE(asks, std::string::npos) << log;
  const size_t answered = log.find("took over with the server's connection", asks);
  ASSERT_NE(answered, std::string::npos) << log;
  EXPECT_EQ(Count(log.substr(asks, answered - asks), "configured server"), 0u) << log.substr(asks);
}

INSTANTIATE_TEST_SUITE_P(Names, ClientdSilentNames, testing::Values(1, 3, 5),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + (info.param == 1 ? "Name" : "Names");
                         });

// How the answer for the server's name changes.
enum class Change { kMoved, kNoSuchName, kNoAddress };

void ChangeTheAnswer(SilentNameServers& dns, Change change) {
  switch (change) {
    case Change::kMoved:
      dns.SetAnswer(kMovingName, kNewAddress, 0);
      break;
    case Change::kNoSuchName:
      dns.SetNoSuchName(kMovingName, 0);
      break;
    case Change::kNoAddress:
      dns.SetNoAddress(kMovingName, 0);
      break;
  }
}

// The server given by name, answered with its address; after a
// conversation, while its successor waits for the wait file (so that the
// predecessor watches the port as in the pause after the Disconnect for as
// long as the test takes), the answer changes (the name moves to another
// address of the server's host, 192.0.2.3, or comes to be a name that does
// not exist, or one without an address), and the server's connection for
// the next conversation comes from the old address:
// - the answer changes before that connection comes, and no other look-up
//   comes between;
// - a stranger's connection makes the daemon ask for the name (master.ini
//   touched, so that its check reads it at once), and the answer changes
//   after that answer, before the connection comes: that answer, which
//   still gives the old address, admits it, and the name is asked again a
//   second later;
// - the answer changes after the connection was held and judged by an
//   answer that still gives the old address, and a stranger's connection
//   comes then: the name is asked again while the connection is held, once
//   a second, never waited for.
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
    UniqueFd old = ConnectedFromServerHost(kServerAddress, d.port());
    ASSERT_TRUE(old.valid()) << strerror(errno);
    ASSERT_TRUE(d.WaitLog(held)) << d.Log();
    if (c.move == Move::kAfterTheHold) {
      // Held, and its look-up answered with the old address; then the
      // answer changes, and a stranger comes.
      ASSERT_TRUE(WaitUntil([&] {
        const std::string log = d.Log();
        return log.find(lookups + " looked up in", log.find(held)) != std::string::npos;
      })) << d.Log();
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
    const size_t hold = log.find(held);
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

// Connections from 127.0.0.2 to the control port, one every `every_ms`, in a
// thread of its own until the object goes; each is left to the daemon, and
// closed by the test a second later at the latest.
class StrangerStream {
 public:
  StrangerStream(int port, int every_ms) {
    thread_ = std::thread([this, port, every_ms] {
      std::vector<UniqueFd> open;
      while (!stop_) {
        open.push_back(ConnectedFrom("127.0.0.2", port));
        ++made_;
        if (open.size() > static_cast<size_t>(1000 / every_ms)) open.erase(open.begin());
        std::this_thread::sleep_for(std::chrono::milliseconds(every_ms));
      }
    });
  }
  ~StrangerStream() {
    stop_ = true;
    thread_.join();
  }
  StrangerStream(const StrangerStream&) = delete;
  StrangerStream& operator=(const StrangerStream&) = delete;
  long made() const { return made_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> made_{0};
  std::thread thread_;
};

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
  EXPECT_GE(Count(log, "the next conversation begins with the connection the predecessor held"), 1u) << log;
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
  WaitUntil([&] { return Count(d.Log(), "took over with the server's connection") > 0; });
  const std::string log = d.Log();
  EXPECT_GT(got, 0) << "the server's first try (0: closed; -1: left waiting)\n" << log;
  EXPECT_EQ(Count(log, std::string("Refused a connection from ") + kNewAddress), 0u) << log;
  EXPECT_EQ(Count(log, "the next conversation begins with the connection the predecessor held"), 1u) << log;
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    ExpectASecondBetweenLookUps(log, "Server" + std::to_string(i + 1));
    EXPECT_LE(dns.MostOnTheirWay(names[i]), 1u);
  }
}

}  // namespace
}  // namespace zqtest
