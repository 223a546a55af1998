// zq-test-nsrun
// The fixed ports of a stand-alone listener (control port 1743, data port
// 1744), in a private network namespace: the data listener takes the control
// port's number again, a kept listener serves conversation after
// conversation and is watched during each, the data connection is taken by
// the listener rule, and a busy control port ends the set-up.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "protocol/channel.h"
#include "protocol/device.h"
#include "protocol/hooks.h"
#include "protocol/listener_watch.h"
#include "runtime/fd.h"
#include "runtime/records.h"
#include "tests/protocol/channel_support.h"
#include "tests/support/connections.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"

namespace {

using zqtest::AcceptQueueLength;
using zqtest::BeginConnectFrom;
using zqtest::Child;
using zqtest::ClosedByPeer;
using zqtest::ConnectFrom;
using zqtest::HandshakeDone;
using zqtest::LogCapture;
using zqtest::PeerArgs;
using zqtest::StillOpen;
using zqtest::WaitUntil;

class PortsTest : public zqtest::ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    zqtest::InstallTestInfoLayer();
    State.Control_port = 1743;
    State.Data_port = 1744;
    State.Direction = DIR_SERVER;
    State.Channels_to_open = OPEN_BOTH;
  }
};

TEST_F(PortsTest, StandAloneListenerAnnouncesItsControlPortForData) {
  ASSERT_GE(Vwn_init("DORIR", 0, OPEN_BOTH, "server"), 0);
  EXPECT_EQ(zqtest::BoundPort(channel.Control_fd), 1743);
  EXPECT_EQ(State.Data_port, 1743);
  Child peer(PeerArgs({"connect", "127.0.0.1", "1743", "-e", "disconnect"}), dir_.file("peer.out"));
  ASSERT_EQ(Vwn_open("DORIR", 0), VWN_HANDLE);
  EXPECT_EQ(State.Data_port, 1743);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  ASSERT_EQ(getsockname(channel.Data_fd, reinterpret_cast<sockaddr*>(&local), &len), 0);
  EXPECT_EQ(ntohs(local.sin_port), 1743);
  ASSERT_GT(Vwn_ioctl(VWN_HANDLE, N_GET_REQUEST, nullptr), 0);
  EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_PUT_ACK, nullptr), 0);
  EXPECT_EQ(peer.Wait(), 0) << peer.Out() << peer.Err();
  EXPECT_NE(peer.Out().find("76='Connect' 120='1743'"), std::string::npos) << peer.Out();
}

// A kept listener (a stand-alone daemon's) serves the control and the data
// connection of every conversation and outlives each: the port is never
// bound anew and never free.
TEST_F(PortsTest, KeptListenerServesEveryConversation) {
  ASSERT_EQ(OpenKeptListener(), 0) << State.Error_text;
  const int kept = channel.Listen_fd;
  ASSERT_GE(kept, 0);
  EXPECT_EQ(zqtest::BoundPort(kept), 1743);
  EXPECT_EQ(State.Session_state, 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_GE(Vwn_init("DORIR", 0, OPEN_BOTH, "server"), 0);
    EXPECT_EQ(channel.Control_fd, kept);
    Child peer(PeerArgs({"connect", "127.0.0.1", "1743", "-e", "disconnect"}), dir_.file("peer.out"));
    ASSERT_EQ(Vwn_open("DORIR", 0), VWN_HANDLE);
    EXPECT_NE(channel.Control_fd, kept);
    EXPECT_NE(channel.Data_fd, kept);
    EXPECT_EQ(State.Data_port, 1743);
    ASSERT_GT(Vwn_ioctl(VWN_HANDLE, N_GET_REQUEST, nullptr), 0);
    EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_PUT_ACK, nullptr), 0);
    EXPECT_EQ(peer.Wait(), 0) << peer.Out() << peer.Err();
    EXPECT_NE(peer.Out().find("76='Connect' 120='1743'"), std::string::npos) << peer.Out();
    Vwn_close();
    State.Session_state = 0;
    EXPECT_EQ(channel.Listen_fd, kept);
    EXPECT_TRUE(IsTcpListener(kept));
  }
  // Closed before a connection came: still the listener.
  ASSERT_GE(Vwn_init("DORIR", 0, OPEN_BOTH, "server"), 0);
  Vwn_close();
  EXPECT_TRUE(IsTcpListener(kept));
  close(kept);
  channel.Listen_fd = -1;
}

// The words of a peer that connects to the kept listener (with the options)
// and sends the Disconnect.
std::vector<std::string> DisconnectingPeer(std::vector<std::string> options = {}) {
  std::vector<std::string> words = {"connect", "127.0.0.1", "1743"};
  words.insert(words.end(), options.begin(), options.end());
  words.insert(words.end(), {"-e", "disconnect"});
  return words;
}

// What the "Connect" acknowledgement of the next test case is followed by:
// the wait for the peer's own data connection on the data port (when it makes
// one), then connections from the given addresses (to the data port, or to
// the kept listener's).
struct AfterAck {
  int data_port = 1743;
  bool peer_data = false;
  std::vector<const char*> sources;
  bool to_kept_listener = false;
  // Connections begun (not waited for) from these addresses to the kept
  // listener while the data connection is awaited on it.
  std::vector<const char*> kept_off;
};
AfterAck g_after_ack;
std::vector<UniqueFd> g_extra;
std::vector<UniqueFd> g_kept_off;

// The instructions of the socket filter attached to the descriptor (0: none).
int FilterLength(int fd) {
  socklen_t length = 0;
  return getsockopt(fd, SOL_SOCKET, SO_GET_FILTER, nullptr, &length) == 0 ? static_cast<int>(length) : -1;
}
int (*g_real_ack)(const char*, int32_t) = nullptr;

int AckThenConnect(const char* text, int32_t port) {
  int result = g_real_ack(text, port);
  if (g_after_ack.peer_data) {
    EXPECT_TRUE(WaitUntil([] { return AcceptQueueLength(g_after_ack.data_port) == 1; }));
  }
  for (const char* source : g_after_ack.sources) {
    g_extra.push_back(ConnectFrom(source, g_after_ack.to_kept_listener ? 1743 : g_after_ack.data_port));
    EXPECT_TRUE(g_extra.back().valid()) << source;
  }
  for (const char* source : g_after_ack.kept_off) {
    g_kept_off.push_back(BeginConnectFrom(source, 1743));
    EXPECT_TRUE(g_kept_off.back().valid()) << source;
  }
  return result;
}

// The data connection by the listener rule: connections from an address that
// is not a configured server (127.0.0.2) never count; one from the server's
// address that waits before the data port is announced is closed; two or more
// from the server's address waiting at once end the conversation with none
// taken; with a data listener of its own the kept listener is watched during
// the data wait. Whatever is not taken is closed: nothing stays queued. While
// the data connection is awaited on the kept listener, no other address gets
// through the handshake there (a flood of them cannot crowd the server's data
// connection out of the listener's queue), and the data connection carries
// no filter of its own; afterwards the listener is open to all again.
TEST_F(PortsTest, DataConnectionByTheListenerRule) {
  WriteIni("", "[Server Information]\nServer1=127.0.0.1\n");
  ASSERT_EQ(OpenKeptListener(), 0) << State.Error_text;
  const int kept = channel.Listen_fd;
  g_real_ack = g_send_ack_with_data_port_hook;
  struct Case {
    const char* what;
    std::vector<const char*> before_ack;  // waiting on the kept listener before the announcement
    AfterAck after_ack;
    std::vector<std::string> peer_options;
    bool opens;
  };
  const Case cases[] = {
      {"the server's address before the announcement", {"127.0.0.1"}, {1743, true, {}, false, {}}, {}, true},
      {"strangers before and with the data connection",
       {"127.0.0.2", "127.0.0.2"},
       {1743, true, {}, false, {"127.0.0.2", "127.0.0.2", "127.0.0.2"}},
       {},
       true},
      {"the server's and another from its address", {}, {1743, true, {"127.0.0.1"}, false, {}}, {}, false},
      {"two from the server's address, none its own",
       {},
       {1743, false, {"127.0.0.1", "127.0.0.1"}, false, {}},
       {"--no-data"},
       false},
      {"a data listener of its own, the server's address on the kept one",
       {},
       {1751, true, {"127.0.0.1", "127.0.0.2"}, true, {}},
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GE(Vwn_init("DORIR", 0, OPEN_BOTH, "server"), 0);
    if (c.after_ack.data_port != 1743) State.Data_port = c.after_ack.data_port;
    Child peer(PeerArgs(DisconnectingPeer(c.peer_options)), dir_.file("peer.out"));
    ASSERT_TRUE(WaitUntil([&] { return AcceptQueueLength(1743) == 1; }));  // its control connection
    // The control connection is taken first: the earlier ones wait behind it.
    for (const char* source : c.before_ack) {
      g_extra.push_back(ConnectFrom(source, 1743));
      ASSERT_TRUE(g_extra.back().valid()) << source;
    }
    g_after_ack = c.after_ack;
    g_send_ack_with_data_port_hook = AckThenConnect;
    LogCapture log(0);
    const int opened = Vwn_open("DORIR", 0);
    g_send_ack_with_data_port_hook = g_real_ack;
    for (UniqueFd& fd : g_kept_off) EXPECT_FALSE(HandshakeDone(fd.get())) << "let in during the data wait";
    for (UniqueFd& fd : g_kept_off) {
      EXPECT_TRUE(WaitUntil([&] { return HandshakeDone(fd.get()); })) << "kept off after the data wait";
      g_extra.push_back(std::move(fd));
    }
    g_kept_off.clear();
    if (c.opens) {
      ASSERT_EQ(opened, VWN_HANDLE) << log.Messages();
      EXPECT_EQ(FilterLength(channel.Data_fd), 0);
      EXPECT_EQ(FilterLength(kept), 0);
      EXPECT_EQ(State.Data_port, c.after_ack.data_port);
      ASSERT_GT(Vwn_ioctl(VWN_HANDLE, N_GET_REQUEST, nullptr), 0);
      EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_PUT_ACK, nullptr), 0);
      EXPECT_EQ(peer.Wait(), 0) << peer.Out() << peer.Err();
    } else {
      EXPECT_EQ(opened, NET_ERR_DISCONNECT);
      EXPECT_EQ(
          log.Count("from 127.0.0.1 waited on the data port at once: the data connection cannot be told "
                    "from another; none is taken"),
          1)
          << log.Messages();
      // The peer waits for the answer to its Disconnect: it ends when the
      // control connection does, as the daemon's close would end it (the
      // listeners and what waits there stay for the checks below).
      if (channel.Control_fd >= 0 && channel.Control_fd != channel.Listen_fd)
        shutdown(channel.Control_fd, SHUT_RDWR);
      EXPECT_NE(peer.Wait(), 0);
    }
    const std::string messages = log.Messages();
    if (messages.find("127.0.0.2") != std::string::npos) {
      // Strangers are refused with one line, however many there were.
      EXPECT_EQ(log.Count("Refused a connection from 127.0.0.2: not a configured server"), 1) << messages;
    }
    // Nothing that was not taken stays open or queued.
    for (UniqueFd& fd : g_extra) EXPECT_TRUE(ClosedByPeer(fd.get()));
    EXPECT_EQ(AcceptQueueLength(1743), 0);
    Vwn_close();
    State.Session_state = 0;
    net_errno = 0;
    g_extra.clear();
  }
  EXPECT_TRUE(IsTcpListener(kept));
  close(kept);
  channel.Listen_fd = -1;
}

// While a conversation is on, every wait closes what arrives on the kept
// listener (a stranger's connection and a configured server's), and so does
// the end of the conversation; once the conversation's watch has ended (as
// the server's Disconnect ends it), every wait closes a stranger's connection
// at once and holds the server's (the latest) for the next conversation,
// which begins with it.
TEST_F(PortsTest, KeptListenerIsWatchedDuringTheConversation) {
  WriteIni("", "[Server Information]\nServer1=127.0.0.1\n");
  ASSERT_EQ(OpenKeptListener(), 0) << State.Error_text;
  const int kept = channel.Listen_fd;
  ASSERT_GE(Vwn_init("DORIR", 0, OPEN_BOTH, "server"), 0);
  Child peer(PeerArgs({"connect", "127.0.0.1", "1743", "-e", "request 5 73=x", "-e", "disconnect"}),
             dir_.file("peer.out"));
  ASSERT_EQ(Vwn_open("DORIR", 0), VWN_HANDLE);
  LogCapture log(0);
  std::vector<UniqueFd> extra;
  for (const char* source : {"127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.1"}) {
    extra.push_back(ConnectFrom(source, 1743));
    ASSERT_TRUE(extra.back().valid()) << source;
  }
  // The wait for the request closes them.
  ASSERT_GT(Vwn_ioctl(VWN_HANDLE, N_GET_REQUEST, nullptr), 0);
  for (UniqueFd& fd : extra) EXPECT_TRUE(ClosedByPeer(fd.get()));
  EXPECT_EQ(AcceptQueueLength(1743), 0);
  EXPECT_EQ(log.Count("Refused a connection from 127.0.0.2: not a configured server"), 1) << log.Messages();
  EXPECT_EQ(log.Count("Refused a connection from 127.0.0.1: a conversation is in progress"), 1)
      << log.Messages();
  EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_PUT_ACK, nullptr), 0);
  ASSERT_GT(Vwn_ioctl(VWN_HANDLE, N_GET_REQUEST, nullptr), 0);  // the Disconnect
  // After the last wait: closed with the channels.
  UniqueFd late = ConnectFrom("127.0.0.1", 1743);
  ASSERT_TRUE(late.valid());
  EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_PUT_ACK, nullptr), 0);
  Vwn_close();
  EXPECT_TRUE(ClosedByPeer(late.get()));
  EXPECT_EQ(AcceptQueueLength(1743), 0);
  EXPECT_EQ(peer.Wait(), 0) << peer.Out() << peer.Err();
  State.Session_state = 0;

  // The next conversation, ended by the watch's end: what comes after it is
  // taken at once, the server's connection held, the latest of two.
  ASSERT_GE(Vwn_init("DORIR", 0, OPEN_BOTH, "server"), 0);
  Child second(PeerArgs({"connect", "127.0.0.1", "1743", "-e", "disconnect"}), dir_.file("second.out"));
  ASSERT_EQ(Vwn_open("DORIR", 0), VWN_HANDLE);
  ASSERT_GT(Vwn_ioctl(VWN_HANDLE, N_GET_REQUEST, nullptr), 0);
  ListenerWatchEnd();
  EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_PUT_ACK, nullptr), 0);
  std::vector<UniqueFd> after;
  for (const char* source : {"127.0.0.1", "127.0.0.2", "127.0.0.1"}) {
    after.push_back(ConnectFrom(source, 1743));
    ASSERT_TRUE(after.back().valid()) << source;
  }
  Select_read_ms(0, CONTROL_CHANNEL);  // a wait after the watch's end
  Vwn_close();
  EXPECT_EQ(second.Wait(), 0) << second.Out() << second.Err();
  EXPECT_TRUE(ClosedByPeer(after[0].get())) << "replaced by the later one";
  EXPECT_TRUE(ClosedByPeer(after[1].get())) << "a stranger's";
  EXPECT_TRUE(StillOpen(after[2].get()));
  EXPECT_EQ(AcceptQueueLength(1743), 0);
  State.Session_state = 0;

  // The next conversation begins with the connection held: nothing else is
  // accepted (a stranger that waits is closed by the conversation's watch).
  UniqueFd stranger = ConnectFrom("127.0.0.2", 1743);
  ASSERT_TRUE(stranger.valid());
  sockaddr_in held_local{};
  socklen_t len = sizeof held_local;
  ASSERT_EQ(getsockname(after[2].get(), reinterpret_cast<sockaddr*>(&held_local), &len), 0);
  ASSERT_GE(Vwn_init("DORIR", 0, OPEN_BOTH, "server"), 0);
  // No data connection comes: the opening ends after the quit peek.
  EXPECT_LT(Vwn_open("DORIR", 0), 0);
  sockaddr_in control_peer = channel.Peer_addr;
  EXPECT_EQ(control_peer.sin_port, held_local.sin_port);
  EXPECT_TRUE(ClosedByPeer(stranger.get()));
  char connect_ack[8];
  EXPECT_GT(recv(after[2].get(), connect_ack, sizeof connect_ack, 0), 0) << "the \"Connect\" acknowledgement";
  Vwn_close();
  close(kept);
  channel.Listen_fd = -1;
}

// Once the session is set to end (SHUTTING DOWN after a failed step, RESET
// CONNECTION after a lost peer), once the peer has hung up (found by a wait
// before the channel layer has read that far), or once a read or write has
// found the peer gone (on the data channel here), the conversation is over
// for the watch of the kept listener, though its channels may still be open
// and its last packet still go out: a wait and the close of the channels
// hold the server's connection for the next conversation and close a
// stranger's. Before that, the server's connection is closed as one that
// came during the conversation.
TEST_F(PortsTest, KeptListenerHoldsTheServersConnectionOnceTheConversationIsOver) {
  WriteIni("", "[Server Information]\nServer1=127.0.0.1\n");
  ASSERT_EQ(OpenKeptListener(), 0) << State.Error_text;
  const int kept = channel.Listen_fd;
  enum class End { kState, kHangUpFoundByAWait, kDisconnectFound };
  struct Case {
    const char* name;
    End end;
    int state;  // the session state set (End::kState)
  };
  for (const Case& c : {Case{"SHUTTING DOWN", End::kState, CS_SHUTTING_DOWN},
                        Case{"RESET CONNECTION", End::kState, CS_RESET_CONNECTION},
                        Case{"the peer hung up, found by a wait", End::kHangUpFoundByAWait, 0},
                        Case{"a disconnect found on the data channel", End::kDisconnectFound, 0}}) {
    SCOPED_TRACE(c.name);
    State.Session_state = 0;
    ASSERT_GE(Vwn_init("DORIR", 0, OPEN_BOTH, "server"), 0);
    // The peer hangs up after the answer, or (a disconnect found) waits for a
    // request until the daemon closes the channels.
    const bool stays = c.end == End::kDisconnectFound;
    Child peer(PeerArgs({"connect", "127.0.0.1", "1743", "-e", "request 5 73=x", "-e",
                         stays ? "expect R" : "close"}),
               dir_.file("peer.out"));
    ASSERT_EQ(Vwn_open("DORIR", 0), VWN_HANDLE);
    ASSERT_GT(Vwn_ioctl(VWN_HANDLE, N_GET_REQUEST, nullptr), 0);
    UniqueFd during = ConnectFrom("127.0.0.1", 1743);
    ASSERT_TRUE(during.valid());
    PollWatchingListener(nullptr, 0, 0);
    EXPECT_TRUE(ClosedByPeer(during.get())) << "came during the conversation";

    if (c.end == End::kState) State.Session_state = c.state;
    EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_PUT_ACK, nullptr), 0);  // the last packet
    int peer_status = c.end == End::kHangUpFoundByAWait ? peer.Wait() : -1;
    UniqueFd stranger = ConnectFrom("127.0.0.2", 1743);
    UniqueFd server = ConnectFrom("127.0.0.1", 1743);
    ASSERT_TRUE(stranger.valid());
    ASSERT_TRUE(server.valid());
    if (c.end == End::kDisconnectFound) {
      // As a read of the data channel that found its end reports it.
      errno = 0;
      EXPECT_EQ(CheckDisconnect(0, DATA_CHANNEL), 0);
      EXPECT_EQ(channel.Control_fd, -1) << "closed on the disconnect";
    } else {
      PollWatchingListener(nullptr, 0, 0);
    }
    EXPECT_TRUE(ClosedByPeer(stranger.get()));
    EXPECT_TRUE(StillOpen(server.get()));
    UniqueFd at_close = ConnectFrom("127.0.0.1", 1743);
    ASSERT_TRUE(at_close.valid());
    Vwn_close();
    if (c.end != End::kHangUpFoundByAWait) peer_status = peer.Wait();
    EXPECT_EQ(peer_status, stays ? 1 : 0) << peer.Out() << peer.Err();
    EXPECT_TRUE(ClosedByPeer(server.get())) << "replaced by the later one";
    EXPECT_TRUE(StillOpen(at_close.get()));
    EXPECT_EQ(AcceptQueueLength(1743), 0);
    sockaddr_in held_peer{};
    UniqueFd held(TakeHeldConnection(&held_peer));
    ASSERT_TRUE(held.valid());
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ASSERT_EQ(getsockname(at_close.get(), reinterpret_cast<sockaddr*>(&local), &len), 0);
    EXPECT_EQ(held_peer.sin_port, local.sin_port);
  }
  State.Session_state = 0;
  net_errno = 0;
  close(kept);
  channel.Listen_fd = -1;
}

TEST_F(PortsTest, BusyControlPortEndsTheSetUp) {
  int busy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(1743);
  ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(busy, 1), 0);
  LogCapture log(0);
  EXPECT_EQ(Vwn_init("DORIR", 0, OPEN_BOTH, "server"), -1);
  EXPECT_EQ(State.Session_state, CS_SHUTTING_DOWN);
  EXPECT_STREQ(State.Error_text, "<** UNABLE TO BIND **> channel 1743\n");
  // A kept listener cannot be had either; the session state stays.
  SetUp();
  EXPECT_EQ(OpenKeptListener(), -1);
  EXPECT_EQ(channel.Listen_fd, -1);
  EXPECT_EQ(State.Session_state, 0);
  // With three tries the listener moves up to the first free port.
  SetUp();
  WriteIni("dataport_count=3");
  int busy2 = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  a.sin_port = htons(1744);
  ASSERT_EQ(bind(busy2, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_GE(Vwn_init("DORIR", 0, OPEN_BOTH, "server"), 0);
  EXPECT_EQ(zqtest::BoundPort(channel.Control_fd), 1745);
  EXPECT_EQ(State.Data_port, 1745);
  close(busy);
  close(busy2);
}

}  // namespace
