// SSL on the channels: set-up failures, our listener against openssl
// s_client, our connecting side against openssl s_server, plain text against
// TLS both ways, and the quit peek that must not take bytes from the control
// stream (plain and TLS).
#include "protocol/ssl_layer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol/builders.h"
#include "protocol/channel.h"
#include "protocol/decoder.h"
#include "protocol/device.h"
#include "protocol/packet.h"
#include "protocol/proto_times.h"
#include "runtime/records.h"
#include "tests/protocol/channel_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"

namespace {

using zqtest::Child;
using zqtest::LogCapture;
using zqtest::PeerArgs;

// A port nobody listens on (bound once, then released).
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int port = zqtest::BoundPort(fd);
  close(fd);
  return port;
}

// Waits until the child's standard output holds the text.
bool WaitForOutput(const Child& child, const std::string& text) {
  return zqtest::WaitUntil([&] { return child.Out().find(text) != std::string::npos; });
}

class SslTest : public zqtest::ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    zqtest::InstallTestInfoLayer();
    State.Control_port = 0;
    ASSERT_TRUE(zqtest::MakeCertificate(dir_, "server"));
    ASSERT_TRUE(zqtest::MakeCertificate(dir_, "other"));
  }
  void ConfigureTls(const std::string& cert = "server", const std::string& key = "server") {
    WriteIni("UseSSL=yes\ncertfile=" + dir_.file(cert + ".crt") + "\nkeyfile=" +
             dir_.file(key + ".key"));
    channel.Use_ssl = 1;
  }
  int Listen(int channels) {
    State.Direction = DIR_SERVER;
    State.Channels_to_open = channels;
    EXPECT_GE(Vwn_init("DORIR", 0, channels, "server"), 0);
    return zqtest::BoundPort(channel.Control_fd);
  }
  std::vector<std::string> Openssl(std::vector<std::string> words) {
    words.insert(words.begin(), "/usr/bin/openssl");
    return words;
  }
};

TEST_F(SslTest, SetUpFailures) {
  LogCapture log(4);
  ConfigureTls("server", "other");  // a key that does not belong to the certificate
  EXPECT_EQ(init_ssl(DIR_SERVER), -1);
  EXPECT_EQ(channel.Use_ssl, 1);
  EXPECT_NE(log.Messages().find("priv key!!!!"), std::string::npos);  // refused at loading or checking
  WriteIni("UseSSL=yes\nkeyfile=" + dir_.file("server.key"));
  EXPECT_EQ(init_ssl(DIR_SERVER), -1);
  EXPECT_EQ(channel.Use_ssl, 0);  // no certificate setting: SSL off
  EXPECT_NE(log.Messages().find("Failed getting Certificate file"), std::string::npos);
  WriteIni("UseSSL=yes\ncertfile=" + dir_.file("missing.crt") + "\nkeyfile=" + dir_.file("server.key"));
  channel.Use_ssl = 1;
  EXPECT_EQ(init_ssl(DIR_SERVER), -1);
  EXPECT_NE(log.Messages().find("Failed loading cert"), std::string::npos);
  EXPECT_EQ(init_ssl(DIR_CLIENT), 0);  // the connecting side needs no certificate
  channel.Use_ssl = 0;
  EXPECT_EQ(init_ssl(DIR_SERVER), 0);
  // A failed set-up fails the session set-up.
  ConfigureTls("server", "other");
  State.Direction = DIR_SERVER;
  EXPECT_EQ(Vwn_init("DORIR", 0, OPEN_BOTH, "server"), -1);
  EXPECT_EQ(State.Session_state, CS_SHUTTING_DOWN);
}

// Our listener against openssl s_client, which types "quit" instead of
// opening the data channel: the handshake, the "Connect" acknowledgement
// through TLS and the quit peek through SSL_peek.
TEST_F(SslTest, ListenerAgainstOpensslClient) {
  ConfigureTls();
  int port = Listen(OPEN_BOTH);
  Child client(Openssl({"s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-quiet",
                        "-nocommands"}),
               dir_.file("s_client.out"), true);
  ASSERT_TRUE(client.Feed("quit\n", 5));
  LogCapture log(4);
  EXPECT_EQ(Vwn_open("DORIR", 0), NET_ERR_DISCONNECT);
  std::string text = log.Messages();
  EXPECT_NE(text.find("Test connection was terminated by user"), std::string::npos);
  EXPECT_EQ(text.find("SSL_accept() failed"), std::string::npos);
  EXPECT_TRUE(WaitForOutput(client, "Connect")) << client.Out() << client.Err();
}

// Our connecting side against two openssl s_server, one per channel: the
// control server hands over the "Connect" acknowledgement naming the data
// server's port; both then receive what we send.
TEST_F(SslTest, ClientAgainstOpensslServers) {
  int control_port = FreePort();
  int data_port = FreePort();
  auto server = [&](int port, const std::string& name) {
    return std::make_unique<Child>(
        Openssl({"s_server", "-accept", std::to_string(port), "-cert", dir_.file("server.crt"),
                 "-key", dir_.file("server.key"), "-naccept", "1"}),
        dir_.file(name), true);
  };
  auto control = server(control_port, "control.out");
  auto data = server(data_port, "data.out");
  ASSERT_TRUE(WaitForOutput(*control, "ACCEPT")) << control->Err();
  ASSERT_TRUE(WaitForOutput(*data, "ACCEPT")) << data->Err();
  std::vector<uint8_t> ack(256);
  static char connect_text[] = "Connect";
  oFlds.F76_Message = connect_text;
  oFlds.Ack_type = ACK_REQ_APPROVED;
  ASSERT_EQ(Form_AckW_Value(ack.data(), ack.size(), 120, static_cast<uint32_t>(data_port)), 0);
  ASSERT_TRUE(control->Feed(ack.data(), PktGetU32(ack.data() + 4)));

  channel.Use_ssl = 1;
  State.Direction = DIR_CLIENT;
  State.Control_port = control_port;
  ASSERT_EQ(Vwn_init_open("DORIR", 0, OPEN_BOTH, "127.0.0.1"), VWN_HANDLE) << State.Error_text;
  EXPECT_EQ(State.Data_port, data_port);
  static char hello[] = "hello-control-channel";
  oFlds.F76_Message = hello;
  EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_PUT_ACK, nullptr), 0);
  std::string payload = "hello-data-channel " + std::string(3000, 'd') + " end-of-data";
  EXPECT_EQ(Vwn_write(VWN_HANDLE, reinterpret_cast<const uint8_t*>(payload.data()),
                      static_cast<int>(payload.size())),
            static_cast<int>(payload.size()));
  EXPECT_TRUE(WaitForOutput(*control, "hello-control-channel")) << control->Out();
  EXPECT_TRUE(WaitForOutput(*data, "end-of-data")) << data->Out();
  EXPECT_NE(data->Out().find(std::string(3000, 'd')), std::string::npos);
}

TEST_F(SslTest, PlainPeerAgainstTlsListenerIsRefused) {
  ConfigureTls();
  int port = Listen(OPEN_CONTROL_ONLY);
  Child peer(PeerArgs({"connect", "127.0.0.1", std::to_string(port)}), dir_.file("peer.out"));
  ASSERT_TRUE(
      zqtest::ChanPollForTest(channel.Control_fd, zqtest::kGenerousMs));  // the peer's connection waits
  LogCapture log(0);
  int64_t start = ProtoNowMs();
  EXPECT_EQ(Vwn_open("DORIR", 0), -1);
  EXPECT_LT(ProtoNowMs() - start, ProtoMs(PT_TLS_HANDSHAKE) + 2 * ProtoMs(PT_ACCEPT_SLICE) + 1000);
  EXPECT_NE(log.Messages().find("SSL_accept() failed!!!!!"), std::string::npos);
  EXPECT_NE(log.Messages().find("Refused a control connection from 127.0.0.1: no SSL session"),
            std::string::npos);
  EXPECT_NE(peer.Wait(), 0);
}

TEST_F(SslTest, TlsClientAgainstPlainListenerFails) {
  Child peer(PeerArgs({"listen", "--port-file", dir_.file("port")}), dir_.file("peer.out"));
  int port = zqtest::WaitPortFile(dir_.file("port"));
  ASSERT_GT(port, 0);
  channel.Use_ssl = 1;
  State.Direction = DIR_CLIENT;
  State.Control_port = port;
  LogCapture log(4);
  EXPECT_EQ(Vwn_init_open("DORIR", 0, OPEN_BOTH, "127.0.0.1"), -1);
  EXPECT_NE(std::string(State.Error_text).find("SSL handshake failed on the control channel"),
            std::string::npos);
  EXPECT_NE(log.Messages().find("failed!!!!!!"), std::string::npos);
}

// A request that arrives on the control channel while the listener waits for
// the data channel is looked at, not taken: it is read whole afterwards.
TEST_F(SslTest, QuitPeekLeavesTheControlStreamWhole) {
  for (bool tls : {false, true}) {
    SetUp();
    if (tls) ConfigureTls();
    int port = Listen(OPEN_BOTH);
    double delay = (ProtoMs(PT_DATA_ACCEPT_FIRST) + ProtoMs(PT_QUIT_PEEK) + 200) / 1000.0;
    Child peer({"/usr/bin/python3", std::string(ZQ_SOURCE_DIR) + "/tests/protocol/data/late_data.py",
                std::string(ZQ_SOURCE_DIR) + "/testing/peer", std::to_string(port),
                tls ? "tls" : "plain", std::to_string(delay), std::to_string(zqtest::kTimeDivisor)},
               dir_.file("late.out"));
    LogCapture log(4);
    ASSERT_EQ(Vwn_open("DORIR", 0), VWN_HANDLE) << (tls ? "tls" : "plain");
    EXPECT_NE(log.Messages().find("Peek for quit (str="), std::string::npos);
    ASSERT_EQ(Vwn_ioctl(VWN_HANDLE, N_GET_REQUEST, nullptr), 12);
    EXPECT_EQ(iFlds.Type, RQ_GET_PROCESS_LIST);
    EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_PUT_ACK, nullptr), 0);
    ASSERT_GT(Vwn_ioctl(VWN_HANDLE, N_GET_REQUEST, nullptr), 0);
    EXPECT_EQ(iFlds.Type, RQ_DISCONNECT);
    EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_PUT_ACK, nullptr), 0);
    EXPECT_EQ(peer.Wait(), 0) << peer.Out() << peer.Err();
    TearDown();
  }
  SetUp();
}

}  // namespace
