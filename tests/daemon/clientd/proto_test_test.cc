// The protocol test (request type 12) against the test peer, both ways: in
// server direction the peer sends the nine requests and 1,024,000 bytes; in
// client direction the peer, listening as the server, checks the test
// request, the fields of the nine requests and the bytes of the test data,
// for each round. A refused or unexpected request ends the test with -1 and
// its failure line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "daemon/clientd/handlers.h"
#include "daemon/clientd/proto_test.h"
#include "protocol/acks.h"
#include "protocol/device.h"
#include "protocol/hooks.h"
#include "tests/protocol/channel_support.h"
#include "tests/support/log_capture.h"

namespace zqtest {
namespace {

constexpr size_t kTestBytes = 1024000;

// The nine requests of the server direction, as the peer sends them.
const std::string kProfile = " 126=op@server 152=submit 151=0 150=";
const std::vector<std::string> kServerRequests = {
    "request 1 73=-x 72=/tmp 70=120 75=S 78=server 95=1 74=dev 96=/ 99=cmd 52=b 53=a 122=0" + kProfile,
    "request 2 73=-x 72=/tmp 70=120 75=S 78=server 95=1 74=dev 96=/ 99=cmd 52=b 53=a 50=1 51=1" +
        kProfile,
    "request 3 74=dev 70=120 95=1 73=-x 72=/tmp 75=S 78=server 96=/ 99=cmd 122=0" + kProfile,
    "request 4 74=dev 70=120 95=1 73=-x 72=/tmp 75=S 78=server 96=/ 99=cmd 50=1 51=1" + kProfile,
    "request 7 73=L 72=/tmp 70=5 96=/",
    "request 8 70=120",
    "request 5 73=L",
    "request 6 73=L 76=caps",
    "request 10 91=201",
};

// What the client direction sends, as the peer checks it, for one round.
std::vector<std::string> ClientRound(const std::string& data_file) {
  return {
      "expect R 12 76='Protocol Test'",
      "ack",
      "expect R 1 73='-MvfbL /dev/rct0 120 15' 72=/usr/tmp 70=120 95=77 75=S 78=localhost 74=N/A "
      "96=N/A 99=N/A 52=N/A 53=N/A",
      "ack",
      "expect R 2 73=-Nv 72=/usr/tmp 70=120 95=77 75=S 78=localhost 74=N/A",
      "ack",
      "expect R 3 73=-Nv 74=/dev/rmt/rct0 72=/usr/tmp 70=120 95=77 75=S 78=localhost",
      "ack",
      "expect R 4 73=-Nv 74=/dev/rmt/rct0 72=/usr/tmp 70=120 95=77",
      "ack",
      "expect R 7 73=L 72='C:\\zq\\logs.dir' 70=5",
      "ack",
      "expect R 8 70=120",
      "ack",
      "expect R 5 73=L",
      "ack",
      "expect R 6 73=L",
      "ack",
      "expect R 10 91=201",
      "ack",
      "read-data " + data_file + " " + std::to_string(kTestBytes),
  };
}

// When the info check of the transfers falls due during the data reads
// (as after a long conversation on a slow machine): at the first read, or
// only once the peer has written the whole test data.
enum class InfoCheck { kNone, kAtFirstRead, kAfterTheData };

// The peer's output file and the line the info check waits for (kAfterTheData).
std::string g_check_waits_in;
std::string g_check_waits_for;

// The info layer's check, once the peer has printed the awaited line.
int InfoCheckAfterPeerLine(void) {
  if (!g_check_waits_in.empty()) {
    EXPECT_TRUE(
        WaitUntil([] { return ReadFile(g_check_waits_in).find(g_check_waits_for) != std::string::npos; }));
    g_check_waits_in.clear();
  }
  return GetInfoMessages();
}

class ProtoTest : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    if (IsSkipped()) return;
    InstallInfoLayer();
    State.Control_port = 0;
    packet_.assign(122880, 0);
  }

  // Server direction: the peer connects, runs the steps and closes; the test
  // request it sends first is served by TEST_function, whose result this is.
  // When the peer's last step waits for our close ("expect-end"), the
  // channels are closed before the peer is waited for.
  int ServeTest(const std::vector<std::string>& steps, InfoCheck check = InfoCheck::kNone) {
    State.Direction = DIR_SERVER;
    EXPECT_GE(Vwn_init("zqclientd", 0, OPEN_BOTH, "server"), 0);
    int port = BoundPort(channel.Control_fd);
    std::vector<std::string> words = {"connect", "127.0.0.1", std::to_string(port)};
    for (const std::string& s : steps) words.insert(words.end(), {"-e", s});
    words.insert(words.end(), {"-e", "close"});
    Child peer(PeerArgs(words), dir_.file("peer.out"));
    EXPECT_EQ(Vwn_open("zqclientd", 0), VWN_HANDLE);
    EXPECT_GT(Vwn_ioctl(VWN_HANDLE, N_GET_REQUEST, packet_.data()), 0);
    EXPECT_EQ(iFlds.Type, RQ_TO_TEST);
    if (check != InfoCheck::kNone) Last_info_time = 1;  // long past: due at the next read
    if (check == InfoCheck::kAfterTheData) {
      g_check_waits_in = dir_.file("peer.out");
      g_check_waits_for = "= stream of " + std::to_string(kTestBytes) + " bytes written";
      g_get_info_messages_hook = InfoCheckAfterPeerLine;
    }
    int result = TEST_function(packet_.data());
    if (!steps.empty() && steps.back() == "expect-end") Vwn_close();
    peer_status_ = peer.Wait();
    peer_out_ = peer.Out() + peer.Err();
    Vwn_close();
    InstallInfoLayer();
    return result;
  }

  // Client direction: the peer listens as the server and runs the steps;
  // TEST_function runs `rounds` times. The results.
  std::vector<int> CallTest(const std::vector<std::string>& steps, int rounds) {
    unlink(dir_.file("port").c_str());
    std::vector<std::string> words = {"listen", "--port-file", dir_.file("port")};
    for (const std::string& s : steps) words.insert(words.end(), {"-e", s});
    words.insert(words.end(), {"-e", "close"});
    Child peer(PeerArgs(words), dir_.file("peer.out"));
    int port = WaitPortFile(dir_.file("port"));
    EXPECT_GT(port, 0) << peer.Err();
    State.Direction = DIR_CLIENT;
    State.Control_port = port;
    std::vector<int> results;
    if (Vwn_init_open("zqclientd", 0, OPEN_BOTH, "127.0.0.1") == VWN_HANDLE) {
      for (int i = 0; i < rounds; ++i) results.push_back(TEST_function(packet_.data()));
    } else {
      ADD_FAILURE() << State.Error_text;
    }
    peer_status_ = peer.Wait();
    peer_out_ = peer.Out() + peer.Err();
    Vwn_close();
    return results;
  }

  std::vector<uint8_t> packet_;
  int peer_status_ = -1;
  std::string peer_out_;
};

TEST_F(ProtoTest, ServerDirectionRequestsAndData) {
  ASSERT_TRUE(WriteFile(dir_.file("sevens"), std::string(kTestBytes, '7')));
  std::vector<std::string> steps = {"request 12 76=test"};
  steps.insert(steps.end(), kServerRequests.begin(), kServerRequests.end());
  steps.push_back("write-data " + dir_.file("sevens"));
  // The peer hangs up only once the data was read: a reader whose info
  // check falls due meanwhile would see the control channel closed and lose
  // the rest of the data.
  steps.push_back("expect-end");
  const struct {
    InfoCheck check;
    const char* what;
  } moments[] = {
      {InfoCheck::kNone, "the info check when its time comes"},
      {InfoCheck::kAtFirstRead, "the info check at the first read"},
      {InfoCheck::kAfterTheData, "the info check once the peer wrote all"},
  };
  for (const auto& m : moments) {
    SCOPED_TRACE(m.what);
    LogCapture log(4);
    EXPECT_EQ(ServeTest(steps, m.check), 0) << log.Messages();
    EXPECT_EQ(peer_status_, 0) << peer_out_;
    std::string messages = log.Messages();
    EXPECT_NE(messages.find("Received: 20480\n"), std::string::npos);
    EXPECT_NE(messages.find("Received: 1024000\n"), std::string::npos);
    EXPECT_EQ(messages.find("Received: 1044480"), std::string::npos);
    EXPECT_NE(messages.find("::::::: SERVER REQ :::::::"), std::string::npos);
    // (A slow machine may have the check due in the first row too.)
    if (m.check != InfoCheck::kNone) {
      EXPECT_NE(messages.find("GetInfoMessages: no mesg"), std::string::npos);
    }
  }
}

TEST_F(ProtoTest, ServerDirectionUnexpectedRequest) {
  struct Case {
    size_t sent_in_order;     // requests of the series sent first
    std::string wrong;        // then this one, which is refused
    std::string failure;
  } cases[] = {
      {0, kServerRequests[1] + " --denied", "ReqGetLiveFiles Test Failed"},
      {3, kServerRequests[2] + " --denied", "ReqPutDataOnArchiveDevice Test Failed"},
      {5, "request 5 73=L --denied", "ReqFlushBlk Test Failed"},
      {8, "request 11 76=bye --denied", "ReqAction Test Failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    std::vector<std::string> steps = {"request 12 76=test"};
    steps.insert(steps.end(), kServerRequests.begin(),
                 kServerRequests.begin() + static_cast<long>(c.sent_in_order));
    steps.push_back(c.wrong);
    LogCapture log(4);
    EXPECT_EQ(ServeTest(steps), -1);
    EXPECT_EQ(peer_status_, 0) << peer_out_;
    EXPECT_TRUE(log.Has("0|" + c.failure)) << log.Messages();
  }
}

TEST_F(ProtoTest, ClientDirectionRounds) {
  std::vector<std::string> steps = ClientRound(dir_.file("data1"));
  std::vector<std::string> second = ClientRound(dir_.file("data2"));
  steps.insert(steps.end(), second.begin(), second.end());
  LogCapture log(4);
  EXPECT_EQ(CallTest(steps, 2), (std::vector<int>{0, 0}));
  EXPECT_EQ(peer_status_, 0) << peer_out_;
  for (const char* name : {"data1", "data2"}) {
    std::string data = ReadFile(dir_.file(name));
    EXPECT_EQ(data.size(), kTestBytes);
    EXPECT_EQ(data.find_first_not_of('7'), std::string::npos);
  }
  EXPECT_NE(log.Messages().find("Sent: 1024000\n"), std::string::npos);
}

TEST_F(ProtoTest, ClientDirectionRefusals) {
  // The test request itself refused.
  {
    LogCapture log(4);
    EXPECT_EQ(CallTest({"expect R 12", "nak"}, 1), (std::vector<int>{-1}));
    EXPECT_EQ(peer_status_, 0) << peer_out_;
    EXPECT_TRUE(log.Has("0|Request to Test denied")) << log.Messages();
  }
  // The directory listing refused: the series stops there.
  {
    std::vector<std::string> steps = ClientRound("-");
    steps.resize(10);  // up to the expect of request 7
    steps.push_back("nak");
    LogCapture log(4);
    EXPECT_EQ(CallTest(steps, 1), (std::vector<int>{-1}));
    EXPECT_EQ(peer_status_, 0) << peer_out_;
    EXPECT_TRUE(log.Has("0|ReqDirectoryListing Test Failed")) << log.Messages();
  }
}

TEST_F(ProtoTest, WaitServerRequestAnswers) {
  // The expected type is acknowledged, another one refused without text.
  State.Direction = DIR_SERVER;
  ASSERT_GE(Vwn_init("zqclientd", 0, OPEN_BOTH, "server"), 0);
  int port = BoundPort(channel.Control_fd);
  Child peer(PeerArgs({"connect", "127.0.0.1", std::to_string(port), "-e", "request 5 73=L --nowait",
                       "-e", "expect A 1", "-e", "request 6 73=L 76=caps --nowait", "-e", "expect A 2",
                       "-e", "close"}),
             dir_.file("peer.out"));
  ASSERT_EQ(Vwn_open("zqclientd", 0), VWN_HANDLE);
  EXPECT_EQ(WaitServerRequest(RQ_GET_STATUS, packet_.data()), 0);
  EXPECT_EQ(WaitServerRequest(RQ_GET_STATUS, packet_.data()), -1);
  EXPECT_EQ(peer.Wait(), 0) << peer.Out() << peer.Err();
  // Neither answer carries a text.
  std::string out = peer.Out();
  EXPECT_NE(out.find("< A 1 Ack Req Approved\n"), std::string::npos) << out;
  EXPECT_NE(out.find("< A 2 Ack Req Denied\n"), std::string::npos) << out;
  EXPECT_EQ(WaitServerRequest(RQ_GET_STATUS, packet_.data()), -1);  // the peer is gone
}

}  // namespace
}  // namespace zqtest
