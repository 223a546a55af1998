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

#include "protocol/channel.h"
#include "protocol/device.h"
#include "runtime/records.h"
#include "tests/protocol/channel_support.h"
#include "tests/support/log_capture.h"

namespace {

using zqtest::Child;
using zqtest::LogCapture;
using zqtest::PeerArgs;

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
