// zq-test-nsrun
// The fixed ports of a stand-alone listener (control port 1743, data port
// 1744), in a private network namespace: the data listener takes the control
// port's number again, a kept listener serves conversation after
// conversation, and a busy control port ends the set-up.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "protocol/channel.h"
#include "protocol/device.h"
#include "protocol/hooks.h"
#include "runtime/fd.h"
#include "runtime/records.h"
#include "tests/protocol/channel_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"

namespace {

using zqtest::Child;
using zqtest::LogCapture;
using zqtest::PeerArgs;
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

// Connects a socket to the kept listener from 127.0.0.1 (as a second server
// of the same host would) and waits until it is queued there.
bool ConnectStranger(std::vector<UniqueFd>* strangers) {
  const int before = WaitingConnections(channel.Listen_fd);
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(1743);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!fd || connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
  strangers->push_back(std::move(fd));
  return WaitUntil([&] { return WaitingConnections(channel.Listen_fd) == before + 1; });
}

// What the "Connect" acknowledgement of the next test case is followed by:
// the peer's own data connection (when it makes one) and then strangers.
struct AfterAck {
  bool peer_data = false;
  int strangers = 0;
};
AfterAck g_after_ack;
std::vector<UniqueFd> g_strangers;
int (*g_real_ack)(const char*, int32_t) = nullptr;

int AckThenStrangers(const char* text, int32_t port) {
  int result = g_real_ack(text, port);
  if (g_after_ack.peer_data) {
    EXPECT_TRUE(WaitUntil([] { return WaitingConnections(channel.Listen_fd) == 1; }));
  }
  for (int i = 0; i < g_after_ack.strangers; ++i) EXPECT_TRUE(ConnectStranger(&g_strangers));
  return result;
}

// More than one connection from the server's address waiting for the data
// accept (one already waiting before the data port was announced, the
// server's own with another after it, or two others): the data connection
// cannot be told by its address, so none is taken and the conversation ends;
// the connections stay queued for the next conversation.
TEST_F(PortsTest, DataConnectionThatCannotBeToldIsNotTaken) {
  ASSERT_EQ(OpenKeptListener(), 0) << State.Error_text;
  const int kept = channel.Listen_fd;
  g_real_ack = g_send_ack_with_data_port_hook;
  struct Case {
    const char* what;
    int before_ack;
    AfterAck after_ack;
    std::vector<std::string> peer_options;
  };
  const Case cases[] = {
      {"one waiting before the announcement", 1, {}, {}},
      {"the server's and another after it", 0, {true, 1}, {}},
      {"two others", 0, {false, 2}, {"--no-data"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GE(Vwn_init("DORIR", 0, OPEN_BOTH, "server"), 0);
    std::vector<std::string> words = {"connect", "127.0.0.1", "1743"};
    words.insert(words.end(), c.peer_options.begin(), c.peer_options.end());
    words.insert(words.end(), {"-e", "disconnect"});
    Child peer(PeerArgs(words), dir_.file("peer.out"));
    ASSERT_TRUE(WaitUntil([&] { return WaitingConnections(kept) == 1; }));  // its control connection
    for (int i = 0; i < c.before_ack; ++i) ASSERT_TRUE(ConnectStranger(&g_strangers));
    g_after_ack = c.after_ack;
    g_send_ack_with_data_port_hook = AckThenStrangers;
    LogCapture log(0);
    EXPECT_EQ(Vwn_open("DORIR", 0), NET_ERR_DISCONNECT);
    g_send_ack_with_data_port_hook = g_real_ack;
    EXPECT_EQ(log.Count("the data connection cannot be told from another"), 1) << log.Messages();
    // Nothing was taken: every connection still waits.
    const int waiting = c.before_ack + (c.after_ack.peer_data ? 1 : 0) + c.after_ack.strangers;
    EXPECT_EQ(WaitingConnections(kept), waiting);
    Vwn_close();
    State.Session_state = 0;
    net_errno = 0;
    EXPECT_NE(peer.Wait(), 0);
    // The next conversation starts with an empty queue.
    for (int i = 0; i < waiting; ++i) close(accept4(kept, nullptr, nullptr, SOCK_CLOEXEC));
    g_strangers.clear();
  }
  // The server's data connection alone is taken.
  ASSERT_GE(Vwn_init("DORIR", 0, OPEN_BOTH, "server"), 0);
  Child peer(PeerArgs({"connect", "127.0.0.1", "1743", "-e", "disconnect"}), dir_.file("peer.out"));
  ASSERT_EQ(Vwn_open("DORIR", 0), VWN_HANDLE);
  ASSERT_GT(Vwn_ioctl(VWN_HANDLE, N_GET_REQUEST, nullptr), 0);
  EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_PUT_ACK, nullptr), 0);
  EXPECT_EQ(peer.Wait(), 0) << peer.Out() << peer.Err();
  Vwn_close();
  State.Session_state = 0;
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
