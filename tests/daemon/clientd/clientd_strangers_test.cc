// zq-test-nsrun
// Connections that are not the server's never end or block a conversation of
// a stand-alone zqclientd: a flood of connections from an address that is
// no configured server while the server holds its conversations, a queued
// backup among them; and a configured server's extra connection during a
// conversation, which is closed at once and never reaches the successor.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/daemon/clientd/clientd_support.h"
#include "tests/support/accept_queue.h"
#include "tests/support/wait.h"

namespace zqtest {
namespace {

// Holds `held` connections from `source` to 127.0.0.1:port, as a local user's
// loop or a monitoring probe would: every 50 ms it looks at its connections
// and replaces each one that the listening side closed (or that failed).
// Runs in a thread of its own until the object goes.
class ConnectionFlood {
 public:
  ConnectionFlood(const char* source, int port, int held) : source_(source), port_(port), slots_(held) {
    thread_ = std::thread([this] { Run(); });
  }
  ~ConnectionFlood() {
    stop_ = true;
    thread_.join();
  }
  ConnectionFlood(const ConnectionFlood&) = delete;
  ConnectionFlood& operator=(const ConnectionFlood&) = delete;

  // Connections that were established and then closed by the other side.
  long closed() const { return closed_; }

 private:
  struct Slot {
    int fd = -1;
    bool connected = false;
  };

  void Open(Slot& slot) {
    slot.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    slot.connected = false;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_aton(source_, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (slot.fd < 0 || bind(slot.fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (connect(slot.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
      Close(slot);
    }
  }
  static void Close(Slot& slot) {
    if (slot.fd >= 0) close(slot.fd);
    slot.fd = -1;
    slot.connected = false;
  }

  void Run() {
    std::vector<pollfd> polls(slots_.size());
    while (!stop_) {
      for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].fd < 0) Open(slots_[i]);
        polls[i] = pollfd{slots_[i].fd, static_cast<short>(slots_[i].connected ? POLLIN : POLLOUT), 0};
      }
      usleep(50000);
      if (poll(polls.data(), polls.size(), 0) <= 0) continue;
      for (size_t i = 0; i < slots_.size(); ++i) {
        Slot& slot = slots_[i];
        if (slot.fd < 0 || polls[i].revents == 0) continue;
        if (!slot.connected) {
          int error = 0;
          socklen_t length = sizeof error;
          getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &error, &length);
          if (error != 0 || (polls[i].revents & (POLLERR | POLLHUP)) != 0) {
            Close(slot);
          } else {
            slot.connected = true;
          }
          continue;
        }
        char c;
        if (recv(slot.fd, &c, 1, MSG_DONTWAIT) <= 0) {
          ++closed_;
          Close(slot);
        }
      }
    }
    for (Slot& slot : slots_) Close(slot);
  }

  const char* source_;
  int port_;
  std::vector<Slot> slots_;
  std::atomic<bool> stop_{false};
  std::atomic<long> closed_{0};
  std::thread thread_;
};

// Connections from 127.0.0.2 (no configured server), held 8 at a time, while
// the server (on a host of its own) holds five conversations one after the
// other, a queued backup with its call-back among them: every conversation is
// served, the flood's connections are closed all along, and each daemon logs
// the refusals of that address once.
TEST(ClientdStrangers, FloodFromAnotherAddressBlocksNoConversation) {
  ZQ_CLIENTD_TEST_TIMING();
  ClientdOptions o;
  o.server_host = true;
  // The flood fills the accept queue while no daemon accepts (the disconnect
  // pause and the successor's start): the server's connect may need TCP's
  // retransmission after a second, so its connect limit covers a few.
  o.peer_time_divisor = 2;
  Clientd d(o);
  TempDir work("strangers");
  ASSERT_EQ(RunShell("mkdir -p " + work.file("src") + " && seq 1 20000 > " + work.file("src/numbers")), 0);
  ASSERT_TRUE(WriteFile(work.file("include.lst"), "src\n"));
  ASSERT_TRUE(d.StartStandalone());
  ConnectionFlood flood("127.0.0.2", d.port(), 8);
  ASSERT_TRUE(WaitUntil([&] { return flood.closed() > 8; })) << d.Log();

  int served = 0;
  for (int conversation = 1; conversation <= 5; ++conversation) {
    SCOPED_TRACE(conversation);
    if (conversation == 3) {
      std::vector<std::string> road = {"road",
                                       "backup",
                                       d.DaemonAddress(),
                                       std::to_string(d.port()),
                                       "--dest",
                                       kServerAddress,
                                       "--callback-host",
                                       kServerAddress,
                                       "--job",
                                       "7",
                                       "--command",
                                       "-fcbF - 20 F -zWHERE=" + work.path(),
                                       "--store",
                                       work.file("store.tar"),
                                       "--include",
                                       work.file("include.lst"),
                                       "--time-divisor",
                                       std::to_string(d.peer_time_divisor())};
      Child peer(d.PeerArgv(road), work.file("road.out"));
      const int status = peer.Wait(90);
      EXPECT_EQ(status, 0) << peer.Out() << peer.Err() << d.Log();
      EXPECT_NE(peer.Out().find("= disconnect: Functions Complete"), std::string::npos) << peer.Out();
      served += status == 0;
      continue;
    }
    PeerRun r = d.Peer({"request 62", "disconnect"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << d.Log();
    EXPECT_NE(r.out.find("76='9.1.0-2.20161130_2144'"), std::string::npos) << r.out;
    served += r.status == 0;
  }
  EXPECT_EQ(served, 5);
  std::string listing;
  EXPECT_EQ(RunShell("tar -tf " + work.file("store.tar"), &listing), 0);
  EXPECT_NE(listing.find("src/numbers"), std::string::npos) << listing;
  const long closed = flood.closed();
  const std::string log = d.Log();
  // One line per daemon at most (six processes served or waited), however
  // many connections were refused.
  const size_t lines = Count(log, "Refused a connection from 127.0.0.2: not a configured server");
  EXPECT_GE(lines, 1u) << log;
  EXPECT_LE(lines, 6u) << log;
  EXPECT_GT(closed, static_cast<long>(lines) * 5) << log;
}

// A configured server's second connection while a conversation is on is
// closed at once (the server tries again later), and so nothing is left
// queued for the successor, which serves the next conversation.
TEST(ClientdStrangers, ExtraConnectionOfTheServerIsClosedAtOnce) {
  ZQ_CLIENTD_TEST_TIMING();
  Clientd d;
  ASSERT_TRUE(d.StartStandalone());
  // Run by the peer between two requests of its conversation: connects once
  // more from the server's address and waits for the daemon to close that
  // connection (exit status 0; 1 when it is still open after 20 seconds).
  const std::string extra =
      "/usr/bin/python3 -c 'import socket, sys\n"
      "s = socket.create_connection((\"127.0.0.1\", int(sys.argv[1])))\n"
      "s.settimeout(20)\n"
      "try:\n"
      "    sys.exit(0 if s.recv(1) == b\"\" else 1)\n"
      "except ConnectionResetError:\n"
      "    sys.exit(0)\n"
      "except socket.timeout:\n"
      "    sys.exit(1)\n"
      "' " +
      std::to_string(d.port());
  const pid_t first = d.WaitPid();
  ASSERT_GT(first, 0);
  PeerRun r = d.Peer({"request 62", "run " + extra, "request 62", "disconnect"});
  EXPECT_EQ(r.status, 0) << "the extra connection was not closed during the conversation\n"
                         << r.out << r.err << d.Log();
  EXPECT_EQ(Count(r.out, "76='9.1.0-2.20161130_2144'"), 2u) << r.out;
  EXPECT_TRUE(d.WaitLog("Refused a connection from 127.0.0.1: a conversation is in progress")) << d.Log();
  EXPECT_EQ(AcceptQueueLength(d.port()), 0);
  ASSERT_GT(d.WaitPid(first), 0) << d.Log();
  PeerRun next = d.Peer({"request 62", "disconnect"});
  EXPECT_EQ(next.status, 0) << next.out << next.err << d.Log();
}

}  // namespace
}  // namespace zqtest
