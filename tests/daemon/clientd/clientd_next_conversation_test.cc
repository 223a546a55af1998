// zq-test-nsrun
// The server's next conversation, begun while a stand-alone zqclientd ends
// the last one: once the daemon has decided to end a conversation (before
// its "Functions Complete" Disconnect of a queued job goes out), or its peer
// has hung up, a connection of the server's is held for the next
// conversation, which begins with it; it is never closed as one that came
// during the conversation. The server (on a host of its own, where it takes
// the daemon's call-back on the daemon's port number) connects for its next
// conversation as soon as it has answered the job's Disconnect, as a server
// starting its next job does, or already on receipt of the Disconnect,
// before it answers (plain and TLS); or it hangs up and connects again at
// once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/daemon/clientd/clientd_support.h"
#include "tests/support/wait.h"

namespace zqtest {
namespace {

// The words that make "zqpeer road" connect again at once after the job's
// Disconnect (at "answer" or "disconnect") and hold a short conversation
// there: the version request, then the Disconnect.
std::vector<std::string> NextConversationAt(const std::string& at) {
  return {"--next", "request 62", "--next", "disconnect", "--next-at", at};
}

// The settings of these tests: the server on a host of its own. The next
// conversation's handshake and "Connect" wait for the successor, whose start
// takes a second or more whatever the time divisor, so the peer keeps
// longer limits than the daemon.
ClientdOptions ServerHost() {
  ClientdOptions o;
  o.server_host = true;
  o.peer_time_divisor = 2;
  return o;
}

// Checks one road with its next conversation: both served, no connection of
// the server's refused.
void ExpectBothServed(const Child& peer, int status, const Clientd& d) {
  EXPECT_EQ(status, 0) << peer.Out() << peer.Err() << d.Log();
  EXPECT_NE(peer.Out().find("= disconnect: Functions Complete"), std::string::npos) << peer.Out();
  EXPECT_NE(peer.Out().find("= next conversation served"), std::string::npos) << peer.Out();
  EXPECT_NE(peer.Out().find("76='9.1.0-2.20161130_2144'"), std::string::npos) << peer.Out();
}

// The issue as a server meets it: twenty queued backups, each followed at
// once by the server's next conversation, connected as soon as the job's
// Disconnect has been answered. Every one of them is served; not one
// connection of the server's is closed before its "Connect".
TEST(ClientdNextConversation, NextConversationRightAfterTheQueuedJobIsServed) {
  ZQ_CLIENTD_TEST_TIMING();
  Clientd d(ServerHost());
  TempDir work("nextconv");
  ASSERT_NO_FATAL_FAILURE(MakeBackupSource(work, 2000));
  ASSERT_TRUE(d.StartStandalone());
  constexpr int kPairs = 20;
  int served = 0;
  for (int pair = 1; pair <= kPairs; ++pair) {
    SCOPED_TRACE(pair);
    std::vector<std::string> road = BackupRoad(d, work, std::to_string(pair), NextConversationAt("answer"));
    Child peer(d.PeerArgv(road), work.file("road" + std::to_string(pair) + ".out"));
    const int status = peer.Wait();
    ExpectBothServed(peer, status, d);
    served += status == 0;
  }
  EXPECT_EQ(served, kPairs);
  const std::string log = d.Log();
  EXPECT_EQ(Count(log, "Refused a connection from 192.0.2.2"), 0u) << log;
}

// A connection made in the instant after the job's Disconnect: the server
// connects on receipt of the Disconnect, before it answers, so that the
// connection comes while the daemon still waits for the answer, and the
// daemon's last packet, its SSL shutdown and the close of the channels all
// follow it. It is held and the next conversation begins with it, plain
// and under TLS.
TEST(ClientdNextConversation, ConnectionMadeAsTheDisconnectComesIsHeld) {
  ZQ_CLIENTD_TEST_TIMING();
  struct Case {
    const char* name;
    bool tls;
  };
  for (const Case& c : {Case{"plain", false}, Case{"TLS", true}}) {
    SCOPED_TRACE(c.name);
    TempDir work("nextconv-at");
    ASSERT_NO_FATAL_FAILURE(MakeBackupSource(work, 2000));
    std::vector<std::string> tls;
    ClientdOptions o = ServerHost();
    if (c.tls) {
      ASSERT_TRUE(MakeCertificate(work, "server"));
      ASSERT_TRUE(MakeCertificate(work, "client"));
      o.options = "UseSSL=yes\ncertfile=" + work.file("client.crt") + "\nkeyfile=" + work.file("client.key");
      tls = {"--tls", "--cert", work.file("server.crt"), "--key", work.file("server.key")};
    }
    Clientd d(o);
    ASSERT_TRUE(d.StartStandalone());
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE(round);
      std::vector<std::string> extra = NextConversationAt("disconnect");
      extra.insert(extra.end(), tls.begin(), tls.end());
      Child peer(d.PeerArgv(BackupRoad(d, work, std::to_string(round), extra)),
                 work.file("road" + std::to_string(round) + ".out"));
      const int status = peer.Wait();
      ExpectBothServed(peer, status, d);
      EXPECT_NE(peer.Out().find("= next conversation connected on receipt of the Disconnect"),
                std::string::npos)
          << peer.Out();
    }
    const std::string log = d.Log();
    EXPECT_EQ(Count(log, "Refused a connection from 192.0.2.2"), 0u) << log;
    EXPECT_GE(Count(log, "holding the connection of 192.0.2.2 for the next conversation"), 3u) << log;
  }
}

// The road of a lost peer: the server hangs up (no Disconnect) and connects
// again at once for its next conversation, ten times in a row. Each of these
// connections is held once the peer has hung up, though the daemon has not
// read that far yet, and the next daemon's conversation begins with it; the
// peer's step fails at once when one is closed before its "Connect".
TEST(ClientdNextConversation, ServerThatHangsUpAndConnectsAtOnceIsServed) {
  ZQ_CLIENTD_TEST_TIMING();
  ClientdOptions o;
  o.peer_time_divisor = 2;
  Clientd d(o);
  ASSERT_TRUE(d.StartStandalone());
  constexpr int kHangUps = 10;
  std::vector<std::string> steps = {"request 62"};
  for (int i = 0; i < kHangUps; ++i) steps.insert(steps.end(), {"reconnect", "request 62"});
  steps.push_back("disconnect");
  PeerRun r = d.Peer(steps);
  EXPECT_EQ(r.status, 0) << r.out << r.err << d.Log();
  EXPECT_EQ(Count(r.out, "76='Connect'"), static_cast<size_t>(kHangUps + 1)) << r.out;
  EXPECT_EQ(Count(r.out, "76='9.1.0-2.20161130_2144'"), static_cast<size_t>(kHangUps + 1)) << r.out;
  const std::string log = d.Log();
  EXPECT_EQ(Count(log, "Refused a connection from 127.0.0.1"), 0u) << log;
}

}  // namespace
}  // namespace zqtest
