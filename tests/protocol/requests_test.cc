// The client request senders against the test peer answering each request
// type (it listens, we connect), with the parsing of the answers.
#include "protocol/requests.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol/acks.h"
#include "protocol/device.h"
#include "protocol/hooks.h"
#include "runtime/records.h"
#include "tests/protocol/channel_support.h"
#include "tests/support/log_capture.h"

namespace {

using zqtest::Child;
using zqtest::LogCapture;
using zqtest::PeerArgs;

// Each test scripts the peer with Open, calls the senders in the same order as the script, and
// ends by checking that peer->Wait() gives 0. A call that sends one packet too many or too few
// therefore upsets the steps after it.
class RequestsTest : public zqtest::ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    InstallInfoLayer();
  }
  // The error code is global, and the disconnect test leaves NET_ERR_DISCONNECT in it, so it is
  // cleared before the next test.
  void TearDown() override {
    Vwn_close();
    net_errno = 0;
    ChannelTest::TearDown();
  }
  // Starts a peer that runs the steps in order, each passed as its own -e argument, and connects
  // to it as the client. It may be called repeatedly in one test, since it first drops the
  // previous channel and resets the error and session state.
  std::unique_ptr<Child> Open(const std::vector<std::string>& steps) {
    Vwn_close();
    net_errno = 0;
    State.Session_state = 0;
    // Without this, a second Open in the same test could read the previous peer's port before the
    // new peer has written its own.
    unlink(dir_.file("port").c_str());
    std::vector<std::string> words = {"listen", "--port-file", dir_.file("port")};
    for (const std::string& s : steps) {
      words.push_back("-e");
      words.push_back(s);
    }
    auto peer = std::make_unique<Child>(PeerArgs(words), dir_.file("peer.out"));
    int port = zqtest::WaitPortFile(dir_.file("port"));
    // EXPECT rather than ASSERT, because the fatal form returns without a value and this function
    // must return the peer.
    EXPECT_GT(port, 0) << peer->Err();
    State.Direction = DIR_CLIENT;
    State.Control_port = port;
    EXPECT_EQ(Vwn_init_open("DORIR", 0, OPEN_BOTH, "127.0.0.1"), VWN_HANDLE) << State.Error_text;
    State.Channel_handle = VWN_HANDLE;
    return peer;
  }
};

TEST_F(RequestsTest, ListingAndEntrySenders) {
  // The scripted replies 3, 4 and 6 in field 95 are the counts the volume, directory and file
  // senders must hand back.
  auto peer = Open({"expect R 20 91=1", "ack", "expect R 20 91=2", "ack",
                    "expect R 7 73=V '72=#' '96=#' 70=0", "ack-value 95 3",
                    "expect R 7 73=D '72=#' 96=/home 70=5", "ack-value 95 4",
                    "expect R 7 73=F 72=a.txt 96=/srv 70=2", "ack-value 95 6",
                    "expect R 13 76=ReqTapeDevices", "ack", "expect R 13", "nak"});
  EXPECT_EQ(SendReqPwdEntries(), 0);
  EXPECT_EQ(SendReqGroupEntries(), 0);
  int count = -1;
  EXPECT_EQ(SendReqVolumes(&count), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(SendReqDirs("/home", 5, &count), 0);
  EXPECT_EQ(count, 4);
  // A session shutting down sends nothing; the count is what iFlds holds.
  State.Session_state = CS_SHUTTING_DOWN;
  // The preset -1 shows that the count is written even on failure: 4 is left over from the
  // directory answer. The script has no step for this call, so a packet sent here would meet the
  // step meant for the file request.
  count = -1;
  EXPECT_EQ(SendReqVolumes(&count), -1);
  EXPECT_EQ(count, 4);
  State.Session_state = CS_CHANNEL_OPEN;
  EXPECT_EQ(SendReqFiles("F", "/srv", "a.txt", 2, &count), 0);
  EXPECT_EQ(count, 6);
  // This plain ack gives no value, and the count must come out as 0, not as the preset -1 or the
  // earlier 6.
  count = -1;
  EXPECT_EQ(SendReqDevices(&count), 0);
  EXPECT_EQ(count, 0);
  LogCapture log(0);
  EXPECT_EQ(SendReqDevices(&count), -1);
  EXPECT_NE(log.Messages().find("Error SendReqDevices"), std::string::npos);
  EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
}

TEST_F(RequestsTest, ClientVersionParsing) {
  struct Case {
    std::string message;
    const char* version;
    int cluster;
    const char* apps;
  } cases[] = {
      {"7.1.2", "7.1.2", 0, ""},
      {"7.1.2,ClusterIP=T,Oracle", "7.1.2", 1, "Oracle"},
      {"7.1.2,ClusterIP=F", "7.1.2", 0, ""},
      {"7.1.2,Oracle;Exchange", "7.1.2", 0, "Oracle;Exchange"},
  };
  // Every case gets a new peer, which acknowledges request 6 and then sends the version as a
  // separate info packet. In the message, the version ends at the first comma, a ClusterIP piece
  // sets only the flag, and the remaining piece is the application list with its semicolons kept.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto peer = Open({"expect R 6", "ack",
                      "info 1 '76=" + c.message + "' 79=LINUX 74=X86 73=/opt/zq 75=Client"});
    ClientVersionInfo info{};
    ASSERT_EQ(GetClientVersion(&info), 0);
    EXPECT_STREQ(info.Version, c.version);
    EXPECT_EQ(info.Cluster, c.cluster);
    EXPECT_STREQ(info.Applications, c.apps);
    EXPECT_EQ(info.Os_type, 20);
    EXPECT_EQ(info.Cpu_type, 1);
    EXPECT_EQ(info.Is_client, 1);
    EXPECT_STREQ(info.Install_dir, "/opt/zq");
    // No field 78 was sent, so the socket count falls back to 1.
    EXPECT_EQ(info.Cpu_sockets, 1);
    EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
    EXPECT_NE(peer->Out().find("76='127.0.0.1'"), std::string::npos) << peer->Out();
  }
}

// CPU sockets from field 78, which the peer's Version info leaves out: the
// packets were encoded by the peer's codec with field 78 added.
TEST_F(RequestsTest, ClientVersionCpuSockets) {
  struct Case {
    const char* hex;
    int sockets;
  } cases[] = {
      // "CpuSocketCount=4;Mem=8"
      {"a549000100000074000000060000004c00000004372e31000000004f000000084c494e55580000000000004a0000000458383600"
       "00000049000000082f6f70742f7a71000000004b00000008436c69656e7400000000004e00000018437075536f636b6574436f75"
       "6e743d343b4d656d3d380000",
       4},
      // "CpuSocketCount=0"
      {"a549000100000070000000060000004c00000004372e31000000004f000000084c494e55580000000000004a0000000458383600"
       "00000049000000082f6f70742f7a71000000004b00000008436c69656e7400000000004e00000014437075536f636b6574436f75"
       "6e743d3000000000",
       1},
      // "Mem=8;CpuSocketCount=4": only the first piece counts
      {"a549000100000074000000060000004c00000004372e31000000004f000000084c494e55580000000000004a0000000458383600"
       "00000049000000082f6f70742f7a71000000004b00000008436c69656e7400000000004e000000184d656d3d383b437075536f63"
       "6b6574436f756e743d340000",
       1},
  };
  for (const Case& c : cases) {
    auto peer = Open({"expect R 6", "ack", std::string("raw ") + c.hex});
    ClientVersionInfo info{};
    ASSERT_EQ(GetClientVersion(&info), 0);
    EXPECT_STREQ(info.Version, "7.1");
    // A count of 0 ends up as 1, the same as no usable count at all.
    EXPECT_EQ(info.Cpu_sockets, c.sockets) << c.hex;
    EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
  }
}

TEST_F(RequestsTest, RegisterDisconnectAndChecksum) {
  auto peer = Open({"expect R 23", "ack registered", "expect R 68 '76=3 md4'", "ack 0123456789abcdef",
                    "expect R 68", "ack 0123456789abcdef", "expect R 68", "nak 'no checksum'",
                    "expect R 11 '76=No Message'", "ack", "expect I 8 76=DISCONNECT"});
  char message[64];
  EXPECT_EQ(SendRegisterClient(message, sizeof message), 0);
  EXPECT_STREQ(message, "registered");
  // Room for the 16 checksum characters and the terminator.
  char sum[17];
  EXPECT_EQ(GetRemoteInlineChecksum("md4", sum, sizeof sum), 0);
  EXPECT_STREQ(sum, "0123456789abcdef");
  {
    LogCapture log(0);
    // The same 16 characters no longer fit once the terminator is counted, hence the "16 > 16" in
    // the log.
    EXPECT_EQ(GetRemoteInlineChecksum("md4", sum, 16), -1);
    EXPECT_NE(log.Messages().find("Returned checksum exceeded buffer size (16 > 16)"), std::string::npos);
    // The peer refuses this one, and its nak text must reach the log behind "Server error: ".
    EXPECT_EQ(GetRemoteInlineChecksum("md4", sum, sizeof sum), -1);
    EXPECT_NE(log.Messages().find("Server error: no checksum"), std::string::npos);
  }
  // A null message goes out as "No Message", and after the ack the client still sends the
  // DISCONNECT info the script waits for.
  EXPECT_EQ(SendReqToDisconnect(nullptr), 0);
  EXPECT_EQ(peer->Wait(), 0) << peer->Out() << peer->Err();
  // With the connection already marked as lost, the sender must report -1; the peer has finished
  // its script by now.
  net_errno = NET_ERR_DISCONNECT;
  EXPECT_EQ(SendReqToDisconnect("x"), -1);
}

TEST(RequestSetters, DependantJobAndProtocolTest) {
  // Setting the job number also turns F123_Jdt on, and clearing it resets both, so the two fields
  // stay in step.
  SetDependantJobno(77);
  EXPECT_EQ(oFlds.F124_Dependant_jobno, 77);
  EXPECT_EQ(oFlds.F123_Jdt, 1);
  ClearDependantJobno();
  EXPECT_EQ(oFlds.F124_Dependant_jobno, 0);
  EXPECT_EQ(oFlds.F123_Jdt, 0);
  SetupProtocolTest();
  EXPECT_EQ(State.Action, ACT_TESTING_PROTOCOL);
  EXPECT_EQ(oFlds.Type, RQ_TO_TEST);
  EXPECT_STREQ(oFlds.F76_Message, "Protocol Test");
  // oFlds is global, so the message pointer is dropped before other tests build packets from it.
  oFlds.F76_Message = nullptr;
}

}  // namespace
