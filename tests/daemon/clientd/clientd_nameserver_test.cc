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
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/daemon/clientd/clientd_support.h"
#include "tests/support/connections.h"
#include "tests/support/silent_resolver.h"
#include "tests/support/wait.h"

namespace zqtest {
namespace {

// Connections from 127.0.0.2 (no configured server) to the control port,
// one after the other in a thread of its own until the object goes; keeps
// the longest time the daemon left one open (5 seconds for one still open
// then).
class StrangerProbe {
 public:
  explicit StrangerProbe(int port) : port_(port) {
    thread_ = std::thread([this] {
      while (!stop_) {
        const double held = SecondsUntilClosed("127.0.0.2", port_, 5.0);
        longest_ = std::max(longest_.load(), held < 0 ? 5.0 : held);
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
// back to back, each a version request ended by the Disconnect, while a
// stranger probes the port; each must open within `open_limit` seconds of
// its first connect, and the stranger's connections must be closed soon.
void ConversationsOpenInTime(Clientd& d, const TempDir& work, int count, const std::string& what,
                             double open_limit) {
  SCOPED_TRACE(what);
  StrangerProbe stranger(d.port());
  Child server({"/usr/bin/nsenter", std::string("--net=") + ServerNetns(), "/usr/bin/python3",
                std::string(ZQ_SOURCE_DIR) + "/testing/flood/zqflood", "converse", "--host", kClientAddress,
                "--port", std::to_string(d.port()), "--count", std::to_string(count), "--disconnect",
                "--limit", "30", "--time-divisor", std::to_string(d.peer_time_divisor())},
               work.file(what));
  EXPECT_EQ(server.Wait(count * 60), 0) << server.Out() << server.Err() << d.Log();
  const std::string out = server.Out();
  static const std::regex kOpen("open ([0-9]+) ([0-9.]+)");
  int opened = 0;
  for (std::sregex_iterator it(out.begin(), out.end(), kOpen), end; it != end; ++it) {
    ++opened;
    EXPECT_LT(std::stod((*it)[2].str()), open_limit) << "conversation " << (*it)[1].str() << ":\n" << out;
  }
  EXPECT_EQ(opened, count) << out;
  // The one moment the port is watched by nobody is a successor's exec up
  // to its greeting: milliseconds in a release build, a little more under
  // the sanitizers and a loaded machine. A resolver that holds up the start
  // keeps strangers waiting for seconds.
  EXPECT_GT(stranger.probes(), 0);
  EXPECT_LT(stranger.longest(), 2.0) << "a stranger's connection was left open";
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
    constexpr double kOpenLimit = 5.0;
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
    EXPECT_EQ(road.Wait(120), 0) << road.Out() << road.Err() << d.Log();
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

}  // namespace
}  // namespace zqtest
