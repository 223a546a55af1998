// zq-test-nsrun
// Connections that are not the server's never end or block a conversation of
// a stand-alone zqclientd: a flood of connections from an address that is
// no configured server while the server holds its conversations, a queued
// backup among them; a flood of held connections from many addresses at the
// real time limits, through the Disconnect pauses and hand-overs, with no
// handshake dropped for a full accept queue and the refusals logged once per
// address across the successors; strangers closed
// at once wherever the daemon waits; and a configured server's extra
// connection during a conversation, which is closed at once and never
// reaches the successor.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/daemon/clientd/clientd_support.h"
#include "tests/daemon/clientd/name_moves_support.h"
#include "tests/support/accept_queue.h"
#include "tests/support/connections.h"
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
    slot.fd = zqtest::BeginConnectFrom(source_, port_).release();
    slot.connected = false;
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
  ASSERT_NO_FATAL_FAILURE(MakeBackupSource(work, 20000));
  ASSERT_TRUE(d.StartStandalone());
  ConnectionFlood flood("127.0.0.2", d.port(), 8);
  ASSERT_TRUE(WaitUntil([&] { return flood.closed() > 8; })) << d.Log();

  int served = 0;
  for (int conversation = 1; conversation <= 5; ++conversation) {
    SCOPED_TRACE(conversation);
    if (conversation == 3) {
      const std::vector<std::string> road = BackupRoad(d, work, "7");
      Child peer(d.PeerArgv(road), work.file("road.out"));
      const int status = peer.Wait();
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

// The flood tool of testing/flood.
std::string FloodTool() { return std::string(ZQ_SOURCE_DIR) + "/testing/flood/zqflood"; }

// How many lines of the log refuse a connection from each address (the
// "Refused a connection from A" lines), and the lines that count the
// refusals of the addresses beyond the table ("... more from other
// addresses ...").
struct RefusalLines {
  std::map<std::string, int> per_address;
  int beyond_table = 0;
  int total = 0;
};
RefusalLines CountRefusals(const std::string& log) {
  static const std::regex kLine("Refused a connection from ([0-9.]+): ([^\n]*)");
  RefusalLines lines;
  for (std::sregex_iterator it(log.begin(), log.end(), kLine), end; it != end; ++it) {
    ++lines.total;
    if ((*it)[2].str().find("from other addresses") != std::string::npos)
      ++lines.beyond_table;
    else
      ++lines.per_address[(*it)[1].str()];
  }
  return lines;
}

// Three processes hold up to 100 connections each to the control port from
// 400 addresses of 127.1.0.0/16 (none a configured server), sending nothing
// or 4 KiB of garbage first, and opening another at once for every one the
// daemon closes, while the server holds five conversations back to back
// (version request, then the Disconnect), all at the real time limits:
// every conversation opens within kOpensWithin seconds and none is lost, though each
// one falls in the Disconnect pause and the hand-over to a fresh daemon; no
// handshake, the flood's or the server's, is dropped for a full accept
// queue (whose connect would then wait for TCP's retransmission, a second
// and up to a minute); and, though a fresh daemon serves each conversation,
// the refusals are logged once per address (within the minute), with one
// line for the addresses beyond the table.
TEST(ClientdStrangers, HeldFloodFromManyAddressesLosesNoConversation) {
  ZQ_CLIENTD_TEST_TIMING();
  // The 2-second pause and a fresh daemon's start, with room for a loaded
  // machine; a handshake dropped by a full accept queue waits a minute for
  // the kernel's retries.
  constexpr double kOpensWithin = 20.0;
  for (const char* kind : {"held", "garbage"}) {
    SCOPED_TRACE(kind);
    ClientdOptions o;
    o.time_divisor = 1;
    o.log_level = 3;
    Clientd d(o);
    ASSERT_TRUE(d.StartStandalone());
    const long overflows = TcpExtCounter("ListenOverflows"), drops = TcpExtCounter("ListenDrops");
    ASSERT_GE(overflows, 0);
    ASSERT_GE(drops, 0);
    TempDir work("heldflood");
    std::vector<std::unique_ptr<Child>> flood;
    for (const char* offset : {"0", "133", "266"})
      flood.push_back(std::make_unique<Child>(
          std::vector<std::string>{"/usr/bin/python3", FloodTool(), "hold", "--port",
                                   std::to_string(d.port()), "--first", "127.1.0.1", "--addresses", "400",
                                   "--offset", offset, "--connections", "100", "--kind", kind},
          work.file(std::string("flood-") + offset)));
    ASSERT_TRUE(WaitUntil([&] { return CountRefusals(d.Log()).total >= 50; })) << d.Log();

    Child server({"/usr/bin/python3", FloodTool(), "converse", "--port", std::to_string(d.port()), "--count",
                  "5", "--disconnect", "--limit", "20"},
                 work.file("converse"));
    EXPECT_EQ(server.Wait(), 0) << server.Out() << server.Err();
    flood.clear();
    EXPECT_EQ(TcpExtCounter("ListenOverflows") - overflows, 0);
    EXPECT_EQ(TcpExtCounter("ListenDrops") - drops, 0);
    const std::string out = server.Out();
    static const std::regex kOpen("open ([0-9]+) ([0-9.]+)");
    int opened = 0;
    for (std::sregex_iterator it(out.begin(), out.end(), kOpen), end; it != end; ++it) {
      ++opened;
      EXPECT_LT(std::stod((*it)[2].str()), kOpensWithin) << "conversation " << (*it)[1].str() << ":\n" << out;
    }
    EXPECT_EQ(opened, 5) << out;
    EXPECT_EQ(Count(out, "lost"), 0u) << out;

    const std::string log = d.Log();
    const RefusalLines lines = CountRefusals(log);
    // The table's addresses, and the first of the others (its line names no
    // count yet).
    EXPECT_GE(lines.per_address.size(), 100u) << log.substr(0, 4000);
    EXPECT_LE(lines.per_address.size(), 257u);
    for (const auto& [address, count] : lines.per_address) {
      EXPECT_EQ(count, 1) << address;
      if (count > 1) {
        std::istringstream in(log);
        std::string line, shown;
        while (std::getline(in, line))
          if (line.find(address + ":") != std::string::npos || line.find("started on") != std::string::npos ||
              line.find("TakeOver") != std::string::npos || line.find("took over") != std::string::npos)
            shown += line + "\n";
        ADD_FAILURE() << shown;
        break;
      }
    }
    EXPECT_LE(lines.beyond_table, 1);
    // Conversations 2 to 5 were served by successors.
    EXPECT_GE(d.Successors().size(), 4u) << d.Output();
  }
}

// The milliseconds since the epoch at which the n-th (from 0) log line that
// holds `text` was logged; -1 when there is none.
int64_t LoggedWallMs(const std::string& log, const std::string& text, size_t n) {
  size_t at = log.find(text);
  for (size_t i = 0; i < n && at != std::string::npos; ++i) at = log.find(text, at + 1);
  return LineLoggedAt(log, at);
}

// The daemon takes strangers off the control port at once wherever it
// waits: while a program of a "Perform" runs (held until the test lets it
// end), in the pause after the server's Disconnect (2 seconds), and while its
// successor is held by the wait file (the predecessor watches the port until
// the successor takes over). Each of several connections from an address
// that is no configured server is closed while the daemon still waits there
// (an order, not a time: a daemon that left them for the end of the wait
// would never close them while the program or the successor is held, and
// would close the one of the pause only when the pause is over). The server's
// connection made while the successor is held is not lost: the successor's
// conversation begins with it once the wait file is gone. The program run by
// the "Perform" inherits no socket of the daemon's.
TEST(ClientdStrangers, StrangersAreClosedAtOnceWhereverTheDaemonWaits) {
  ZQ_CLIENTD_TEST_TIMING();
  ClientdOptions o;
  o.time_divisor = 1;  // the real pause
  o.log_level = 3;
  Clientd d(o);
  TempDir work("waits");
  const std::string started = work.file("started");
  const std::string go = work.file("go");
  d.dir().AddBinScript("slow", "echo $$ > '" + started + ".tmp'; mv '" + started + ".tmp' '" + started +
                                   "'\nwhile [ ! -e '" + go + "' ]; do sleep 0.05; done\necho slept\n");
  // A "Perform" runs the programs of the installation that zq.ini names.
  ASSERT_TRUE(WriteFile("/etc/default/zq.ini", "[Location Information]\nZQDIR=" + d.dir().path() + "\n"));
  ASSERT_TRUE(d.StartStandalone());
  // Far above what closing a connection takes on a loaded machine; a daemon
  // that does not take strangers while it waits leaves them open longer.
  constexpr double kClosedWithin = 10.0;
  auto strangers_closed = [&](const char* where) {
    for (int i = 0; i < 4; ++i) {
      EXPECT_GE(SecondsUntilClosed("127.0.0.2", d.port(), kClosedWithin), 0.0)
          << where << ": a stranger's connection stayed open for " << kClosedWithin << " s";
    }
  };

  std::unique_ptr<Child> perform = d.StartPeer({"request 26 75=x 76='slow'", "request 62", "disconnect"});
  ASSERT_TRUE(WaitUntil([&] { return PathExists(started); })) << perform->Out() << d.Log();
  const pid_t program = static_cast<pid_t>(atol(ReadFile(started).c_str()));
  for (int fd = 0; fd < 256; ++fd) {
    const std::string target = FdTarget(program, fd);
    EXPECT_EQ(target.find("socket:"), std::string::npos) << "descriptor " << fd << " of the program";
  }
  strangers_closed("during a Perform");
  EXPECT_EQ(kill(program, 0), 0) << "the Perform ended before the strangers were tried";

  // The pause after the Disconnect: it begins after the daemon has logged
  // the Disconnect and lasts 2 seconds, so a stranger closed less than 2
  // seconds after that line (the log's clock is this one's) was closed by
  // the pausing daemon; one that the pause left alone would be closed only
  // after it. A try that a busy machine let begin too late to tell is made
  // again after another conversation's Disconnect.
  constexpr int64_t kPauseMs = 2000;
  auto stranger_closed_in_the_pause = [&](Child& peer, size_t disconnects) {
    EXPECT_TRUE(WaitUntil([&] { return peer.Out().find("Dis_f:ok") != std::string::npos; }))
        << peer.Out() << peer.Err() << d.Log();
    EXPECT_TRUE(d.WaitLogMore("DISCONNECT_function", disconnects)) << d.Log();
    const int64_t logged = LoggedWallMs(d.Log(), "DISCONNECT_function", disconnects);
    EXPECT_GT(logged, 0) << d.Log();
    if (WallMs() >= logged + kPauseMs) return false;  // too late to tell
    EXPECT_GE(SecondsUntilClosed("127.0.0.2", d.port(), kClosedWithin), 0.0)
        << "in the Disconnect pause: a stranger's connection stayed open for " << kClosedWithin << " s";
    const int64_t closed = WallMs();
    EXPECT_LT(closed, logged + kPauseMs) << "a stranger that came in the Disconnect pause was closed "
                                         << closed - logged << " ms after the Disconnect was logged\n"
                                         << d.Log();
    return true;
  };
  size_t disconnects = Count(d.Log(), "DISCONNECT_function");
  ASSERT_TRUE(WriteFile(go, ""));
  bool told = stranger_closed_in_the_pause(*perform, disconnects);
  ASSERT_EQ(perform->Wait(), 0) << perform->Out() << perform->Err() << d.Log();
  EXPECT_NE(perform->Out().find("slept"), std::string::npos) << perform->Out();
  for (int again = 0; again < 3 && !told; ++again) {
    disconnects = Count(d.Log(), "DISCONNECT_function");
    std::unique_ptr<Child> next = d.StartPeer({"request 62", "disconnect"});
    told = stranger_closed_in_the_pause(*next, disconnects);
    EXPECT_EQ(next->Wait(), 0) << next->Out() << next->Err() << d.Log();
  }
  EXPECT_TRUE(told) << "no stranger could be tried within a Disconnect pause";

  const pid_t second = d.WaitPid();
  ASSERT_GT(second, 0);
  ASSERT_TRUE(d.ConversationThatHoldsTheSuccessor());
  strangers_closed("while the successor is held by the wait file");
  const std::string holding = "holding the connection of 127.0.0.1 for the next conversation";
  const size_t before = Count(d.Log(), holding);
  std::unique_ptr<Child> held = d.StartPeer({"request 62", "disconnect"});
  ASSERT_TRUE(d.WaitLogMore(holding, before)) << d.Log();
  strangers_closed("while the successor is held, the server's connection held");
  unlink(d.wait_file().c_str());
  EXPECT_EQ(held->Wait(), 0) << held->Out() << held->Err() << d.Log();
  EXPECT_NE(held->Out().find("76='9.1.0-2.20161130_2144'"), std::string::npos) << held->Out();
  EXPECT_TRUE(d.WaitLog("the next conversation begins with the connection the predecessor held")) << d.Log();
}

// The job's own commands are waits of the daemon too: while the before-job
// and the after-job command of a queued backup run (each held until the test
// lets it end, through the shell as the job's operator), strangers'
// connections to the control port are closed, each while the command still
// runs.
TEST(ClientdStrangers, StrangersAreClosedAtOnceWhileTheJobsCommandsRun) {
  ZQ_CLIENTD_TEST_TIMING();
  ClientdOptions o;
  o.server_host = true;  // the server listens for the call-back on the daemon's port number
  o.log_level = 3;
  Clientd d(o);
  TempDir work("jobcommands");
  ASSERT_NO_FATAL_FAILURE(MakeBackupSource(work, 2000));
  ASSERT_TRUE(d.StartStandalone());
  for (const char* option : {"--before", "--after"}) {
    SCOPED_TRACE(option);
    // The command notes its shell's process id, then runs until `go` exists.
    const std::string started = work.file(std::string(option + 2) + ".started");
    const std::string go = work.file(std::string(option + 2) + ".go");
    const std::string command = "echo $$ > " + started + ".tmp; mv " + started + ".tmp " + started +
                                "; while [ ! -e " + go + " ]; do sleep 0.05; done";
    const std::vector<std::string> road = BackupRoad(d, work, "8", {option, command});
    Child peer(d.PeerArgv(road), work.file(std::string(option + 2) + ".out"));
    ASSERT_TRUE(WaitUntil([&] { return PathExists(started); })) << peer.Out() << d.Log();
    const pid_t shell = static_cast<pid_t>(atol(ReadFile(started).c_str()));
    // Far above what closing a connection takes on a loaded machine; a daemon
    // that does not take strangers while the command runs never closes them.
    constexpr double kClosedWithin = 10.0;
    for (int i = 0; i < 4; ++i)
      EXPECT_GE(SecondsUntilClosed("127.0.0.2", d.port(), kClosedWithin), 0.0)
          << "a stranger's connection stayed open for " << kClosedWithin << " s";
    EXPECT_EQ(kill(shell, 0), 0) << "the command ended before the strangers were tried";
    ASSERT_TRUE(WriteFile(go, ""));
    EXPECT_EQ(peer.Wait(), 0) << peer.Out() << peer.Err() << d.Log();
    EXPECT_NE(peer.Out().find("= disconnect: Functions Complete"), std::string::npos) << peer.Out();
    ASSERT_TRUE(d.WaitListening()) << d.Log();
  }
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
